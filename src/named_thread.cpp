/*
 * Runs a body on a fresh thread that is named for panic reports and system tools. An escaping
 * exception becomes a panic report plus a false result.
 */
#include "src/named_thread.hpp"

#include <cstring>
#include <exception>

#include "shell/panic.hpp"
#include "shell/platform.hpp"

namespace app {

std::string OsError::debug() const {
    return "Os { code: " + std::to_string(code) + ", message: \"" + std::strerror(code) + "\" }";
}

std::expected<bool, OsError> run_on_named_thread(std::string_view name, std::size_t stack_size,
                                                 std::function<void()> body) {
    bool panicked = false;
    // panicked is captured by reference and read only after the join, so the thread's write has
    // finished by then.
    auto joined = shell::run_thread_and_join(stack_size, [&] {
        shell::set_current_thread_name(std::string(name));
        shell::set_system_thread_name(name);
        try {
            body();
        } catch (const std::exception& error) {
            shell::report_panic(error.what());
            panicked = true;
        } catch (...) {
            shell::report_panic("Box<dyn Any>");
            panicked = true;
        }
    });
    if (!joined) return std::unexpected(OsError{joined.error()});
    return !panicked;
}

}  // namespace app
