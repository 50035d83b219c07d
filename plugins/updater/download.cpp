#include "plugins/updater/download.hpp"

#include <memory>
#include <span>

#include "plugins/updater/verify_signature.hpp"
#include "shell/webview.hpp"
#include "support/http_client.hpp"
#include "support/http_status.hpp"
#include "support/log.hpp"
#include "support/receive_buffer.hpp"

namespace updater {

nlohmann::ordered_json write_download_event(const DownloadEvent& event) {
    return std::visit(
        [](const auto& e) -> nlohmann::ordered_json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DownloadStarted>) {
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

std::expected<support::ByteBuffer, UpdaterError> download_update(const Update& update, const ChunkCallback& on_chunk,
                                                                 const FinishCallback& on_finish) {
    // Only the endpoints must be https; an installer URL that is not is worth a warning.
    if (update.download_url.scheme() != "https" && !update.settings.config.dangerous_insecure_transport_protocol) {
        support::log_warn(kLogTarget, [&] {
            return "the update download URL " + redacted_url_text(update.download_url) +
                   " does not use the `https` protocol";
        });
    }

    support::HeaderMap headers = update.headers;
    if (!headers.contains("Accept")) {
        // A valid pair, so this cannot fail.
        [[maybe_unused]] auto added = headers.append("Accept", "application/octet-stream");
    }

    auto client = make_http_client(update.settings, update.timeout, update.proxy, update.no_proxy);
    if (!client) return std::unexpected(std::move(client.error()));

    auto response = client->get(update.download_url.href(), headers);
    if (!response) return std::unexpected(UpdaterError(std::move(response.error())));

    const std::uint16_t status = response->status();
    if (status < 200 || status > 299) {
        return std::unexpected(UpdaterError(
            err::TransferFailed{"Download request failed with status: " + support::format_status(status)}));
    }

    // Reported to the page only; the body decides how many bytes there are.
    const std::optional<std::uint64_t> content_length = response->content_length();

    // A prehashed signature covers the BLAKE2b-512 of the bytes: it is computed while they
    // arrive, so that little is left to do once the last one is in.
    support::ReceiveBuffer buffer(signature_is_prehashed(update));
    auto read = response->read_chunks([&](std::span<const std::uint8_t> chunk) {
        on_chunk(chunk.size(), content_length);
        buffer.append(chunk);
    });
    if (!read) return std::unexpected(UpdaterError(std::move(read.error())));

    // The page hears of the end of the transfer before the (possibly long) verification.
    on_finish();

    auto [bytes, prehash] = std::move(buffer).finish();
    auto verified = verify_update_signature(update, bytes, prehash ? &*prehash : nullptr);
    if (!verified) return std::unexpected(std::move(verified.error()));
    return std::move(bytes);
}

std::pair<ChunkCallback, FinishCallback> download_event_callbacks(shell::Channel channel) {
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

std::expected<Update, UpdaterError> update_for_download(shell::Webview& webview, shell::ResourceId rid,
                                                        const std::optional<HeaderPairs>& headers,
                                                        std::optional<std::uint64_t> timeout_ms) {
    auto stored = webview.resources().get<Update>(rid);
    if (!stored) return std::unexpected(UpdaterError(ShellFailure{std::move(stored.error())}));
    Update update = clone_update(**stored);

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
    auto bytes = download_update(*update, on_chunk, on_finish);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return webview.resources().add(std::make_shared<DownloadedBytes>(std::move(*bytes)));
}

}  // namespace updater
