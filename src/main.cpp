// Ovalin Updater: the shell with the update plugin and the application's one command, run
// on the Context compiled in from the configuration.

#include <cstdio>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/default_builder.hpp"
#include "shell/platform.hpp"
#include "src/context_thread.hpp"
#include "src/invoke_handler.hpp"
#include "src/panic.hpp"
#include "tools/generated_context.hpp"

namespace app {

shell::Context context_thread_body(shell::EmbeddedAssetSet assets) { return generate_context(std::move(assets)); }

}  // namespace app

int main() {
    auto builder = shell::default_builder();
    builder.plugin(updater::build_updater_plugin(updater::new_updater_plugin_builder()));
    builder.invoke_handler(app::invoke_handler);

    shell::EmbeddedAssetSet assets{app::compressed_files, app::global_script_hashes, app::page_hashes};
    auto created = app::create_context_on_thread(assets, app::context_thread_body);
    if (!created) app::panic("unable to create thread with 8MiB stack: " + created.error().debug());
    if (!*created) {
        std::fputs("the generated Corvane `Context` panicked during creation\n", stderr);
        std::fflush(stderr);
        shell::exit_process_unflushed(shell::kPanicExitCode);
    }

    auto built = std::move(builder).build(std::move(**created));
    if (!built) app::panic("failed to start Ovalin Updater: " + built.error().debug());

    // The end of the loop ends the process with its exit code. Exit handlers and static
    // destructors are skipped: a command task may still be running on a worker thread.
    shell::exit_process((*built)->run());
}
