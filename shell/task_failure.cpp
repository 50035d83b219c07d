#include "shell/task_failure.hpp"

#include <cstdio>
#include <string>

namespace shell {

void answer_task_failure(const InvokeResolver& resolver, const std::exception_ptr& failure) noexcept {
    const char* what = nullptr;  // lives as long as `failure`
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    const char* after = resolver.answered() ? " (after answering its call)" : "";
    if (what)
        std::fprintf(stderr, "a command task failed%s: %s\n", after, what);
    else
        std::fprintf(stderr, "a command task failed%s\n", after);
    try {
        resolver.reject(what ? "a command task failed: " + std::string(what) : std::string("a command task failed"));
    } catch (...) {
        // Making or handing on the answer needs memory too; when even that fails, say so.
        std::fprintf(stderr, "the call of the failed command task could not be answered\n");
    }
}

}  // namespace shell
