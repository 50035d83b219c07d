/*
 * Creates the Context on a named thread with a large stack and carries it back through an optional
 * that the thread fills in.
 */
#include "src/context_thread.hpp"

namespace app {

std::expected<std::optional<shell::Context>, OsError> create_context_on_thread(shell::EmbeddedAssetSet assets,
                                                                               ContextBody body) {
    std::optional<shell::Context> context;
    auto joined = run_on_named_thread(
        kContextThreadName, kContextThreadStackSize,
        [&context, assets, body = std::move(body)]() mutable { context.emplace(body(std::move(assets))); });
    if (!joined) return std::unexpected(joined.error());
    // A panicked body left context unset; answering an empty optional keeps that apart from
    // failing to create the thread.
    if (!*joined) return std::optional<shell::Context>{};
    return context;
}

}  // namespace app
