#pragma once
// What the code generated from the application configuration provides. Each
// context library (ovalin_generate_context in tools/CMakeLists.txt) defines these
// from one configuration file.

#include <span>

#include "shell/context.hpp"
#include "shell/embedded_assets.hpp"

namespace app {

// The constant tables of the embedded page; main assembles its EmbeddedAssetSet
// from these three references.
extern const std::span<const shell::EmbeddedFile> compressed_files;
extern const std::span<const shell::EmbeddedHashSource> global_script_hashes;
extern const std::span<const shell::EmbeddedPageHashes> page_hashes;

// Builds the whole Context from literal values. A version text that is not a
// semantic version throws (std::runtime_error): creation panicked.
shell::Context generate_context(shell::EmbeddedAssetSet assets);

}  // namespace app
