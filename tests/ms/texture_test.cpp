/*
 * Checks the texture encoding. A 2x1 texture of eight pixel bytes must write fixed golden bytes
 * and read back unchanged through both input kinds. The pixel data views a memory stream's buffer
 * and is copied from any other stream. Further tests pin the 64-bit hash and 32-bit checksum, how
 * bytes per pixel come from a format code, when setPixels accepts or refuses a grid, and what
 * copyPixels and clear do.
 */
#include "ms/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;

// Golden bytes from python3: struct.pack('<i', 3) + s(b'tex') + struct.pack('<i', 2) +
// struct.pack('<iiii', -2, 0x34, 2, 1) + s(bytes([0x10, 0x20, ..., 0x80])), where s(b) is
// struct.pack('<I', len(b)) + b + zero padding to a multiple of 4.
const Bytes kTextureBytes = {
    0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x74, 0x65, 0x78, 0x00, 0x02, 0x00, 0x00,
    0x00, 0xfe, 0xff, 0xff, 0xff, 0x34, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
};
// Two pixels at four bytes each for format 0x34.
const uint8_t kPixels[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

std::shared_ptr<Texture> makeTexture() {
    auto texture = Texture::create();
    texture->name = "tex";
    texture->id = 2;
    texture->kind = -2;
    texture->format = TextureFormat(0x34);
    texture->width = 2;
    texture->height = 1;
    // Format, width and height are set first because setPixels sizes its copy from them: 2 x 1 x 4
    // = 8 bytes.
    EXPECT_TRUE(texture->setPixels(kPixels));
    return texture;
}

// Runs each TEST_P once per input kind, with the cases named Memory and Plain.
class TextureInput : public ::testing::TestWithParam<Input> {};
INSTANTIATE_TEST_SUITE_P(Inputs, TextureInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

TEST_P(TextureInput, BytesAndRoundTripThroughTheFactory) {
    auto texture = makeTexture();
    EXPECT_EQ(written([&](std::ostream& os) { texture->serialize(os); }), kTextureBytes);

    auto is = makeInput(GetParam(), kTextureBytes);
    std::shared_ptr<Texture> read = Texture::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read->name, "tex");
    EXPECT_EQ(read->id, 2);
    EXPECT_EQ(read->kind, -2);
    EXPECT_EQ(read->format, TextureFormat(0x34));
    EXPECT_EQ(read->width, 2);
    EXPECT_EQ(read->height, 1);
    // Only a memory stream lets the pixel data share the stream's buffer.
    EXPECT_EQ(read->data.is_shared(), GetParam() == Input::Memory);
    ASSERT_EQ(read->data.size(), sizeof(kPixels));
    EXPECT_EQ(std::memcmp(std::as_const(read->data).data(), kPixels, sizeof(kPixels)), 0);
    EXPECT_EQ(written([&](std::ostream& os) { read->serialize(os); }), kTextureBytes);
}

TEST(Texture, HashAndChecksumAsUnsigned32BitFields) {
    auto texture = makeTexture();
    // python3: struct.unpack('<Q', pixels)[0]; and 0xfffffffe + 0x34 + 2 + 1 + the sum of
    // struct.unpack('<II', pixels) (kind -2 counts as 0xfffffffe, no sign extension).
    EXPECT_EQ(texture->hash(), 0x8070605040302010ull);
    // 0xfffffffe + 0x34 + 3 = 0x100000035, and the two pixel words add 0x40302010 + 0x80706050 =
    // 0xc0a08060, for 0x1c0a08095, a sum wider than 32 bits.
    EXPECT_EQ(texture->checksum(), 0x1c0a08095ull);
}

TEST(Texture, BytesPerPixelFromTheLowByte) {
    const struct {
        int32_t code;
        int bytes;
    } cases[] = {
        {0x34, 4}, {0x24, 16}, {0x14, 8}, {0x44, 8},  {0x54, 16}, {0x31, 1},  {0x0f, 0},
        {0x64, 0}, {0xf4, 0},  {256, 0},  {0x134, 4}, {0x3f, 15}, {0x2f, 60}, {0, 0},
    };
    // 0x134 gives the same as 0x34, and 256 the same as 0, so only the low byte of the code
    // counts.
    for (const auto& c : cases)
        EXPECT_EQ(bytesPerPixel(TextureFormat(c.code)), c.bytes) << std::hex << c.code;
}

TEST(Texture, SetPixelsCopiesExactlyTheGridAndRefusesWhatTheWireCannotCarry) {
    std::vector<char> source(256);
    // Bytes 0, 1, 2 and so on, so memcmp catches a copy taken from the wrong span.
    for (size_t i = 0; i < source.size(); ++i) source[i] = char(i);
    const struct {
        int32_t format, width, height;
        bool ok;
        size_t bytes;
    } cases[] = {
        {0x34, 2, 2, true, 16},
        {0x24, 2, 2, true, 64},
        {int32_t(TextureFormat::EncodedFile), 2, 2, true, 0},
        {0x34, 0, 5, true, 0},
        {0x34, -1, 2, false, 3},
        {0x34, 2, -2, false, 3},
        // 65536 x 65536 x 4 = 2^34 bytes: wraps to 0 in 32 bits, over the wire's limit.
        {0x34, 65536, 65536, false, 3},
        {0x2f, 0x7fffffff, 0x7fffffff, false, 3},
    };
    // Each case starts from the three bytes "old". A refused grid must leave them, hence the
    // expected size 3. An accepted one replaces them with width x height x bytes per pixel, e.g. 2
    // x 2 x 16 = 64 for 0x24, and with nothing for an encoded file or a zero width.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.format << " " << c.width << "x" << c.height);
        auto texture = Texture::create();
        texture->data.assign("old", 3);
        texture->format = TextureFormat(c.format);
        texture->width = c.width;
        texture->height = c.height;
        EXPECT_EQ(texture->setPixels(source.data()), c.ok);
        ASSERT_EQ(texture->data.size(), c.bytes);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(texture->data.data(), source.data(), c.bytes), 0);
        }
    }
}

TEST(Texture, SetPixelsFromNullOnlyWhenNoBytesAreDue) {
    auto texture = makeTexture();
    // Eight bytes are due and the source is null, so the call fails and keeps the current data.
    EXPECT_FALSE(texture->setPixels(nullptr));
    EXPECT_EQ(texture->data.size(), 8u);
    texture->width = 0;
    // With width 0 no bytes are due, so null is accepted and the data becomes empty.
    EXPECT_TRUE(texture->setPixels(nullptr));
    EXPECT_TRUE(texture->data.empty());
}

TEST(Texture, CopyPixelsCopiesAllBytesAndIgnoresNull) {
    auto texture = makeTexture();
    uint8_t out[9] = {};
    // The ninth byte of out catches a copy longer than the data.
    texture->copyPixels(out);
    EXPECT_EQ(std::memcmp(out, kPixels, 8), 0);
    EXPECT_EQ(out[8], 0);
    // A null destination is ignored rather than written.
    texture->copyPixels(nullptr);
}

TEST(Texture, ClearResetsEveryField) {
    auto texture = makeTexture();
    texture->clear();
    EXPECT_TRUE(texture->name.empty());
    EXPECT_EQ(texture->id, -1);
    EXPECT_EQ(texture->kind, 0);
    EXPECT_EQ(texture->format, TextureFormat::Unknown);
    EXPECT_EQ(texture->width, 0);
    EXPECT_EQ(texture->height, 0);
    // Capacity 0 shows that clear releases the pixel memory, not just its size.
    EXPECT_EQ(texture->data.capacity(), 0u);
    // With kind, format, size and pixels reset the checksum is 0; id, now -1, is not part of the
    // sum.
    EXPECT_EQ(texture->checksum(), 0u);
}

}  // namespace
}  // namespace ms
