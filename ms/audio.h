// An audio asset: interleaved samples of a given format, or the bytes of a whole
// encoded audio file; it can decode its samples to floats and export them as a WAVE
// file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "ms/asset.h"
#include "mu/aligned_vector.h"

namespace ms {

enum class AudioFormat : int32_t {
    Unknown = 0,
    Unorm8 = 1,         // unsigned 8-bit
    Snorm16 = 2,        // signed 16-bit little-endian
    Snorm24 = 3,        // signed 24-bit little-endian
    Snorm32 = 4,        // signed 32-bit little-endian
    Float32 = 5,        // 32-bit float
    EncodedFile = 100,  // data is a whole audio file
};

// Bytes of one sample: 1, 2, 3, 4 and 4 for Unorm8 to Float32; 0 for Unknown,
// EncodedFile and values of no format ("a format without a sample size").
int bytesPerSample(AudioFormat format);

class Audio : public Asset {
public:
    AudioFormat format = AudioFormat::Unknown;
    int32_t frequency = 0;  // samples per second per channel
    int32_t channels = 0;
    // Interleaved sample bytes (or the encoded file): owned 64-byte aligned storage, or a
    // view into the buffer of the mu::MemoryStream the audio was read from.
    mu::SharedAlignedVector<char> data;

    // A cleared audio asset from its pool, returned to it when the last reference goes.
    static std::shared_ptr<Audio> create();
    // The next asset of the stream, which must be an audio asset (else the factory's error).
    static std::shared_ptr<Audio> create(std::istream& is);

    AssetType getType() const override;
    // Asset part, then format, frequency, channels and data as a byte array.
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    void clear() override;
    // The last 8 data bytes as a little-endian uint64 (0 below 8 bytes).
    uint64_t hash() const override;
    // format + frequency + channels (as unsigned 32-bit values) + mu::ChecksumBytes of
    // data, wrapping.
    uint64_t checksum() const override;

    // data = the file's bytes, name = the path's file-name part, format = EncodedFile;
    // id, frequency and channels kept. False for a null path, a missing or unreadable file
    // or one over 4 GiB - 1 bytes; only data may then have changed (emptied by a failed
    // read).
    bool loadFromFile(const char* path);
    // Writes data as the whole file; false for a null path or a failed write.
    bool saveToFile(const char* path) const;

    // Resizes data to bytes per sample x channels x n bytes (computed in 64 bits), keeping
    // the bytes below the new size, and returns owned, writable storage (borrowed bytes
    // are copied first). A format without a sample size empties data. Null, with data
    // unchanged, for a negative count or channel count or a size over 4 GiB - 1.
    void* allocateSamples(int n);
    // Data bytes / bytes per sample (single values over all channels); 0 for a format
    // without a sample size.
    uint64_t sampleCount() const;
    // sampleCount / (channels x frequency); 0 for a format without a sample size and when
    // channels x frequency is not positive.
    double durationSeconds() const;
    // Decodes the sampleCount() samples into dst as floats in [-1, 1] (Float32 samples are
    // copied as they are). False, writing nothing, when there are no samples or dst is
    // null.
    bool toFloatSamples(float* dst) const;
    // Writes the samples as a RIFF/WAVE file of integer PCM; Float32 samples become 16-bit.
    // False for a null path, an EncodedFile, header fields that do not fit their widths
    // (data over 4 GiB - 37 bytes, byte rate over 2^32 - 1, block align over 65535), a
    // file that cannot be opened, or a failed write.
    bool writeWaveFile(const char* path) const;
};

}  // namespace ms
