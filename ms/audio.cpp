/*
 * Holds an audio asset: a sample format, a frequency, a channel count and a byte buffer of
 * interleaved samples, or the raw bytes of an encoded file. The wire form is the base asset's
 * fields followed by format, frequency, channels and data, and the checksum covers those same
 * fields. Sample queries derive their counts from the buffer size and the format's bytes per
 * sample. Conversion to float and writing a PCM WAVE file run the conversion kernels through
 * forEachSlice so that counts above 32 bits are handled.
 */
#include "ms/audio.h"

#include <Poco/FileStream.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"
#include "mu/kernels/decode.h"
#include "mu/kernels/encode.h"

namespace ms {

namespace {

// The conversion kernels take 32-bit counts: longer runs go in slices of this many.
constexpr size_t kKernelSlice = size_t(1) << 30;

// Runs convert(first, count) over [0, n) in slices the kernels accept.
template <class Convert>
void forEachSlice(uint64_t n, Convert&& convert) {
    // For n = 2^30 + 5 this calls convert(0, 2^30) and then convert(2^30, 5); for n = 0 it does
    // not call convert at all.
    for (uint64_t first = 0; first < n; first += kKernelSlice)
        convert(size_t(first), size_t(std::min<uint64_t>(kKernelSlice, n - first)));
}

// The fixed 44-byte header of a PCM WAVE file, laid out as on disk.
struct WaveHeader {
    char riff[4] = {'R', 'I', 'F', 'F'};
    uint32_t riff_size = 0;  // data size + 36
    char wave[4] = {'W', 'A', 'V', 'E'};
    char fmt[4] = {'f', 'm', 't', ' '};
    uint32_t fmt_size = 16;
    uint16_t pcm = 1;  // integer PCM, also for float samples converted to 16 bits
    uint16_t channels = 0;
    uint32_t frequency = 0;
    uint32_t byte_rate = 0;    // channels x bytes per sample x frequency
    uint16_t block_align = 0;  // channels x bytes per sample
    uint16_t bits_per_sample = 0;
    char data[4] = {'d', 'a', 't', 'a'};
    uint32_t data_size = 0;
};
// The header goes to disk as raw bytes, so it must have no padding between or after its fields.
static_assert(sizeof(WaveHeader) == 44);

}  // namespace

// Yields 0 for Unknown, EncodedFile and any other format, which makes sampleCount 0 and so makes
// toFloatSamples fail.
int bytesPerSample(AudioFormat format) {
    switch (format) {
        case AudioFormat::Unorm8:
            return 1;
        case AudioFormat::Snorm16:
            return 2;
        case AudioFormat::Snorm24:
            return 3;
        case AudioFormat::Snorm32:
        case AudioFormat::Float32:
            return 4;
        default:
            return 0;
    }
}

std::shared_ptr<Audio> Audio::create() {
    return createPooled<Audio>();
}

std::shared_ptr<Audio> Audio::create(std::istream& is) {
    return createAs<Audio>(is);
}

AssetType Audio::getType() const {
    return AssetType::Audio;
}

// The field order here must match deserialize exactly, or every field read after the first
// mismatch is wrong.
void Audio::serialize(std::ostream& os) const {
    Asset::serialize(os);
    writeValue(os, format);
    writeValue(os, frequency);
    writeValue(os, channels);
    writeArray(os, data);
}

void Audio::deserialize(std::istream& is) {
    Asset::deserialize(is);
    readValue(is, format);
    readValue(is, frequency);
    readValue(is, channels);
    readArray(is, data);
}

void Audio::clear() {
    Asset::clear();
    format = AudioFormat::Unknown;
    frequency = 0;
    channels = 0;
    releasePayload(data);
}

uint64_t Audio::hash() const {
    return tailHash(data);
}

// The additions wrap modulo 2^64. Because the fields are summed, swapping the frequency and
// channels values gives the same checksum.
uint64_t Audio::checksum() const {
    return uint64_t(uint32_t(format)) + uint32_t(frequency) + uint32_t(channels) +
           mu::ChecksumBytes(data.data(), data.size());
}

bool Audio::loadFromFile(const char* path) {
    if (!loadPayload(path, data))
        return false;
    // Once the format is EncodedFile, writeWaveFile refuses this asset and sampleCount reports 0.
    format = AudioFormat::EncodedFile;
    return true;
}

bool Audio::saveToFile(const char* path) const {
    return savePayload(path, data);
}

// n counts samples per channel. For example, Snorm16 with 2 channels and n = 1000 resizes data to
// 4000 bytes. With a format of 0 bytes per sample, the buffer becomes empty.
void* Audio::allocateSamples(int n) {
    if (n < 0 || channels < 0)
        return nullptr;
    // At most 4 x (2^31 - 1)^2: fits in 64 bits.
    const uint64_t size = uint64_t(bytesPerSample(format)) * uint64_t(channels) * uint64_t(n);
    if (size > kMaxWireBytes)
        return nullptr;
    data.resize(size_t(size));
    return data.data();
}

// Counts samples across all channels: 4000 bytes of Snorm16 give 2000.
uint64_t Audio::sampleCount() const {
    const int size = bytesPerSample(format);
    return size == 0 ? 0 : data.size() / size;
}

// For example, 2000 samples at 2 channels and 1000 Hz last 2000 / 2000 = 1 second. A rate of zero
// or below returns 0 rather than dividing.
double Audio::durationSeconds() const {
    const int64_t rate = int64_t(channels) * int64_t(frequency);
    if (rate <= 0)
        return 0.0;
    return double(sampleCount()) / double(rate);
}

// dst must have room for sampleCount() floats. The result is false when there are no samples, when
// dst is null, or when the format has no conversion.
bool Audio::toFloatSamples(float* dst) const {
    const uint64_t n = sampleCount();
    if (n == 0 || !dst)
        return false;
    const char* src = data.data();
    switch (format) {
        case AudioFormat::Unorm8:
            forEachSlice(n, [&](size_t first, size_t count) {
                mu::ConvertUnorm8nToFloat(dst + first,
                                          reinterpret_cast<const uint8_t*>(src) + first, count);
            });
            break;
        case AudioFormat::Snorm16:
            forEachSlice(n, [&](size_t first, size_t count) {
                mu::ConvertSnorm16ToFloat(dst + first,
                                          reinterpret_cast<const int16_t*>(src) + first, count);
            });
            break;
        case AudioFormat::Snorm24:
            forEachSlice(n, [&](size_t first, size_t count) {
                // 24-bit samples are packed in 3 bytes each, so slice `first` starts at byte
                // offset 3 × first.
                mu::ConvertSnorm24ToFloat(dst + first,
                                          reinterpret_cast<const uint8_t*>(src) + 3 * first, count);
            });
            break;
        case AudioFormat::Snorm32:
            forEachSlice(n, [&](size_t first, size_t count) {
                mu::ConvertSnorm32ToFloat(dst + first,
                                          reinterpret_cast<const int32_t*>(src) + first, count);
            });
            break;
        case AudioFormat::Float32:
            // Float32 data needs no conversion, so its bytes are copied as they are.
            std::memcpy(dst, src, n * sizeof(float));
            break;
        default:
            return false;
    }
    return true;
}

bool Audio::writeWaveFile(const char* path) const {
    if (!path || format == AudioFormat::EncodedFile)
        return false;

    // Float samples are written as 16-bit integers.
    const bool convert = format == AudioFormat::Float32;
    // For Float32 stereo at 48000 Hz: sample_size is 2, block_align is 4, byte_rate is 192000 and
    // bits_per_sample is 16.
    const uint64_t sample_size = convert ? 2 : uint64_t(bytesPerSample(format));
    const uint64_t data_size = convert ? sampleCount() * 2 : data.size();

    WaveHeader header;
    header.channels = uint16_t(channels);
    header.frequency = uint32_t(frequency);
    // Every field is computed in 64 bits and must fit its width on disk.
    const uint64_t block_align = header.channels * sample_size;
    const uint64_t byte_rate = block_align * header.frequency;
    // Rejects a file whose header fields would not fit their on-disk widths, instead of writing
    // truncated values.
    if (data_size + 36 > UINT32_MAX || byte_rate > UINT32_MAX || block_align > UINT16_MAX)
        return false;
    header.riff_size = uint32_t(data_size + 36);
    header.byte_rate = uint32_t(byte_rate);
    header.block_align = uint16_t(block_align);
    header.bits_per_sample = uint16_t(sample_size * 8);
    header.data_size = uint32_t(data_size);

    try {
        mu::AlignedVector<int16_t> converted;
        const char* samples = data.data();
        if (convert) {
            const uint64_t n = sampleCount();
            converted.resize_discard(size_t(n));
            const float* src = reinterpret_cast<const float*>(data.data());
            forEachSlice(n, [&](size_t first, size_t count) {
                mu::ConvertFloatToSnorm16(converted.data() + first, src + first, count);
            });
            samples = reinterpret_cast<const char*>(converted.data());
        }
        Poco::FileOutputStream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(&header), sizeof(header));
        // An empty buffer produces a header-only file with a data_size of 0.
        if (data_size != 0)
            file.write(samples, std::streamsize(data_size));
        file.close();
        // good() reports whether the writes and the close both succeeded.
        return file.good();
    } catch (const std::exception&) {
        // The file cannot be opened, or the conversion buffer cannot be allocated.
        return false;
    }
}

}  // namespace ms
