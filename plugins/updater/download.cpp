#include "plugins/updater/download.hpp"

#include <span>

#include "plugins/updater/verify_signature.hpp"
#include "support/http_client.hpp"
#include "support/http_status.hpp"
#include "support/log.hpp"
#include "support/receive_buffer.hpp"

namespace updater {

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

}  // namespace updater
