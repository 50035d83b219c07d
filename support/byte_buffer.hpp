#pragma once

// A growable block of bytes for bodies of any size. It starts empty with nothing allocated and
// grows with realloc, which for large blocks moves pages instead of copying them, so a body of
// hundreds of MiB is never copied as it grows and never held twice.

#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // A buffer holding a copy of `bytes`.
    explicit ByteBuffer(std::span<const std::uint8_t> bytes) { append(bytes); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
    operator std::span<const std::uint8_t>() const noexcept { return bytes(); }

    // Makes room for `more` bytes after the current ones; the block may move. Throws
    // std::bad_alloc when the memory is not there.
    void make_room(std::size_t more);
    // Appends `bytes`, making room first when there is not enough.
    void append(std::span<const std::uint8_t> bytes);
    // Gives back the room past the end.
    void shrink_to_fit() noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace support
