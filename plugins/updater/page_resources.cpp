/*
 * Carries the updater commands' steps between the page and the calling web view's resources table.
 * check_for_page stores a found Update and returns its id inside UpdateMetadata. Later calls look
 * that Update up by id and work on a clone carrying the call's headers, time limit and restart
 * flag. They download through progress callbacks, then either store the bytes as DownloadedBytes
 * or pass them to verification and installation.
 */
#include "plugins/updater/page_resources.hpp"

#include "plugins/updater/download.hpp"
#include "plugins/updater/install_launch.hpp"
#include "plugins/updater/page_progress.hpp"
#include "plugins/updater/verify_signature.hpp"
#include "shell/webview.hpp"
#include "support/rfc3339.hpp"

namespace updater {

namespace {

// Fetches the entry of type T under rid, turning the table's failure into a ShellFailure.
template <class T>
std::expected<std::shared_ptr<T>, UpdaterError> lookup(shell::Webview& webview, shell::ResourceId rid) {
    auto found = webview.resources().get<T>(rid);
    if (!found) return std::unexpected(UpdaterError(ShellFailure{std::move(found.error())}));
    return std::move(*found);
}

}  // namespace

std::string write_update_metadata(const UpdateMetadata& metadata) {
    // Strings go through nlohmann::json so quotes and control characters are escaped; an absent
    // date or body is written as null.
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text).dump() : std::string("null");
    };
    // Built by hand to fix the key order, with rid in decimal: rid 3 and no date give
    // {"rid":3,...,"date":null,...}.
    return "{\"rid\":" + std::to_string(metadata.rid) +
           ",\"currentVersion\":" + nlohmann::json(metadata.current_version).dump() +
           ",\"version\":" + nlohmann::json(metadata.version).dump() + ",\"date\":" + text_or_null(metadata.date) +
           ",\"body\":" + text_or_null(metadata.body) + ",\"rawJson\":" + metadata.raw_json.dump() + "}";
}

std::expected<std::optional<UpdateMetadata>, UpdaterError> check_for_page(
    const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<shell::Webview>& webview,
    CheckOptions options) {
    auto found = check_for_update(app, std::move(options));
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<UpdateMetadata>{};
    Update& update = **found;

    UpdateMetadata metadata;
    // The date is formatted before anything is stored, so a formatting failure leaves the table
    // unchanged.
    if (update.date) {
        auto text = support::format_rfc3339(*update.date);
        if (!text) return std::unexpected(UpdaterError(err::DateFormat{}));
        metadata.date = std::move(*text);
    }
    metadata.current_version = update.current_version;
    metadata.version = update.version;
    metadata.body = update.body;
    metadata.raw_json = update.raw_json;
    // Must come after the fields above are copied, since the Update is moved into the table here.
    metadata.rid = webview->resources().add(std::make_shared<Update>(std::move(update)));
    return std::optional<UpdateMetadata>(std::move(metadata));
}

std::expected<Update, UpdaterError> update_for_download(shell::Webview& webview, shell::ResourceId rid,
                                                        const std::optional<HeaderPairs>& headers,
                                                        std::optional<std::uint64_t> timeout_ms) {
    auto stored = lookup<Update>(webview, rid);
    if (!stored) return std::unexpected(std::move(stored.error()));
    Update update = clone_update(**stored);

    // A present but empty list still replaces the update's headers, leaving none; the first
    // invalid name or value fails the whole call before the copy is touched.
    if (headers) {
        support::HeaderMap replacement;
        for (const auto& [name, value] : *headers) {
            if (auto name_ok = support::check_header_name(name); !name_ok)
                return std::unexpected(UpdaterError(name_ok.error()));
            if (auto value_ok = support::check_header_value(value); !value_ok)
                return std::unexpected(UpdaterError(value_ok.error()));
            [[maybe_unused]] auto added = replacement.append(name, value);  // both checked above
        }
        update.headers = std::move(replacement);
    }
    // Applied only when given; otherwise the copy keeps the stored update's timeout.
    if (timeout_ms) update.timeout = timeout_from_ms(*timeout_ms);
    return update;
}

std::expected<shell::ResourceId, UpdaterError> download_for_page(shell::Webview& webview, shell::ResourceId rid,
                                                                 const shell::Channel& on_event,
                                                                 const std::optional<HeaderPairs>& headers,
                                                                 std::optional<std::uint64_t> timeout_ms) {
    auto update = update_for_download(webview, rid, headers, timeout_ms);
    if (!update) return std::unexpected(std::move(update.error()));

    auto [on_chunk, on_finish] = download_event_callbacks(on_event);
    // The callbacks send on the page's channel as chunks arrive; an error from the download is
    // returned as it is.
    auto bytes = download_update(*update, on_chunk, on_finish);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return webview.resources().add(std::make_shared<DownloadedBytes>(std::move(*bytes)));
}

UpdaterError install_for_page(shell::Webview& webview, shell::ResourceId update_rid, shell::ResourceId bytes_rid,
                              std::optional<bool> restart_after_install) {
    auto stored = lookup<Update>(webview, update_rid);
    if (!stored) return std::move(stored.error());
    auto downloaded = lookup<DownloadedBytes>(webview, bytes_rid);
    if (!downloaded) return std::move(downloaded.error());

    // A copy is made only when a restart flag is given; otherwise the stored Update is used
    // through a reference.
    std::optional<Update> copy;
    if (restart_after_install) {
        copy = clone_update(**stored);
        copy->settings.restart_after_install = *restart_after_install;
    }
    const Update& update = copy ? *copy : **stored;
    const support::ByteBuffer& bytes = (*downloaded)->bytes;

    // Verification runs against the update used for installing, and a failure returns before
    // install_on_windows is called.
    if (auto verified = verify_update_signature(update, bytes); !verified) return std::move(verified.error());
    return install_on_windows(update, bytes);
}

UpdaterError download_and_install_for_page(shell::Webview& webview, shell::ResourceId rid,
                                           const shell::Channel& on_event, const std::optional<HeaderPairs>& headers,
                                           std::optional<std::uint64_t> timeout_ms,
                                           std::optional<bool> restart_after_install) {
    auto copy = update_for_download(webview, rid, headers, timeout_ms);
    if (!copy) return std::move(copy.error());
    // The restart flag goes on the same copy that carries the headers and time limit, so the
    // stored Update keeps its own.
    if (restart_after_install) copy->settings.restart_after_install = *restart_after_install;

    auto [on_chunk, on_finish] = download_event_callbacks(on_event);
    auto bytes = download_update(*copy, on_chunk, on_finish);
    if (!bytes) return std::move(bytes.error());
    // The buffer goes as soon as the installation returns.
    auto installer = std::move(*bytes);
    return install_on_windows(*copy, installer);
}

}  // namespace updater
