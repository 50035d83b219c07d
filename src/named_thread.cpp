#include "src/named_thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "src/panic.hpp"

namespace app {

namespace {

thread_local std::string thread_name;

struct Start {
    std::string name;
    std::function<void()> body;
    bool panicked = false;
};

void report(const std::string& name, std::string_view message) {
    auto text = panic_report(name, message);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void* thread_entry(void* data) {
    auto* start = static_cast<Start*>(data);
    thread_name = start->name;
    // The system's thread name holds at most 15 bytes and its terminator.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    try {
        start->body();
    } catch (const std::exception& error) {
        report(start->name, error.what());
        start->panicked = true;
    } catch (...) {
        report(start->name, "Box<dyn Any>");
        start->panicked = true;
    }
    return nullptr;
}

}  // namespace

std::string OsError::debug() const {
    return "Os { code: " + std::to_string(code) + ", message: \"" + std::strerror(code) + "\" }";
}

std::string current_thread_name() {
    if (!thread_name.empty()) return thread_name;
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid() ? "main" : "<unnamed>";
}

std::expected<bool, OsError> run_on_named_thread(std::string_view name, std::size_t stack_size,
                                                 std::function<void()> body) {
    Start start{std::string(name), std::move(body)};
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) return std::unexpected(OsError{error});
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (!error) error = pthread_create(&thread, &attributes, thread_entry, &start);
    pthread_attr_destroy(&attributes);
    if (error) return std::unexpected(OsError{error});
    pthread_join(thread, nullptr);
    return !start.panicked;
}

}  // namespace app
