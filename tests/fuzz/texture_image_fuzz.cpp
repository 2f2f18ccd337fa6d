// Fuzz target: a host image as texture export takes it (sizes, channel count, pixel type
// and a pixel buffer of the input's length), checked, converted and encoded as PNG.
// Input: width, height, channels, pixel type as little-endian int32, then the pixels.
// With no host bound nothing is written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz.h"
#include "vectorworks/texture_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16)
        return 0;
    int32_t fields[4];
    std::memcpy(fields, data, sizeof fields);
    vectorworks::TextureImage image{fields[0], fields[1], fields[2],
                                    fields[3], data + 16, size - 16};
    vectorworks::textureImageByteSize(image);
    vectorworks::writeImageAsPng(u"/nonexistent/fuzz.png", image);
    return 0;
}

namespace {

// The four fields, then the pixel values as bytes or as floats.
template <class T>
std::string imageInput(int32_t width, int32_t height, int32_t channels, int32_t type,
                       const std::vector<T>& values) {
    const int32_t fields[4] = {width, height, channels, type};
    std::string bytes(reinterpret_cast<const char*>(fields), sizeof fields);
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    return bytes;
}

std::vector<uint8_t> pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t((7 * i + 3) % 256);
    return bytes;
}

}  // namespace

std::vector<fuzz::Seed> FuzzSeeds() {
    const std::vector<float> floats = {0,    0.25f, 0.5f, 1,    1.5f, -1, NAN, 0.75f,
                                       0.1f, 0.2f,  0.3f, 0.4f, 0.9f, 1,  0,   0.5f};
    return {
        {"rgba_2x2.bin", imageInput(2, 2, 4, 0, pattern(16))},
        {"rgb_3x2.bin", imageInput(3, 2, 3, 0, pattern(18))},
        {"grey_5x3.bin", imageInput(5, 3, 1, 0, pattern(15))},
        {"float_rgba_2x2.bin", imageInput(2, 2, 4, 1, floats)},
        {"short_buffer.bin", imageInput(4, 4, 3, 0, std::vector<uint8_t>(47))},
    };
}
