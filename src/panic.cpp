#include "src/panic.hpp"

#include <cstdlib>

namespace app {

void panic(std::string_view message) {
    shell::report_panic(message);
    std::exit(kPanicExitCode);
}

}  // namespace app
