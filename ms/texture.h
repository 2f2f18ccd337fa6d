// A texture asset: a pixel grid of a given format, or the bytes of a whole encoded
// image file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "ms/asset.h"
#include "mu/aligned_vector.h"

namespace ms {

// Pixel format code. Bits 0-3 hold the channel count, bits 4-7 a component class that
// here only gives the size of one component (see bytesPerPixel). Other codes are carried
// unchanged.
enum class TextureFormat : int32_t {
    Unknown = 0,
    EncodedFile = 256,  // data is a whole image file; 0 bytes per pixel
};

// Channel count x bytes per component, both from the low byte of the code: component
// classes 1 and 4 take 2 bytes, 2 and 5 take 4, 3 takes 1, any other 0.
int bytesPerPixel(TextureFormat format);

class Texture : public Asset {
public:
    int32_t kind = 0;  // carried on the wire and in the checksum, not interpreted here
    TextureFormat format = TextureFormat::Unknown;
    int32_t width = 0;
    int32_t height = 0;
    // Pixel bytes (or the encoded file): owned 64-byte aligned storage, or a view into
    // the buffer of the mu::MemoryStream the texture was read from.
    mu::SharedAlignedVector<char> data;

    // A cleared texture from its pool, returned to it when the last reference goes.
    static std::shared_ptr<Texture> create();
    // The next asset of the stream, which must be a texture (else the factory's error).
    static std::shared_ptr<Texture> create(std::istream& is);

    AssetType getType() const override;
    // Asset part, then kind, format, width, height and data as a byte array.
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    void clear() override;
    // The last 8 data bytes as a little-endian uint64 (0 below 8 bytes).
    uint64_t hash() const override;
    // kind + format + width + height (as unsigned 32-bit values) + mu::ChecksumBytes of
    // data, wrapping.
    uint64_t checksum() const override;

    // data = the file's bytes, name = the path's file-name part, format = EncodedFile;
    // id, kind and size kept. False for a null path, a missing or unreadable file or one
    // over 4 GiB - 1 bytes; only data may then have changed (emptied by a failed read).
    bool loadFromFile(const char* path);
    // Writes data as the whole file; false for a null path or a failed write.
    bool saveToFile(const char* path) const;

    // Byte size of width x height pixels of the format, computed in 64 bits; -1 for a
    // negative width or height or a size over 4 GiB - 1 (more than the wire carries).
    int64_t pixelBytes() const;
    // data = exactly pixelBytes() bytes copied from src (none for a format without a
    // pixel size). False, with data unchanged, when pixelBytes() is -1 or src is null
    // while bytes are due.
    bool setPixels(const void* src);
    // Copies all data bytes to dst; nothing for a null dst.
    void copyPixels(void* dst) const;
};

}  // namespace ms
