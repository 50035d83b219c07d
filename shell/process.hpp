#pragma once
// How the running program was packaged, which plugins ask the shell for.

#include <cstdint>
#include <optional>

namespace shell {

// The installer kind the running executable was packaged as.
enum class BundleType : std::uint8_t { Deb = 0, Rpm = 1, AppImage = 2, Other = 3, Msi = 4, Nsis = 5, App = 6 };

// This program ships as an NSIS installer.
std::optional<BundleType> current_bundle_type();

}  // namespace shell
