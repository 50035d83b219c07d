#pragma once

// A byte buffer filled on one thread while a thread of its own computes its BLAKE2b-512 (the
// hash a prehashed minisign signature signs), so that when the last byte has arrived only the
// hash of the last few bytes is left to compute.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <sodium.h>

#include "support/byte_buffer.hpp"

namespace support {

using Blake2b512 = std::array<std::uint8_t, 64>;

Blake2b512 blake2b512(std::span<const std::uint8_t> bytes);

class PrehashingBuffer {
public:
    // Without `hash`, a plain buffer: no thread, no hash.
    explicit PrehashingBuffer(bool hash);
    PrehashingBuffer(const PrehashingBuffer&) = delete;
    PrehashingBuffer& operator=(const PrehashingBuffer&) = delete;
    ~PrehashingBuffer();  // stops the hashing thread; the bytes are freed

    // Appends `bytes` at the end. Called from one thread only.
    void append(std::span<const std::uint8_t> bytes);

    struct Result {
        ByteBuffer bytes;
        std::optional<Blake2b512> hash;  // present when hashing was asked for
    };
    // The bytes appended so far and their hash.
    Result finish() &&;

private:
    void start_hashing();
    void hash_published();
    void stop_hashing();

    const bool hash_;
    ByteBuffer buffer_;
    crypto_generichash_state state_{};
    std::size_t hashed_ = 0;  // the hashing thread's alone while it runs

    // Held while the hashing thread reads the buffer and while the buffer moves.
    std::mutex move_mutex_;
    std::mutex publish_mutex_;
    std::condition_variable published_cv_;
    std::size_t published_ = 0;
    std::atomic<bool> stopping_ = false;
    std::optional<std::thread> hasher_;
};

}  // namespace support
