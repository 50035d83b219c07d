#pragma once
// Fetching an update's installer with progress, and keeping the verified bytes for the page.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/error.hpp"
#include "shell/ipc.hpp"
#include "shell/resources.hpp"
#include "support/byte_buffer.hpp"

namespace shell {
class Webview;
}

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

// The progress messages of one download, in the order the page gets them: Started with the
// first chunk, one Progress per chunk, Finished after the last.
struct DownloadStarted {
    std::optional<std::uint64_t> content_length;  // none without a usable Content-Length
};
struct DownloadProgress {
    std::uint64_t chunk_length;  // this chunk alone, not a running total
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

// The message for the page's channel: {"event":"Started","data":{"contentLength":12}},
// {"event":"Progress","data":{"chunkLength":4}} or {"event":"Finished"}.
nlohmann::ordered_json write_download_event(const DownloadEvent& event);

// Called with (chunk length, content length) for every body chunk, before it is kept.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
// Called once after the last chunk, before the bytes are verified.
using FinishCallback = std::function<void()>;

// Downloads the update's installer with its headers (plus "Accept: application/octet-stream"
// unless an Accept header is there), time limit and proxy settings, then verifies the bytes
// (verify_update_signature). A status outside 200..299 fails with TransferFailed.
std::expected<support::ByteBuffer, UpdaterError> download_update(const Update& update, const ChunkCallback& on_chunk,
                                                                 const FinishCallback& on_finish);

// Callbacks that send the page Started (once, with the first chunk), Progress and Finished
// over `channel`. Sending is best effort: the download goes on when the page is gone.
std::pair<ChunkCallback, FinishCallback> download_event_callbacks(shell::Channel channel);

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

}  // namespace updater
