/*
 * Maps a failed launch code to an I/O error with a readable message; codes 2, 3, 5, 8 and 11 use
 * the system's own text followed by the code.
 */
#include "plugins/updater/launch_error.hpp"

#include <string>

namespace updater {

IoError launch_error(shell::LaunchResult code) {
    switch (code) {
        case 0: return IoError::with_message("the system is out of memory or resources");
        case 2:
        case 3:
        case 5:
        case 8:
        case 11:
            // Operating-system codes, shown as the system shows them.
            return IoError::with_message(*shell::launch_code_message(code) + " (os error " + std::to_string(code) +
                                         ")");
        case 26: return IoError::with_message("a sharing violation occurred");
        case 27:
        case 31: return IoError::with_message("no application is associated with the installer");
        case 28:
        case 29:
        case 30: return IoError::with_message("the DDE transaction failed");
        case 32: return IoError::with_message("the specified DLL was not found");
        // Any code not listed keeps its number in the message, so the page can still tell the
        // cases apart.
        default: return IoError::with_message("ShellExecuteW failed with code " + std::to_string(code));
    }
}

}  // namespace updater
