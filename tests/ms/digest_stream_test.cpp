#include "ms/digest_stream.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>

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

}  // namespace
}  // namespace ms
