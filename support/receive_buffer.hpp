#pragma once

// A byte buffer for a large body as it arrives. Once it holds a MiB, a thread of its own works
// beside the receiving one: it makes the memory just ahead of the end ready, so that storing a
// piece costs a copy rather than a page fault every 4 KiB, and, when asked, computes the
// BLAKE2b-512 of what has arrived (the hash a prehashed minisign signature signs), so that little
// is left to hash once the last byte is in.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <sodium.h>

#include "support/blake2b.hpp"
#include "support/byte_buffer.hpp"

namespace support {

class ReceiveBuffer {
public:
    // With `hash`, finish() also gives the BLAKE2b-512 of the bytes.
    explicit ReceiveBuffer(bool hash);
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
    ~ReceiveBuffer();  // stops the helping thread; the bytes are freed

    // Appends `bytes` at the end. Called from one thread only.
    void append(std::span<const std::uint8_t> bytes);

    struct Result {
        ByteBuffer bytes;
        std::optional<Blake2b512> hash;  // present when hashing was asked for
    };
    // The bytes appended so far, holding no more memory than they need, and their hash.
    Result finish() &&;

private:
    void start_helping();
    void help();
    void prepare_ahead(std::size_t end);
    void stop_helping();

    const bool hash_;
    ByteBuffer buffer_;
    crypto_generichash_state state_{};
    // The helping thread's alone while it runs.
    std::size_t hashed_ = 0;
    std::size_t prepared_ = 0;
    const std::uint8_t* prepared_block_ = nullptr;
    bool can_prepare_ = true;

    // Held while the helping thread touches the block and while the block moves.
    std::mutex move_mutex_;
    std::mutex publish_mutex_;
    std::condition_variable published_cv_;
    std::size_t published_ = 0;  // written by the receiving thread under publish_mutex_
    std::atomic<bool> stopping_ = false;
    std::optional<std::thread> helper_;
};

}  // namespace support
