#pragma once
// The thread the compiled-in Context is created on.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

#include "shell/context.hpp"
#include "shell/embedded_assets.hpp"
#include "src/named_thread.hpp"

namespace app {

inline constexpr const char* kContextThreadName = "generated corvane context creation";
inline constexpr std::size_t kContextThreadStackSize = 0x800000;  // 8 MiB

using ContextBody = std::function<shell::Context(shell::EmbeddedAssetSet)>;

// Runs `body` with `assets` on the context thread and hands back its Context; nothing when
// the body panicked; an error when the thread could not be created.
std::expected<std::optional<shell::Context>, OsError> create_context_on_thread(shell::EmbeddedAssetSet assets,
                                                                               ContextBody body);

}  // namespace app
