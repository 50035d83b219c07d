#pragma once
// Download: fetch an update's installer, reporting each chunk, then verify the bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/error.hpp"
#include "support/byte_buffer.hpp"

namespace updater {

// Called with (chunk length, content length) for every body chunk, before it is kept.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
// Called once after the last chunk, before the bytes are verified.
using FinishCallback = std::function<void()>;

// Downloads the update's installer with its headers (plus "Accept: application/octet-stream"
// unless an Accept header is there), time limit and proxy settings, then verifies the bytes
// (verify_update_signature). A status outside 200..299 fails with TransferFailed.
std::expected<support::ByteBuffer, UpdaterError> download_update(const Update& update, const ChunkCallback& on_chunk,
                                                                 const FinishCallback& on_finish);

}  // namespace updater
