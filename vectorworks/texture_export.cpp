#include "vectorworks/texture_export.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "vectorworks/host_sdk.h"
#include "vectorworks/settings_file.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace vectorworks {

const std::array<const char16_t*, kTextureMapCount> kTextureMapSuffixes = {
    u"_diffuse.png",   u"_mask.png",     u"_bump.png",         u"_reflection.png",
    u"_roughness.png", u"_metallic.png", u"_displacement.png", u"_emissive.png"};

namespace {

// The texture slot each map is written from.
constexpr std::array<size_t, kTextureMapCount> kSlotOfMap = {0, 6, 4, 1, 2, 3, 5, 7};

struct StbFree {
    void operator()(unsigned char* p) const { STBIW_FREE(p); }
};

uint8_t floatTo8Bit(const uint8_t* value) {
    float v;
    std::memcpy(&v, value, sizeof v);
    if (!(v > 0))  // NaN too
        return 0;
    if (v >= 1)
        return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

}  // namespace

size_t textureImageByteSize(const TextureImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.channels <= 0)
        return 0;
    if (image.pixelType != 0 && image.pixelType != 1)
        return 0;
    const uint64_t bytesPerValue = image.pixelType == 0 ? 1 : 4;
    // Each factor is below 2^31 and the value size at most 4: no overflow in 64 bits
    // before the last multiplication, which is checked.
    const uint64_t values = uint64_t(image.width) * uint64_t(image.height);
    const uint64_t perPixel = uint64_t(image.channels) * bytesPerValue;
    if (values > std::numeric_limits<size_t>::max() / perPixel)
        return 0;
    return size_t(values * perPixel);
}

bool writeHostImage(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return false;
    auto writer = host_sdk::query<platform::host::FileWriter>(platform::host::kFileWriterId);
    return writer && writer->write(path, bytes);
}

bool writePngTexture(const std::u16string& path, int32_t width, int32_t height, int32_t channels,
                     const uint8_t* pixels, int32_t rowBytes) {
    if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4 || rowBytes <= 0)
        return false;
    int length = 0;
    std::unique_ptr<unsigned char, StbFree> png(
        stbi_write_png_to_mem(pixels, rowBytes, width, height, channels, &length));
    if (!png || length <= 0)
        return false;
    return writeHostImage(path, std::vector<uint8_t>(png.get(), png.get() + length));
}

bool writeImageAsPng(const std::u16string& path, const TextureImage& image) {
    const size_t size = textureImageByteSize(image);
    if (size == 0 || !image.pixels || image.byteCount < size || image.channels > 4)
        return false;
    const int32_t rowBytes = image.channels * image.width;
    if (image.pixelType == 0) {
        if (rowBytes / image.channels != image.width)  // the row length overflows int32
            return false;
        return writePngTexture(path, image.width, image.height, image.channels, image.pixels,
                               rowBytes);
    }
    // Four bytes per value: encoding them as bytes would write a quarter of the image
    // as noise, so each value becomes one byte first.
    std::vector<uint8_t> bytes(size / 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = floatTo8Bit(image.pixels + 4 * i);
    if (rowBytes / image.channels != image.width)
        return false;
    return writePngTexture(path, image.width, image.height, image.channels, bytes.data(), rowBytes);
}

TextureMapPaths exportTextureMaps(const TextureImages& images, const TextureSlotFiles& slots,
                                  const std::u16string& name) {
    TextureMapPaths paths;
    if (name.find_first_of(u"/\\") != std::u16string::npos ||
        name.find(u'\0') != std::u16string::npos)
        return paths;
    std::u16string folder;
    if (!ensureAssetFolder(folder))
        return paths;
    const std::u16string prefix = folder + u"/" + name;
    for (size_t map = 0; map < kTextureMapCount; ++map) {
        const std::u16string path = prefix + kTextureMapSuffixes[map];
        const std::vector<uint8_t>& slot = slots[kSlotOfMap[map]];
        bool written = false;
        if (!slot.empty())
            written = writeHostImage(path, slot);
        else if (map < kTextureImageCount)
            written = writeImageAsPng(path, images[map]);
        if (written)
            paths[map] = path;
    }
    return paths;
}

uint32_t nextPowerOfTwo(int64_t length) {
    if (length < 2)
        return 2;
    if (length > (int64_t{1} << 19))
        return 0;
    uint32_t power = 2;
    while (power < length) power <<= 1;
    return power;
}

}  // namespace vectorworks
