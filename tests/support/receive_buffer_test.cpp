// The growable buffers a body is received into: every byte kept in order whatever the pieces,
// and the BLAKE2b-512 computed beside the receiving thread equal to the hash of the whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <span>
#include <vector>

#include "support/blake2b.hpp"
#include "support/byte_buffer.hpp"
#include "support/receive_buffer.hpp"

namespace {

// Fills a buffer of the given size with pseudo-random bytes from a fixed seed and shift-xor steps.
// Every run therefore gets the same bytes, and a misplaced byte is unlikely to match by chance.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

// Feeds `bytes` in pieces of the given sizes, round and round.
support::ReceiveBuffer::Result receive(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& pieces,
                                       bool hash) {
    support::ReceiveBuffer buffer(hash);
    std::size_t at = 0;
    // Cycles through the piece sizes and cuts the last piece down to what remains. For size 0 it
    // appends nothing and goes straight to finish.
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t length = std::min(pieces[i % pieces.size()], bytes.size() - at);
        buffer.append(std::span(bytes).subspan(at, length));
        at += length;
    }
    // finish is called on an rvalue, so the buffer is consumed to hand over its bytes and optional
    // hash.
    return std::move(buffer).finish();
}

TEST(ByteBuffer, GrowsKeepingEveryByteAndShrinksToItsSize) {
    support::ByteBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 0u);  // nothing reserved before the first byte
    const auto bytes = pattern(3 * 1024 * 1024 + 17);
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        buffer.append(std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
    ASSERT_EQ(buffer.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.data()));
    // shrink_to_fit must bring capacity down to exactly the size, 3 MiB plus 17 bytes here, while
    // keeping the content.
    buffer.shrink_to_fit();
    EXPECT_EQ(buffer.capacity(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.data()));

    support::ByteBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.size(), bytes.size());
    EXPECT_TRUE(buffer.empty());
}

TEST(ReceiveBuffer, KeepsTheBytesAndHashesThemWhateverThePieces) {
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // Sizes straddle 1 MiB, where the case names place the start of the helping thread. Piece
    // sizes are uneven so that boundaries fall inside blocks, and the empty case checks that
    // finish works with no append.
    const std::vector<Case> cases = {
        {"empty", 0, {16384}},
        {"one byte", 1, {16384}},
        {"below the helping thread", 1024 * 1024 - 1, {16384}},
        {"exactly where the helping thread starts", 1024 * 1024, {1024 * 1024}},
        {"many small uneven pieces", 5 * 1024 * 1024 + 3, {1, 4095, 4097, 16384, 7}},
        {"pieces across every block growth", 40 * 1024 * 1024 + 11, {16384, 65536, 3 * 1024 * 1024}},
        {"one piece", 9 * 1024 * 1024, {9 * 1024 * 1024}},
    };
    for (const auto& c : cases) {
        const auto bytes = pattern(c.size);
        for (bool hash : {true, false}) {
            const auto result = receive(bytes, c.pieces, hash);
            ASSERT_EQ(result.bytes.size(), bytes.size()) << c.what;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), result.bytes.data())) << c.what;
            // Every result must be trimmed to its size, whether or not it was hashed.
            EXPECT_EQ(result.bytes.capacity(), bytes.size()) << c.what;
            EXPECT_EQ(result.hash.has_value(), hash) << c.what;
            // The incrementally computed hash must equal a one-shot BLAKE2b-512 of the whole
            // input.
            if (result.hash) EXPECT_EQ(*result.hash, support::blake2b512(bytes)) << c.what;
        }
    }
}

// Counts this process's threads by listing /proc/self/task, so this test needs a Linux proc
// filesystem.
std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

TEST(ReceiveBuffer, AbandonedMidwayLeavesNoHelpersBehind) {
    const auto bytes = pattern(12 * 1024 * 1024);
    const std::size_t before = thread_count();
    // Twenty buffers take i times 512 KiB each and are destroyed without finish. The last, at 10
    // MiB, is checked while still alive to hold two extra threads. After the loop, the count must
    // be back where it started.
    for (std::size_t i = 1; i <= 20; ++i) {
        support::ReceiveBuffer buffer(true);
        buffer.append(std::span(bytes).first(i * 512 * 1024));
        if (i == 20) EXPECT_EQ(thread_count(), before + 2);  // preparing and hashing
    }
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
