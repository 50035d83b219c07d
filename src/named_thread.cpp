#include "src/named_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "shell/panic.hpp"

namespace app {

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
    bool panicked = false;
};

void* thread_entry(void* data) {
    auto* start = static_cast<Start*>(data);
    shell::set_current_thread_name(start->name);
    // The system's thread name holds at most 15 bytes and its terminator.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    try {
        start->body();
    } catch (const std::exception& error) {
        shell::report_panic(error.what());
        start->panicked = true;
    } catch (...) {
        shell::report_panic("Box<dyn Any>");
        start->panicked = true;
    }
    return nullptr;
}

}  // namespace

std::string OsError::debug() const {
    return "Os { code: " + std::to_string(code) + ", message: \"" + std::strerror(code) + "\" }";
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
