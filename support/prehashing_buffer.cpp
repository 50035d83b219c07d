#include "support/prehashing_buffer.hpp"

#include <algorithm>
#include <system_error>

namespace support {

namespace {

// Below this a body is hashed at the end on the caller's thread: a thread would cost more.
constexpr std::size_t kBackgroundThreshold = 1024 * 1024;
// The hashing thread holds the buffer in place for one slice at a time (about a millisecond),
// so the filling thread never waits long for room.
constexpr std::size_t kSlice = 1024 * 1024;

void ensure_sodium() {
    // Picks the fastest implementations; hashing works without it, only slower.
    static const int ready = sodium_init();
    (void)ready;
}

}  // namespace

Blake2b512 blake2b512(std::span<const std::uint8_t> bytes) {
    ensure_sodium();
    Blake2b512 hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    return hash;
}

PrehashingBuffer::PrehashingBuffer(bool hash) : hash_(hash) {
    if (!hash_) return;
    ensure_sodium();
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

PrehashingBuffer::~PrehashingBuffer() { stop_hashing(); }

void PrehashingBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > buffer_.capacity() - buffer_.size()) {
        std::lock_guard hold(move_mutex_);
        buffer_.make_room(bytes.size());
    }
    // Past what the hashing thread may read, so no lock is needed while copying.
    buffer_.append(bytes);
    if (!hash_) return;
    if (!hasher_ && buffer_.size() >= kBackgroundThreshold) start_hashing();
    if (!hasher_) return;
    {
        std::lock_guard hold(publish_mutex_);
        published_ = buffer_.size();
    }
    published_cv_.notify_one();
}

void PrehashingBuffer::start_hashing() {
    published_ = buffer_.size();
    try {
        hasher_.emplace([this] { hash_published(); });
    } catch (const std::system_error&) {
        // No thread to be had: finish() hashes everything itself.
    }
}

void PrehashingBuffer::hash_published() {
    for (;;) {
        std::size_t target = 0;
        {
            std::unique_lock hold(publish_mutex_);
            published_cv_.wait(hold, [this] { return stopping_ || published_ > hashed_; });
            if (stopping_) return;
            target = published_;
        }
        while (hashed_ < target && !stopping_) {
            const std::size_t length = std::min(kSlice, target - hashed_);
            std::lock_guard hold(move_mutex_);
            crypto_generichash_update(&state_, buffer_.data() + hashed_, length);
            hashed_ += length;
        }
    }
}

void PrehashingBuffer::stop_hashing() {
    if (!hasher_) return;
    {
        std::lock_guard hold(publish_mutex_);
        stopping_ = true;
    }
    published_cv_.notify_one();
    hasher_->join();
    hasher_.reset();
}

PrehashingBuffer::Result PrehashingBuffer::finish() && {
    stop_hashing();
    Result result;
    if (hash_) {
        // Whatever the thread had not reached (all of it for a small body).
        crypto_generichash_update(&state_, buffer_.data() + hashed_, buffer_.size() - hashed_);
        Blake2b512 hash{};
        crypto_generichash_final(&state_, hash.data(), hash.size());
        result.hash = hash;
    }
    result.bytes = std::move(buffer_);
    return result;
}

}  // namespace support
