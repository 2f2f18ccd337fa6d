/*
 * Checks ChecksumBytes and SumUint32 in each kernel build that MU_INSTANTIATE_PER_BUILD registers
 * for the PerBuild fixture. The expected rule is a sum of whole 32-bit words, read little-endian,
 * into a 64-bit total. Bytes past the last whole word are ignored, and sizes under four bytes read
 * nothing. Results must match a plain reference sum at every count, at a page edge and at
 * unaligned starts.
 */
#include "mu/kernels/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "kernel_builds.h"

namespace mu {
namespace {

using test::GuardedBuffer;

class Checksum : public test::PerBuild {};

TEST_P(Checksum, HelloWorldIsTheSumOfItsThreeWholeWords) {
    // "Hell" 0x6C6C6548 + "o, W" 0x57202C6F + "orld" 0x646C726F = 0x127F90426; "!" is left out.
    EXPECT_EQ(ChecksumBytes("Hello, World!", 13), 0x127F90426u);
}

TEST_P(Checksum, SizesBelowOneWordReadNothing) {
    for (size_t size = 0; size < 4; ++size) EXPECT_EQ(ChecksumBytes(nullptr, size), 0u) << size;
    // A negative count must also give 0 without touching the null pointer.
    EXPECT_EQ(kernels::SumUint32(nullptr, -5), 0u);
}

TEST_P(Checksum, TrailingBytesTakeNoPart) {
    unsigned char bytes[7] = {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(ChecksumBytes(bytes, 7), 0x04030201u);
    // Zeroing the three tail bytes leaves the sum unchanged, so they were never added.
    bytes[4] = bytes[5] = bytes[6] = 0;
    EXPECT_EQ(ChecksumBytes(bytes, 7), 0x04030201u);
}

TEST_P(Checksum, WordsAreWidenedBeforeAdding) {
    const uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // In 32 bits this would wrap to 0xFFFFFFFE; the 64-bit total keeps the carry.
    EXPECT_EQ(SumUint32(words, 2), 0x1FFFFFFFEull);
}

TEST_P(Checksum, EveryCountUpToThreeBlocksEqualsPlainSum) {
    std::vector<uint32_t> words(50);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = 0xFFFFFFFFu - static_cast<uint32_t>(i * 2654435761u);
    for (int32_t n = 0; n <= 49; ++n) {
        // Starting accumulate from uint64_t{0} makes the reference widen each word too.
        const uint64_t expected = std::accumulate(words.begin(), words.begin() + n, uint64_t{0});
        EXPECT_EQ(SumUint32(words.data(), size_t(n)), expected) << n;
    }
}

TEST_P(Checksum, ArrayEndingAtAPageEdgeIsReadNoFurther) {
    for (int32_t n = 1; n <= 40; ++n) {
        GuardedBuffer buffer(n * sizeof(uint32_t));
        uint32_t* words = buffer.as<uint32_t>();
        for (int32_t i = 0; i < n; ++i) words[i] = uint32_t(i + 1);
        // The words are 1 to n, so the sum is n(n+1)/2, e.g. 10 for n = 4.
        EXPECT_EQ(SumUint32(words, size_t(n)), uint64_t(n) * (n + 1) / 2) << n;
    }
}

TEST_P(Checksum, UnalignedDataIsSummed) {
    // 83 bytes leave room for 20 words at offset 3, and alignas(64) makes offsets 1 to 3 truly
    // misaligned.
    alignas(64) unsigned char bytes[4 * 20 + 3] = {};
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    for (size_t offset = 1; offset < 4; ++offset) {
        uint64_t expected = 0;
        for (size_t w = 0; w < 20; ++w) {
            uint32_t word;
            std::memcpy(&word, bytes + offset + 4 * w, 4);
            expected += word;
        }
        EXPECT_EQ(ChecksumBytes(bytes + offset, 80), expected) << offset;
    }
}

MU_INSTANTIATE_PER_BUILD(Checksum);

}  // namespace
}  // namespace mu
