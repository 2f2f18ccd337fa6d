#include "ms/digest_stream.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <string>

#include "mu/kernels/isa.h"

namespace ms {
namespace {

TEST(DigestStream, EqualsOneShotXxh3OfTheBytesWritten) {
    DigestStream empty;
    EXPECT_EQ(empty.digest(), 0x2D06800538D394C2ull);  // XXH3-64 of no bytes, from xxHash's docs

    // Pieces of every size through write and put, long enough to cross XXH3's blocks.
    std::string all;
    DigestStream stream;
    for (int i = 0; i < 300; ++i) {
        const std::string piece(size_t(i % 17), char('a' + i % 26));
        stream.write(piece.data(), std::streamsize(piece.size()));
        stream.put(char(i));
        all += piece;
        all += char(i);
    }
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.digest(), XXH3_64bits(all.data(), all.size()));
}

// Every instruction-set build of the update gives the one-shot digest, for writes that
// stay in the stream's small buffer and for long ones that go past it.
TEST(DigestStream, EveryBuildGivesTheSameDigest) {
    using mu::kernels::IsaLevel;
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 9));
    const IsaLevel detected = mu::kernels::DetectIsaLevel();
    for (const IsaLevel level : {IsaLevel::Sse2, IsaLevel::Avx2, IsaLevel::Avx512Skx}) {
        if (level > detected)
            continue;
        mu::kernels::OverrideIsaLevel(level);
        for (const size_t piece : {size_t{7}, size_t{1000}, size_t{70000}}) {
            DigestStream stream;
            for (size_t at = 0; at < bytes.size(); at += piece)
                stream.write(bytes.data() + at,
                             std::streamsize(std::min(piece, bytes.size() - at)));
            EXPECT_EQ(stream.digest(), XXH3_64bits(bytes.data(), bytes.size()))
                << "level " << int(level) << ", pieces of " << piece;
        }
    }
    mu::kernels::OverrideIsaLevel(detected);
}

}  // namespace
}  // namespace ms
