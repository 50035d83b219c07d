/*
 * Turns download progress into JSON text messages on a page's channel. download_event_callbacks
 * builds one sender over the channel. The chunk callback uses a flag shared by all its copies, so
 * Started goes out once, just before the first Progress. The finish callback sends Finished, and
 * write_download_event shapes each message.
 */
#include "plugins/updater/page_progress.hpp"

#include <memory>
#include <type_traits>

namespace updater {

nlohmann::ordered_json write_download_event(const DownloadEvent& event) {
    return std::visit(
        [](const auto& e) -> nlohmann::ordered_json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DownloadStarted>) {
                // An absent length becomes JSON null, so contentLength is always present in
                // Started.
                nlohmann::ordered_json length = nullptr;
                if (e.content_length) length = *e.content_length;
                return {{"event", "Started"}, {"data", {{"contentLength", std::move(length)}}}};
            } else if constexpr (std::is_same_v<E, DownloadProgress>) {
                return {{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
            } else {
                return {{"event", "Finished"}};
            }
        },
        event);
}

std::pair<ChunkCallback, FinishCallback> download_event_callbacks(shell::Channel channel) {
    // Held by shared_ptr so every copy of on_chunk sees the same flag; a download that delivers no
    // chunks never sends Started, only Finished.
    auto first_chunk = std::make_shared<bool>(true);
    auto send = [channel](const DownloadEvent& event) { channel.send_text(write_download_event(event).dump()); };
    ChunkCallback on_chunk = [send, first_chunk](std::size_t chunk_length,
                                                 std::optional<std::uint64_t> content_length) {
        if (*first_chunk) {
            *first_chunk = false;
            send(DownloadStarted{content_length});
        }
        send(DownloadProgress{chunk_length});
    };
    FinishCallback on_finish = [send] { send(DownloadFinished{}); };
    return {std::move(on_chunk), std::move(on_finish)};
}

}  // namespace updater
