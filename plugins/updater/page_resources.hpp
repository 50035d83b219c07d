#pragma once
// Page-facing steps: what each command keeps in, or takes from, the calling web view's resources
// table (the found Update and its verified installer bytes).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/check_endpoints.hpp"
#include "plugins/updater/error.hpp"
#include "shell/ipc.hpp"
#include "shell/resources.hpp"
#include "support/byte_buffer.hpp"

namespace shell {
class AppHandle;
class Webview;
}  // namespace shell

namespace updater {

inline constexpr std::string_view kDownloadedBytesTypeName = "corvane_plugin_updater::commands::DownloadedBytes";

// Installer bytes whose signature checked out, kept in the web view's resources table until
// the page closes them.
class DownloadedBytes final : public shell::Resource {
public:
    explicit DownloadedBytes(support::ByteBuffer bytes) : bytes(std::move(bytes)) {}
    std::string_view type_name() const override { return kDownloadedBytesTypeName; }

    const support::ByteBuffer bytes;
};

// The check result.
struct UpdateMetadata {
    shell::ResourceId rid = 0;
    std::string current_version;
    std::string version;
    std::optional<std::string> date;  // RFC 3339 text
    std::optional<std::string> body;
    nlohmann::json raw_json;
};

// Compact JSON text with the keys in this order: rid, currentVersion, version, date, body, rawJson.
std::string write_update_metadata(const UpdateMetadata& metadata);

// The "check" command after its arguments were read: a found update is added to `webview`'s
// resources table. None when there is no newer release (or an endpoint answered 204).
std::expected<std::optional<UpdateMetadata>, UpdaterError> check_for_page(
    const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<shell::Webview>& webview, CheckOptions options);

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The stored Update under `rid` in `webview`'s resources table, copied, with the call's
// headers (replacing the update's own; a name given twice is sent twice) and time limit in
// milliseconds applied to the copy. The stored Update is never changed.
std::expected<Update, UpdaterError> update_for_download(shell::Webview& webview, shell::ResourceId rid,
                                                        const std::optional<HeaderPairs>& headers,
                                                        std::optional<std::uint64_t> timeout_ms);

// The "download" command after its arguments were read: downloads and verifies the update's
// installer with events to `on_event`, keeps the bytes as a new DownloadedBytes and returns
// its id. Nothing is added to the table when anything fails.
std::expected<shell::ResourceId, UpdaterError> download_for_page(shell::Webview& webview, shell::ResourceId rid,
                                                                 const shell::Channel& on_event,
                                                                 const std::optional<HeaderPairs>& headers,
                                                                 std::optional<std::uint64_t> timeout_ms);

// "install" and "download_and_install" after their arguments were read. Both end the process
// when the installer starts, so they return only with an error.
//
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
