#include "support/receive_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace support {

namespace {

// Below this a body is hashed at the end on the caller's thread: threads would cost more.
constexpr std::size_t kHelpThreshold = 1024 * 1024;
// The helpers are woken for every slice that arrives, and each reads the block for one slice
// of work at a time (about a millisecond), so the receiving thread never waits long for room.
constexpr std::size_t kSlice = 1024 * 1024;
// How far ahead of the end memory is made ready: enough for the receiving thread not to catch
// up between two wake-ups, little beside the body's own size.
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
        begin_moving();
        try {
            buffer_.make_room(bytes.size());
        } catch (...) {
            end_moving();
            throw;
        }
        end_moving();
    }
    // Past everything the helpers read, so nothing is held while copying.
    buffer_.append(bytes);
    if (!helping_ && buffer_.size() >= kHelpThreshold) start_helping();
    // Waking the helpers for every small piece would cost more than it saves.
    if (!helping_ || buffer_.size() - published_ < kSlice) return;
    {
        std::lock_guard hold(mutex_);
        published_ = buffer_.size();
    }
    changed_.notify_all();
}

void ReceiveBuffer::start_helping() {
    helping_ = true;
    published_ = buffer_.size();
    // Without a thread the receiving thread takes its own page faults and finish() hashes
    // everything itself.
    try {
        preparer_.emplace([this] { prepare(); });
        if (hash_) hasher_.emplace([this] { hash(); });
    } catch (const std::system_error&) {
    }
}

void ReceiveBuffer::stop_helping() {
    {
        std::lock_guard hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto* helper : {&preparer_, &hasher_}) {
        if (!*helper) continue;
        (*helper)->join();
        helper->reset();
    }
}

std::optional<std::size_t> ReceiveBuffer::wait_for_more(std::size_t done) {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return stopping_ || published_ > done; });
    if (stopping_) return std::nullopt;
    return published_;
}

void ReceiveBuffer::prepare() {
    std::size_t seen = 0;
    while (auto published = wait_for_more(seen)) {
        begin_reading();
        prepare_ahead(*published);
        end_reading();
        seen = *published;
    }
}

void ReceiveBuffer::hash() {
    while (auto published = wait_for_more(hashed_)) {
        // One slice at a time, so that the block can move in between.
        begin_reading();
        const std::size_t length = std::min(kSlice, *published - hashed_);
        crypto_generichash_update(&state_, buffer_.data() + hashed_, length);
        end_reading();
        hashed_ += length;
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
    can_prepare_ = false;
#endif
}

void ReceiveBuffer::begin_reading() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return !moving_; });
    ++readers_;
}

void ReceiveBuffer::end_reading() {
    bool last = false;
    {
        std::lock_guard hold(mutex_);
        last = --readers_ == 0 && moving_;
    }
    if (last) unread_.notify_one();
}

void ReceiveBuffer::begin_moving() {
    std::unique_lock hold(mutex_);
    moving_ = true;
    unread_.wait(hold, [this] { return readers_ == 0; });
}

void ReceiveBuffer::end_moving() {
    {
        std::lock_guard hold(mutex_);
        moving_ = false;
    }
    changed_.notify_all();
}

ReceiveBuffer::Result ReceiveBuffer::finish() && {
    stop_helping();
    Result result;
    if (hash_) {
        // Whatever the hashing thread had not reached (all of it for a small body).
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
