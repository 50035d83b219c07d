#pragma once
// "install" and "download_and_install" after their arguments were read. Both end
// the process when the installer starts, so they return only with an error.

#include <cstdint>
#include <optional>

#include "plugins/updater/download.hpp"
#include "plugins/updater/error.hpp"
#include "shell/ipc.hpp"
#include "shell/resources.hpp"
#include "shell/webview.hpp"

namespace updater {

// Installs the DownloadedBytes `bytes_rid` for the Update `update_rid` after
// verifying them once more. A given restart flag applies to a copy of the update;
// the stored one is never changed.
[[nodiscard]] UpdaterError install_for_page(shell::Webview& webview, shell::ResourceId update_rid,
                                            shell::ResourceId bytes_rid, std::optional<bool> restart_after_install);

// Downloads (with progress to `on_event`), verifies and installs the Update `rid`,
// all on a copy carrying the call's headers, time limit and restart flag. Nothing
// is added to the resources table.
[[nodiscard]] UpdaterError download_and_install_for_page(shell::Webview& webview, shell::ResourceId rid,
                                                         const shell::Channel& on_event,
                                                         const std::optional<HeaderPairs>& headers,
                                                         std::optional<std::uint64_t> timeout_ms,
                                                         std::optional<bool> restart_after_install);

}  // namespace updater
