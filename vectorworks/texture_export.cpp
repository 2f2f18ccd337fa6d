#include "vectorworks/texture_export.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "vectorworks/asset_file.h"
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

// The PNG encoding of 8-bit pixels; empty when the arguments are not valid or the encoder
// fails.
std::vector<uint8_t> encodePng(int32_t width, int32_t height, int32_t channels,
                               const uint8_t* pixels, int32_t rowBytes) {
    if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4 || rowBytes <= 0)
        return {};
    int length = 0;
    std::unique_ptr<unsigned char, StbFree> png(
        stbi_write_png_to_mem(pixels, rowBytes, width, height, channels, &length));
    if (!png || length <= 0)
        return {};
    return std::vector<uint8_t>(png.get(), png.get() + length);
}

// The PNG encoding of a decoded image (four-byte values converted to 8 bits first); empty
// when the image is not valid.
std::vector<uint8_t> encodeImageAsPng(const TextureImage& image) {
    const size_t size = textureImageByteSize(image);
    if (size == 0 || !image.pixels || image.byteCount < size || image.channels > 4)
        return {};
    const int32_t rowBytes = image.channels * image.width;
    if (rowBytes / image.channels != image.width)  // the row length overflows int32
        return {};
    if (image.pixelType == 0)
        return encodePng(image.width, image.height, image.channels, image.pixels, rowBytes);
    // Four bytes per value: encoding them as bytes would write a quarter of the image
    // as noise, so each value becomes one byte first.
    std::vector<uint8_t> bytes(size / 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = floatTo8Bit(image.pixels + 4 * i);
    return encodePng(image.width, image.height, image.channels, bytes.data(), rowBytes);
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
    return writeHostImage(path, encodePng(width, height, channels, pixels, rowBytes));
}

bool writeImageAsPng(const std::u16string& path, const TextureImage& image) {
    return writeHostImage(path, encodeImageAsPng(image));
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
        std::vector<uint8_t> encoded;
        if (slot.empty() && map < kTextureImageCount)
            encoded = encodeImageAsPng(images[map]);
        // A map with nothing to write claims no staging file.
        const std::vector<uint8_t>& bytes = slot.empty() ? encoded : slot;
        if (bytes.empty())
            continue;
        // Written as a call of the running link: a stopped link's call leaves no file.
        const bool written = writeAssetFile(
            path, [&](const std::u16string& staging) { return writeHostImage(staging, bytes); });
        if (written)
            paths[map] = path;
    }
    return paths;
}

namespace {

// 2^-23, the float epsilon.
constexpr double kEpsilon = 1.1920929e-7;

size_t pixelCount(const Qz::ImageBuffer& image) {
    return size_t(image.width) * size_t(image.height);
}

// An 8-bit image of positive sizes whose buffer holds every pixel.
bool isWhole8Bit(const Qz::ImageBuffer& image) {
    return image.pixelType == 0 && image.width > 0 && image.height > 0 && image.channels > 0 &&
           image.pixels.size() / size_t(image.channels) / size_t(image.height) >=
               size_t(image.width);
}

// An alpha image that has a byte for each of count pixels.
bool alphaCovers(const Qz::ImageBuffer& alpha, size_t count) {
    return isWhole8Bit(alpha) && pixelCount(alpha) >= count;
}

// An alpha image with sizes but no pixels: a 4-channel source keeps its fourth channel,
// every value of it opaque. Nothing is read from it, so its sizes need not cover the source.
bool isOpaqueAlpha(const Qz::ImageBuffer& alpha) {
    return alpha.width > 0 && alpha.height > 0 && alpha.channels > 0 && alpha.pixels.empty();
}

// A 3- or 4-channel image of four-byte values (floats, 0 to 1) whose buffer holds every
// value.
bool isWholeFloatColour(const Qz::ImageBuffer& image) {
    return image.pixelType == 1 && (image.channels == 3 || image.channels == 4) &&
           image.width > 0 && image.height > 0 &&
           image.pixels.size() / 4 / size_t(image.channels) / size_t(image.height) >=
               size_t(image.width);
}

// buildRgbaImage for four-byte values: the copies of the byte path made value by value
// (the byte helpers would cut every float apart). With an alpha image the output has
// four channels, the fourth the alpha byte / 255 (1 for an opaque alpha image); without
// one, the first three values.
void buildFloatImage(const Qz::MaterialRecord& record, Qz::ImageBuffer& output,
                     const Qz::ImageBuffer& source, const Qz::ImageBuffer& alpha, bool tint) {
    const size_t count = pixelCount(source);
    const size_t in = size_t(source.channels);
    const bool withAlpha =
        alphaCovers(alpha, count) &&
        (in == 4 || alpha.channels == 1 || alpha.channels == 3 || alpha.channels == 4);
    const bool opaque = in == 4 && isOpaqueAlpha(alpha);
    const size_t out = withAlpha || opaque ? 4 : 3;
    const bool tinted = tint && needsTint(record);
    std::vector<float> values(count * out);
    for (size_t k = 0; k < count; ++k) {
        float* pixel = &values[k * out];
        std::memcpy(pixel, &source.pixels[4 * k * in], 3 * sizeof(float));
        if (withAlpha)
            pixel[3] = float(alpha.pixels[k * size_t(alpha.channels)]) / 255.0f;
        else if (opaque)
            pixel[3] = 1;
        for (size_t i = 0; tinted && i < 3; ++i)
            pixel[i] = float(double(pixel[i]) * record.color[i]);
    }
    output.width = source.width;
    output.height = source.height;
    output.channels = int32_t(out);
    output.pixelType = 1;
    output.pixels.resize(values.size() * sizeof(float));
    std::memcpy(output.pixels.data(), values.data(), output.pixels.size());
}

}  // namespace

bool needsTint(const Qz::MaterialRecord& record) {
    bool aboveZero = false, belowOne = false;
    for (size_t i = 0; i < 3; ++i) {
        aboveZero = aboveZero || record.color[i] > kEpsilon;
        belowOne = belowOne || std::fabs(record.color[i] - 1) > kEpsilon;
    }
    return aboveZero && belowOne;
}

void tintImage(const Qz::MaterialRecord& record, Qz::ImageBuffer& image) {
    if (!needsTint(record) || (image.channels != 3 && image.channels != 4) || !isWhole8Bit(image))
        return;
    const size_t channels = size_t(image.channels);
    for (size_t at = 0, end = pixelCount(image) * channels; at < end; at += channels)
        for (size_t i = 0; i < 3; ++i)
            image.pixels[at + i] = uint8_t(double(image.pixels[at + i]) * record.color[i]);
}

void fillAlpha(Qz::ImageBuffer& output, const Qz::ImageBuffer& alpha) {
    if (output.channels != 4 || !isWhole8Bit(output))
        return;
    const size_t count = pixelCount(output);
    const bool valid = alphaCovers(alpha, count);
    for (size_t k = 0; k < count; ++k)
        output.pixels[4 * k + 3] = valid ? alpha.pixels[k * size_t(alpha.channels)] : 255;
}

void mergeAlpha(Qz::ImageBuffer& output, const Qz::ImageBuffer& source,
                const Qz::ImageBuffer& alpha) {
    const size_t count = pixelCount(source);
    if (source.channels != 3 || !isWhole8Bit(source) || !alphaCovers(alpha, count))
        return;
    output.width = source.width;
    output.height = source.height;
    output.channels = 4;
    output.pixelType = 0;
    output.pixels.resize(4 * count);
    for (size_t k = 0; k < count; ++k) {
        std::memcpy(&output.pixels[4 * k], &source.pixels[3 * k], 3);
        output.pixels[4 * k + 3] = alpha.pixels[k * size_t(alpha.channels)];
    }
}

void rgbaToRgb(Qz::ImageBuffer& output, const Qz::ImageBuffer& source) {
    if (source.channels != 4 || !isWhole8Bit(source))
        return;
    const size_t count = pixelCount(source);
    output.width = source.width;
    output.height = source.height;
    output.channels = 3;
    output.pixelType = 0;
    output.pixels.resize(3 * count);
    for (size_t k = 0; k < count; ++k) std::memcpy(&output.pixels[3 * k], &source.pixels[4 * k], 3);
}

void swapRedBlue(Qz::ImageBuffer& image) {
    if (image.channels != 4 || !isWhole8Bit(image))
        return;
    for (size_t k = 0, count = pixelCount(image); k < count; ++k)
        std::swap(image.pixels[4 * k], image.pixels[4 * k + 2]);
}

bool buildRgbaImage(const Qz::MaterialRecord& record, Qz::ImageBuffer& output,
                    const Qz::ImageBuffer& source, const Qz::ImageBuffer& alpha, bool tint) {
    output = Qz::ImageBuffer{};
    if (source.pixels.empty())
        return false;
    if (source.pixelType != 0 && source.pixelType != 1)
        return false;
    if (source.width <= 0 && source.height <= 0)
        return false;
    // The refusals, in the order of the steps that meet them: the channel count, the
    // byte size, then the buffer the copy reads.
    if (source.pixelType != 0 && source.channels > 0 && source.channels != 3 &&
        source.channels != 4)
        throw std::string("Error: the number of bytes should be one");
    if (source.width <= 0 || source.height <= 0 || source.channels <= 0)
        throw std::string("Error: Zero image size");
    if (source.pixelType != 0) {
        if (!isWholeFloatColour(source))
            throw std::string("Error: the pixels do not fill the image");
        buildFloatImage(record, output, source, alpha, tint);
        return true;
    }
    if (!isWhole8Bit(source))
        throw std::string("Error: the pixels do not fill the image");
    const size_t count = pixelCount(source);
    switch (source.channels) {
        case 4:
            // fillAlpha writes 255 for an opaque alpha image.
            if (alphaCovers(alpha, count) || isOpaqueAlpha(alpha)) {
                output = source;
                output.pixels.resize(4 * count);
                fillAlpha(output, alpha);
            } else {
                rgbaToRgb(output, source);
            }
            break;
        case 3:
            if (alphaCovers(alpha, count) &&
                (alpha.channels == 1 || alpha.channels == 3 || alpha.channels == 4)) {
                mergeAlpha(output, source, alpha);
            } else {
                output = source;
                output.pixels.resize(3 * count);
            }
            break;
        case 1:
            output = source;
            output.pixels.resize(count);
            break;
        default:
            output = source;
            output.pixels.clear();
            return false;
    }
    if (tint)
        tintImage(record, output);
    return true;
}

std::array<uint32_t, 2> pickTextureSize(const platform::vgs::MaterialModifyEvent& event) {
    const platform::vgs::Image* images[] = {&event.diffuse, &event.mask, &event.reflection,
                                            &event.bump};
    const platform::vgs::Image* largest = nullptr;
    int64_t largestArea = 0;
    for (const platform::vgs::Image* image : images) {
        const int64_t area = int64_t(image->width) * int64_t(image->height);
        if (area > largestArea) {
            largest = image;
            largestArea = area;
        }
    }
    if (!largest)
        return {0, 0};
    return {nextPowerOfTwo(largest->width), nextPowerOfTwo(largest->height)};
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
