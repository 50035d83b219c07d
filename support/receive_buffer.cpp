#include "support/receive_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace support {

namespace {

// Below this a body is hashed at the end on the caller's thread: a thread would cost more.
constexpr std::size_t kHelpThreshold = 1024 * 1024;
// The helping thread is woken for every slice that arrives and holds the block in place for
// one slice of work at a time (about a millisecond), so the receiving thread never waits long
// for room.
constexpr std::size_t kSlice = 1024 * 1024;
// How far ahead of the end memory is made ready: enough for the receiving thread not to catch
// up between two wake-ups, little beside the installer's own size.
constexpr std::size_t kAhead = 8 * 1024 * 1024;

}  // namespace

ReceiveBuffer::ReceiveBuffer(bool hash) : hash_(hash) {
    if (!hash_) return;
    prepare_sodium();
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

ReceiveBuffer::~ReceiveBuffer() { stop_helping(); }

void ReceiveBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > buffer_.capacity() - buffer_.size()) {
        std::lock_guard hold(move_mutex_);
        buffer_.make_room(bytes.size());
    }
    // Past everything the helping thread reads, so no lock is needed while copying.
    buffer_.append(bytes);
    if (!helper_ && buffer_.size() >= kHelpThreshold) start_helping();
    // Waking the helping thread for every small piece would cost more than it saves.
    if (!helper_ || buffer_.size() - published_ < kSlice) return;
    {
        std::lock_guard hold(publish_mutex_);
        published_ = buffer_.size();
    }
    published_cv_.notify_one();
}

void ReceiveBuffer::start_helping() {
    published_ = buffer_.size();
    try {
        helper_.emplace([this] { help(); });
    } catch (const std::system_error&) {
        // No thread to be had: the receiving thread takes its own page faults and finish()
        // hashes everything.
    }
}

void ReceiveBuffer::help() {
    std::size_t done = 0;  // hashed, or seen when there is nothing to hash
    for (;;) {
        std::size_t target = 0;
        {
            std::unique_lock hold(publish_mutex_);
            published_cv_.wait(hold, [&] { return stopping_ || published_ > done; });
            if (stopping_) return;
            target = published_;
        }
        // One slice at a time, so that the block can move in between; the memory ahead first,
        // since the receiving thread may soon need it.
        std::lock_guard hold(move_mutex_);
        prepare_ahead(target);
        if (hash_) {
            const std::size_t length = std::min(kSlice, target - hashed_);
            crypto_generichash_update(&state_, buffer_.data() + hashed_, length);
            hashed_ += length;
            done = hashed_;
        } else {
            done = target;
        }
    }
}

// Populates the page tables for the memory up to kAhead past `end`, within the block. Only the
// mappings change, never a byte, so it is harmless where the receiving thread writes at the
// same time.
void ReceiveBuffer::prepare_ahead(std::size_t end) {
#ifdef MADV_POPULATE_WRITE
    if (!can_prepare_) return;
    if (buffer_.data() != prepared_block_) {
        // A block that was copied rather than moved has fresh memory past the old end.
        prepared_block_ = buffer_.data();
        prepared_ = 0;
    }
    const std::size_t from = std::max(prepared_, end);
    const std::size_t to = std::min(buffer_.capacity(), end + kAhead);
    if (to <= from) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto block = reinterpret_cast<std::uintptr_t>(buffer_.data());
    const std::uintptr_t first = (block + from + page - 1) / page * page;
    const std::uintptr_t last = (block + to) / page * page;
    if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0) {
        can_prepare_ = false;  // an older kernel: the receiving thread takes its own faults
        return;
    }
    prepared_ = to;
#else
    (void)end;
#endif
}

void ReceiveBuffer::stop_helping() {
    if (!helper_) return;
    {
        std::lock_guard hold(publish_mutex_);
        stopping_ = true;
    }
    published_cv_.notify_one();
    helper_->join();
    helper_.reset();
}

ReceiveBuffer::Result ReceiveBuffer::finish() && {
    stop_helping();
    Result result;
    if (hash_) {
        // Whatever the helping thread had not reached (all of it for a small body).
        crypto_generichash_update(&state_, buffer_.data() + hashed_, buffer_.size() - hashed_);
        Blake2b512 hash{};
        crypto_generichash_final(&state_, hash.data(), hash.size());
        result.hash = hash;
    }
    buffer_.shrink_to_fit();
    result.bytes = std::move(buffer_);
    return result;
}

}  // namespace support
