/*
 * Answers with a constant: always the Nsis bundle type, never empty.
 */
#include "shell/process.hpp"

namespace shell {

std::optional<BundleType> current_bundle_type() { return BundleType::Nsis; }

}  // namespace shell
