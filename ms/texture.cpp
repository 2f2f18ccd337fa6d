/*
 * Implements the texture asset: its wire form, clearing, hashing, loading and saving whole files,
 * and sizing pixel grids. bytesPerPixel turns the format code into a pixel size, pixelBytes
 * multiplies it by width and height in 64 bits, and setPixels copies exactly that many bytes into
 * data.
 */
#include "ms/texture.h"

#include <cstring>

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"

namespace ms {

// Example: code 0x34 has 4 channels of component class 3, so 4 x 1 = 4 bytes. EncodedFile (256)
// has 0 in its low byte, so it gives 0 bytes.
int bytesPerPixel(TextureFormat format) {
    const uint32_t code = static_cast<uint32_t>(format);
    const int channels = static_cast<int>(code & 0x0f);
    int component = 0;
    switch ((code >> 4) & 0x0f) {
        case 3:
            component = 1;
            break;
        case 1:
        case 4:
            component = 2;
            break;
        case 2:
        case 5:
            component = 4;
            break;
        default:
            break;
    }
    return channels * component;
}

std::shared_ptr<Texture> Texture::create() {
    return createPooled<Texture>();
}

std::shared_ptr<Texture> Texture::create(std::istream& is) {
    return createAs<Texture>(is);
}

AssetType Texture::getType() const {
    return AssetType::Texture;
}

void Texture::serialize(std::ostream& os) const {
    Asset::serialize(os);
    writeValue(os, kind);
    writeValue(os, format);
    writeValue(os, width);
    writeValue(os, height);
    writeArray(os, data);
}

void Texture::deserialize(std::istream& is) {
    Asset::deserialize(is);
    readValue(is, kind);
    readValue(is, format);
    readValue(is, width);
    readValue(is, height);
    readArray(is, data);
}

void Texture::clear() {
    Asset::clear();
    kind = 0;
    format = TextureFormat::Unknown;
    width = 0;
    height = 0;
    releasePayload(data);
}

uint64_t Texture::hash() const {
    return tailHash(data);
}

uint64_t Texture::checksum() const {
    // The first term is widened to uint64, so the other fields add in 64 bits, and the total wraps
    // rather than overflowing.
    return uint64_t(uint32_t(kind)) + uint32_t(format) + uint32_t(width) + uint32_t(height) +
           mu::ChecksumBytes(data.data(), data.size());
}

bool Texture::loadFromFile(const char* path) {
    if (!loadPayload(path, data))
        return false;
    // The format becomes EncodedFile only after the read has succeeded.
    format = TextureFormat::EncodedFile;
    return true;
}

bool Texture::saveToFile(const char* path) const {
    return savePayload(path, data);
}

int64_t Texture::pixelBytes() const {
    if (width < 0 || height < 0)
        return -1;
    // Each factor is below 2^31 and the pixel size below 64, so nothing overflows.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    const uint64_t size = uint64_t(bytesPerPixel(format));
    // A zero pixel size skips the limit check, which also keeps it from dividing by zero. Example:
    // 65536 x 65536 pixels at 4 bytes is 2^34 bytes, over the limit, so the result is -1.
    if (size != 0 && pixels > kMaxWireBytes / size)
        return -1;
    return int64_t(pixels * size);
}

bool Texture::setPixels(const void* src) {
    const int64_t size = pixelBytes();
    // When zero bytes are due, a null src is accepted and data becomes empty.
    if (size < 0 || (size > 0 && !src))
        return false;
    data.assign(static_cast<const char*>(src), size_t(size));
    return true;
}

void Texture::copyPixels(void* dst) const {
    if (dst && !data.empty())
        std::memcpy(dst, data.data(), data.size());
}

}  // namespace ms
