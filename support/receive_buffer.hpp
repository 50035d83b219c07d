#pragma once

// A byte buffer for a large body as it arrives. Once it holds a MiB, threads of its own work
// beside the receiving one: one makes the memory just ahead of the end ready, so that storing a
// piece costs a copy rather than a page fault every 4 KiB, and, when asked, one computes the
// BLAKE2b-512 of what has arrived (the hash a prehashed minisign signature signs), so that
// little is left to hash once the last byte is in.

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
    ~ReceiveBuffer();  // stops the helping threads; the bytes are freed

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
    void stop_helping();
    // Waits until more than `done` bytes are published; none when stopping.
    std::optional<std::size_t> wait_for_more(std::size_t done);
    void prepare();
    void hash();
    void prepare_ahead(std::size_t end);

    // Any number of helpers read the block at once; moving it waits until none does, and no
    // helper starts reading while a move waits.
    void begin_reading();
    void end_reading();
    void begin_moving();
    void end_moving();

    const bool hash_;
    ByteBuffer buffer_;
    bool helping_ = false;  // the receiving thread's own

    // Each helper's own while it runs.
    crypto_generichash_state state_{};
    std::size_t hashed_ = 0;
    std::size_t prepared_ = 0;
    const std::uint8_t* prepared_block_ = nullptr;
    bool can_prepare_ = true;

    std::mutex mutex_;
    std::condition_variable changed_;  // for the helpers: more published, stopping, moved
    std::condition_variable unread_;   // for the receiving thread: no helper reads any more
    std::size_t published_ = 0;        // written by the receiving thread
    bool stopping_ = false;
    int readers_ = 0;
    bool moving_ = false;
    std::optional<std::thread> preparer_;
    std::optional<std::thread> hasher_;
};

}  // namespace support
