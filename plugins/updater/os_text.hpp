#pragma once
// Operating-system strings (raw bytes here) seen as text.

#include <string>
#include <string_view>

namespace updater {

bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every maximal invalid sequence replaced by U+FFFD.
std::string text_from_os_lossy(std::string_view bytes);

}  // namespace updater
