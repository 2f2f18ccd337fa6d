/*
 * Tests the Audio resource: its wire form and reading it back through the factory, sample counts
 * and durations per format, growing the sample buffer, decoding to floats, and writing RIFF WAVE
 * files. Each test builds an Audio with makeAudio or from input bytes, then compares results with
 * hand-worked numbers or golden bytes. The round trip runs once per Input kind, and memory input
 * is expected to leave the samples borrowed (is_shared), while plain input leaves them owned. WAVE
 * tests write into a TempDir and read the file back byte for byte.
 */
#include "ms/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "ms/file_utils.h"
#include "stream_helpers.h"
#include "temp_dir.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;

// Golden bytes from python3: struct.pack('<i', 5) + s(b'beep') + struct.pack('<i', 9) +
// struct.pack('<iii', 2, 48000, 2) + s(struct.pack('<4h', 1000, -1000, 32767, -32768)),
// where s(b) is struct.pack('<I', len(b)) + b + zero padding to a multiple of 4.
const Bytes kAudioBytes = {
    0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x62, 0x65, 0x65, 0x70, 0x09, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x00, 0x00, 0xe8, 0x03, 0x18, 0xfc, 0xff, 0x7f, 0x00, 0x80,
};
// The same four values as the sample payload in kAudioBytes, used as Snorm16 stereo data: 8 bytes,
// two frames of two channels.
const int16_t kSamples[4] = {1000, -1000, 32767, -32768};

// Copies size bytes into data. Name and id keep their defaults, so tests that need them set them
// afterwards.
std::shared_ptr<Audio> makeAudio(AudioFormat format, int32_t frequency, int32_t channels,
                                 const void* bytes, size_t size) {
    auto audio = Audio::create();
    audio->format = format;
    audio->frequency = frequency;
    audio->channels = channels;
    audio->data.assign(static_cast<const char*>(bytes), size);
    return audio;
}

// Runs the round trip once for each Input kind, with the suite names taken from test::inputName.
class AudioInput : public ::testing::TestWithParam<Input> {};
INSTANTIATE_TEST_SUITE_P(Inputs, AudioInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// The serialized bytes must match the golden bytes exactly. Reading must consume every byte,
// padding included, and serializing the result again must give the same bytes.
TEST_P(AudioInput, BytesAndRoundTripThroughTheFactory) {
    auto audio = makeAudio(AudioFormat::Snorm16, 48000, 2, kSamples, sizeof(kSamples));
    audio->name = "beep";
    audio->id = 9;
    EXPECT_EQ(written([&](std::ostream& os) { audio->serialize(os); }), kAudioBytes);

    auto is = makeInput(GetParam(), kAudioBytes);
    std::shared_ptr<Audio> read = Audio::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read->name, "beep");
    EXPECT_EQ(read->id, 9);
    EXPECT_EQ(read->format, AudioFormat::Snorm16);
    EXPECT_EQ(read->frequency, 48000);
    EXPECT_EQ(read->channels, 2);
    // Memory input should leave data pointing into the input buffer, while plain input should give
    // it its own copy.
    EXPECT_EQ(read->data.is_shared(), GetParam() == Input::Memory);
    EXPECT_EQ(written([&](std::ostream& os) { read->serialize(os); }), kAudioBytes);
    // python3: struct.unpack('<Q', samples)[0]; 2 + 48000 + 2 + sum(struct.unpack('<II', samples))
    EXPECT_EQ(read->hash(), 0x80007ffffc1803e8ull);
    // Both constants come from the formulas in the comment above, so any change to the hash or
    // checksum algorithm fails here.
    EXPECT_EQ(read->checksum(), 0x17c193f6bull);
}

// Every case holds 4800 bytes. Samples are bytes divided by the sample size, and seconds are
// samples divided by frequency times channels. For example, Snorm16 gives 4800 / 2 = 2400 samples
// and 2400 / (1200 x 2) = 1.0 s, and Snorm24 gives 4800 / 3 = 1600 samples and 1600 / 800 = 2.0 s.
// Unknown, EncodedFile and the out-of-range value 6 have no sample size and count zero samples.
TEST(Audio, SampleCountAndDuration) {
    const std::vector<char> bytes(4800);
    const struct {
        AudioFormat format;
        int32_t frequency, channels;
        uint64_t samples;
        double seconds;
    } cases[] = {
        {AudioFormat::Unorm8, 1200, 2, 4800, 2.0},
        {AudioFormat::Snorm16, 1200, 2, 2400, 1.0},
        {AudioFormat::Snorm24, 800, 1, 1600, 2.0},
        {AudioFormat::Snorm32, 600, 2, 1200, 1.0},
        {AudioFormat::Float32, 600, 1, 1200, 2.0},
        {AudioFormat::Unknown, 600, 1, 0, 0.0},
        {AudioFormat::EncodedFile, 600, 1, 0, 0.0},
        {AudioFormat(6), 600, 1, 0, 0.0},
        // No channels or no frequency: no duration rather than a division by zero.
        {AudioFormat::Snorm16, 1200, 0, 2400, 0.0},
        {AudioFormat::Snorm16, 0, 2, 2400, 0.0},
        // 65536 x 65536 wraps to 0 in 32 bits; in 64 bits it is a plain quotient.
        {AudioFormat::Unorm8, 65536, 65536, 4800, 4800.0 / 4294967296.0},
    };
    for (const auto& c : cases) {
        // The format number identifies the failing case in the test output.
        SCOPED_TRACE(int(c.format));
        auto audio = makeAudio(c.format, c.frequency, c.channels, bytes.data(), bytes.size());
        EXPECT_EQ(audio->sampleCount(), c.samples);
        EXPECT_DOUBLE_EQ(audio->durationSeconds(), c.seconds);
    }
}

TEST(Audio, AllocateSamplesKeepsBytesAndChecksTheSize) {
    auto audio = makeAudio(AudioFormat::Snorm24, 44100, 2, "abcdef", 6);
    // The count is in frames. Snorm24 stereo needs 3 x 2 channels x 3 bytes = 18 bytes, and the 6
    // bytes already stored stay as the prefix.
    char* p = static_cast<char*>(audio->allocateSamples(3));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(audio->data.size(), 18u);
    EXPECT_EQ(std::memcmp(p, "abcdef", 6), 0);

    // Refused, data unchanged: negative counts, and 4 x 65536 x 65536 bytes, which wraps
    // to 0 in 32 bits and exceeds what the wire carries.
    audio->format = AudioFormat::Float32;
    EXPECT_EQ(audio->allocateSamples(-1), nullptr);
    audio->channels = -2;
    EXPECT_EQ(audio->allocateSamples(1), nullptr);
    audio->channels = 65536;
    // Float32 takes 4 bytes, so this asks for 4 x 65536 x 65536 = 2^34 bytes.
    EXPECT_EQ(audio->allocateSamples(65536), nullptr);
    // None of the three refusals resized the buffer.
    EXPECT_EQ(audio->data.size(), 18u);

    // A format without a sample size leaves no data.
    audio->format = AudioFormat::EncodedFile;
    // With no sample size the result is empty data, and the 18 bytes held before are dropped.
    audio->allocateSamples(100);
    EXPECT_TRUE(audio->data.empty());
}

// Growing a buffer borrowed from memory input must first move it into owned storage. Snorm16
// stereo at 3 frames is 12 bytes, and the first 8 are the original samples.
TEST(Audio, AllocateSamplesCopiesBorrowedBytesFirst) {
    auto is = makeInput(Input::Memory, kAudioBytes);
    std::shared_ptr<Audio> audio = Audio::create(*is);
    ASSERT_TRUE(audio->data.is_shared());
    // The const overload is used to take the address of the borrowed bytes before allocation.
    const char* borrowed = std::as_const(audio->data).data();
    char* p = static_cast<char*>(audio->allocateSamples(3));
    EXPECT_FALSE(audio->data.is_shared());
    EXPECT_NE(p, borrowed);
    EXPECT_EQ(audio->data.size(), 12u);
    EXPECT_EQ(std::memcmp(p, kSamples, sizeof(kSamples)), 0);
}

TEST(Audio, ToFloatSamplesDecodesEveryFormat) {
    // Expected values by hand: Unorm8 v / 255 * 2 - 1, Snorm16 v / 32767, Snorm24 the
    // 3 bytes as the top of an int32 / 2147483647, Snorm32 v / 2147483647.
    const uint8_t u8[] = {0, 255, 51};
    const int16_t s16[] = {32767, -32767, 0};
    // Each group of three little-endian bytes is placed in the top 24 bits of an int32. ff ff 7f
    // gives 0x7fffff00 = 2147483392. 00 00 80 gives -2^31, which divides to just under -1 and
    // rounds to -1.0f, and 00 00 40 gives 2^30, about 0.5.
    const uint8_t s24[] = {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40};
    const int32_t s32[] = {2147483647, -2147483647, 1073741824};
    const float f32[] = {0.25f, -2.0f, 1.5f};
    const struct {
        AudioFormat format;
        const void* bytes;
        size_t size;
        float expected[3];
    } cases[] = {
        {AudioFormat::Unorm8, u8, sizeof(u8), {-1.0f, 1.0f, -0.6f}},
        {AudioFormat::Snorm16, s16, sizeof(s16), {1.0f, -1.0f, 0.0f}},
        {AudioFormat::Snorm24, s24, sizeof(s24), {float(2147483392.0 / 2147483647.0), -1.0f, 0.5f}},
        {AudioFormat::Snorm32, s32, sizeof(s32), {1.0f, -1.0f, 0.5f}},
        {AudioFormat::Float32, f32, sizeof(f32), {0.25f, -2.0f, 1.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        auto audio = makeAudio(c.format, 8000, 1, c.bytes, c.size);
        // The fourth slot holds a sentinel, which checks that the decoder writes only the three
        // samples the data holds.
        float out[4] = {9, 9, 9, 9};
        ASSERT_TRUE(audio->toFloatSamples(out));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << i;
        EXPECT_EQ(out[3], 9.0f);
        // A null output buffer is refused for every format.
        EXPECT_FALSE(audio->toFloatSamples(nullptr));
    }
}

// Bytes in the EncodedFile format are a whole file, not samples, so every sample operation reports
// nothing and no WAVE file is created at the path.
TEST(Audio, EncodedFileHasNoSamples) {
    auto audio = makeAudio(AudioFormat::EncodedFile, 44100, 2, "RIFFxxxxWAVE", 12);
    EXPECT_EQ(audio->sampleCount(), 0u);
    EXPECT_EQ(audio->durationSeconds(), 0.0);
    float out[4];
    EXPECT_FALSE(audio->toFloatSamples(out));
    test::TempDir dir;
    EXPECT_FALSE(audio->writeWaveFile((dir / "encoded.wav").c_str()));
    EXPECT_FALSE(pathExists((dir / "encoded.wav").c_str()));
}

TEST(AudioWave, FloatSamplesBecome16BitPcm) {
    // Clamped to [-1, 1], times 32767, truncated: worked out by hand.
    const float pattern[5] = {-1.2f, -0.6f, 0.0f, 0.6f, 1.2f};
    // For example, 0.6 x 32767 = 19660.2, which truncates to 19660, and 1.2 clamps to 1 and gives
    // 32767.
    const int16_t expected[5] = {-32767, -19660, 0, 19660, 32767};
    std::vector<float> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = pattern[i % 5];
    auto audio = makeAudio(AudioFormat::Float32, 48000, 2, samples.data(), samples.size() * 4);

    test::TempDir dir;
    const std::string path = dir / "float.wav";
    ASSERT_TRUE(audio->writeWaveFile(path.c_str()));
    const std::vector<uint8_t> file = test::fileBytes(path);
    // 1000 float samples become 1000 16-bit values, which is 2000 data bytes after the 44-byte
    // header.
    ASSERT_EQ(file.size(), 44u + 2000u);
    // python3: struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 2036, b'WAVE', b'fmt ', 16, 1, 2,
    // 48000, 192000, 4, 16, b'data', 2000)
    const Bytes header = {
        0x52, 0x49, 0x46, 0x46, 0xf4, 0x07, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74,
        0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x00, 0xee,
        0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0xd0, 0x07, 0x00, 0x00,
    };
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), header);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t v;
        // memcpy reads each sample without an unaligned int16_t access.
        std::memcpy(&v, file.data() + 44 + 2 * i, 2);
        ASSERT_EQ(v, expected[i % 5]) << i;
    }
}

// Snorm24 bytes are copied verbatim. The file must be exactly 53 bytes, which shows the older
// 200-byte file was truncated and not overwritten in place.
TEST(AudioWave, IntegerSamplesAreWrittenAsStored) {
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto audio = makeAudio(AudioFormat::Snorm24, 44100, 1, bytes, sizeof(bytes));
    test::TempDir dir;
    const std::string path = dir / "mono24.wav";
    // An older, longer file at the path is replaced.
    test::makeFile(path, std::string(200, 'x'));
    ASSERT_TRUE(audio->writeWaveFile(path.c_str()));
    // python3: struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 45, b'WAVE', b'fmt ', 16, 1, 1,
    // 44100, 3 * 44100, 3, 24, b'data', 9) + bytes(range(1, 10))
    const Bytes expected = {
        0x52, 0x49, 0x46, 0x46, 0x2d, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d,
        0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x44, 0xac, 0x00, 0x00,
        0xcc, 0x04, 0x02, 0x00, 0x03, 0x00, 0x18, 0x00, 0x64, 0x61, 0x74, 0x61, 0x09, 0x00,
        0x00, 0x00, 1,    2,    3,    4,    5,    6,    7,    8,    9,
    };
    EXPECT_EQ(test::fileBytes(path), expected);
}

// With no sample size, byte rate, block align and bits per sample are written as zero, while
// channels and frequency are kept. The RIFF size is 36 + 5 = 41, and the file is 44 + 5 = 49
// bytes, so no pad byte follows the odd-length data.
TEST(AudioWave, FormatWithoutSampleSizeWritesZeroRatesAndTheStoredBytes) {
    auto audio = makeAudio(AudioFormat::Unknown, 22050, 3, "abcde", 5);
    test::TempDir dir;
    const std::string path = dir / "unknown.wav";
    ASSERT_TRUE(audio->writeWaveFile(path.c_str()));
    const std::vector<uint8_t> file = test::fileBytes(path);
    ASSERT_EQ(file.size(), 49u);
    // Little-endian readers for the header. Offset 22 holds channels, 24 the sample rate, 28 the
    // byte rate, 32 the block align, 34 the bits per sample and 40 the data size.
    auto u16 = [&](size_t at) { return uint16_t(file[at] | file[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
    EXPECT_EQ(u32(4), 41u);
    EXPECT_EQ(u16(22), 3);
    EXPECT_EQ(u32(24), 22050u);
    EXPECT_EQ(u32(28), 0u);
    EXPECT_EQ(u16(32), 0);
    EXPECT_EQ(u16(34), 0);
    EXPECT_EQ(u32(40), 5u);
    EXPECT_EQ(std::memcmp(file.data() + 44, "abcde", 5), 0);
}

TEST(AudioWave, RefusesHeaderFieldsThatDoNotFitAndUnwritablePaths) {
    test::TempDir dir;
    const struct {
        AudioFormat format;
        int32_t frequency, channels;
    } cases[] = {
        // Block align 65535 x 4 exceeds 16 bits.
        {AudioFormat::Snorm32, 8000, 65535},
        // Byte rate 2 x 4 x 2^31 - 1 exceeds 32 bits.
        {AudioFormat::Snorm32, 0x7fffffff, 2},
    };
    // When a header field does not fit, the write is refused before any file is created at the
    // path.
    for (const auto& c : cases) {
        auto audio = makeAudio(c.format, c.frequency, c.channels, "abcdefgh", 8);
        const std::string path = dir / "bad.wav";
        EXPECT_FALSE(audio->writeWaveFile(path.c_str()));
        EXPECT_FALSE(pathExists(path.c_str()));
    }
    auto audio = makeAudio(AudioFormat::Snorm16, 8000, 1, "abcd", 4);
    // A null path, a path in a missing directory and a path naming a directory all fail.
    EXPECT_FALSE(audio->writeWaveFile(nullptr));
    EXPECT_FALSE(audio->writeWaveFile((dir / "missing/x.wav").c_str()));
    EXPECT_FALSE(audio->writeWaveFile(dir.path().c_str()));
}

}  // namespace
}  // namespace ms
