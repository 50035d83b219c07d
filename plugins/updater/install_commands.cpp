/*
 * Runs the page's two install commands. Each takes its Update from the webview's resources table
 * and sets a given restart flag only on a copy. install_for_page also takes stored bytes and
 * checks their signature, while download_and_install_for_page downloads the bytes itself. Both
 * then hand the bytes to install_on_windows.
 */
#include "plugins/updater/install_commands.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "plugins/updater/install_launch.hpp"
#include "plugins/updater/verify_signature.hpp"

namespace updater {

namespace {

template <class T>
std::expected<std::shared_ptr<T>, UpdaterError> lookup(shell::Webview& webview, shell::ResourceId rid) {
    // A failed lookup is reported as a ShellFailure that carries the table's own error.
    auto found = webview.resources().get<T>(rid);
    if (!found) return std::unexpected(UpdaterError(ShellFailure{std::move(found.error())}));
    return std::move(*found);
}

}  // namespace

UpdaterError install_for_page(shell::Webview& webview, shell::ResourceId update_rid, shell::ResourceId bytes_rid,
                              std::optional<bool> restart_after_install) {
    // The shared pointers held here keep the Update and the bytes alive for the whole call, even
    // if the table drops them meanwhile.
    auto stored = lookup<Update>(webview, update_rid);
    if (!stored) return std::move(stored.error());
    auto downloaded = lookup<DownloadedBytes>(webview, bytes_rid);
    if (!downloaded) return std::move(downloaded.error());

    std::optional<Update> copy;
    if (restart_after_install) {
        copy = clone_update(**stored);
        copy->settings.restart_after_install = *restart_after_install;
    }
    // Verification and installation both read this one reference, so an overridden flag reaches
    // the installer command line.
    const Update& update = copy ? *copy : **stored;
    const support::ByteBuffer& bytes = (*downloaded)->bytes;

    if (auto verified = verify_update_signature(update, bytes); !verified) return std::move(verified.error());
    return install_on_windows(update, bytes);
}

UpdaterError download_and_install_for_page(shell::Webview& webview, shell::ResourceId rid,
                                           const shell::Channel& on_event, const std::optional<HeaderPairs>& headers,
                                           std::optional<std::uint64_t> timeout_ms,
                                           std::optional<bool> restart_after_install) {
    auto copy = update_for_download(webview, rid, headers, timeout_ms);
    if (!copy) return std::move(copy.error());
    // The copy from update_for_download is changed in place, so the stored Update keeps its own
    // flag.
    if (restart_after_install) copy->settings.restart_after_install = *restart_after_install;

    auto [on_chunk, on_finish] = download_event_callbacks(on_event);
    auto bytes = download_update(*copy, on_chunk, on_finish);
    if (!bytes) return std::move(bytes.error());
    // The buffer goes as soon as the installation returns.
    auto installer = std::move(*bytes);
    return install_on_windows(*copy, installer);
}

}  // namespace updater
