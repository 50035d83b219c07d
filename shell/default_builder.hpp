#pragma once
// The application builder every program starts from: the shell's core defaults plus the
// GTK/WebKitGTK window backend as its event loop.

#include "shell/app.hpp"

namespace shell {

Builder default_builder();

}  // namespace shell
