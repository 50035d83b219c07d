/*
 * Thread helpers on pthreads: telling the main thread apart, running a body on a thread with a
 * chosen stack size and waiting for it, and naming the current thread.
 */
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shell/platform.hpp"

namespace shell {

namespace {

void* thread_entry(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

// The main thread's kernel thread id equals the process id.
bool is_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

std::expected<void, int> run_thread_and_join(std::size_t stack_size, std::function<void()> body) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) return std::unexpected(error);
    // A rejected stack size, e.g. one below the system minimum, skips the create and is returned
    // as the error.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    // The thread reads `body` through its address, which stays valid because this function joins
    // before returning.
    if (!error) error = pthread_create(&thread, &attributes, thread_entry, &body);
    pthread_attr_destroy(&attributes);
    if (error) return std::unexpected(error);
    pthread_join(thread, nullptr);
    return {};
}

void set_system_thread_name(std::string_view name) {
    // The system's thread name holds at most 15 bytes and its terminator.
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace shell
