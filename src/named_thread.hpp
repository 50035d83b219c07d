#pragma once
// Threads with a name and an explicit stack size whose panics (escaping exceptions) are
// reported and told apart from a normal end by the join.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace app {

// A system error from creating a thread, rendered like "Os { code: 11, message: "…" }".
struct OsError {
    int code = 0;
    std::string debug() const;
};

// Runs `body` on a new thread with the given name and stack size and waits for it. Panic
// reports name the thread in full (shell::current_thread_name); the system keeps only the
// name's first 15 bytes.
// True when it ended normally, false when it panicked (its report is then on standard
// error); an error when the thread could not be created.
std::expected<bool, OsError> run_on_named_thread(std::string_view name, std::size_t stack_size,
                                                 std::function<void()> body);

}  // namespace app
