/*
 * Gives the shell's default builder with the GTK event loop plugged in as the factory for its
 * loop.
 */
#include "shell/default_builder.hpp"

#include "shell/gtk/gtk_event_loop.hpp"

namespace shell {

Builder default_builder() {
    auto builder = Builder::default_builder();
    builder.event_loop(make_gtk_event_loop);
    return builder;
}

}  // namespace shell
