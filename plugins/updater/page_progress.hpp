#pragma once
// Page-facing download progress: the messages a download sends over the page's channel.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "plugins/updater/download.hpp"
#include "shell/ipc.hpp"

namespace updater {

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

// Callbacks that send the page Started (once, with the first chunk), Progress and Finished
// over `channel`. Sending is best effort: the download goes on when the page is gone.
std::pair<ChunkCallback, FinishCallback> download_event_callbacks(shell::Channel channel);

}  // namespace updater
