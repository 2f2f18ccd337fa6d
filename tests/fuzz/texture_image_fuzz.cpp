// Fuzz target: a host image as texture export takes it (sizes, channel count, pixel type
// and a pixel buffer of the input's length), checked, converted and encoded as PNG.
// Input: width, height, channels, pixel type as little-endian int32, then the pixels.
// With no host bound nothing is written.
#include <cstddef>
#include <cstdint>
#include <cstring>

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
