// Texture export: the texture maps of a renderer material written as image files into
// the active document's asset folder, whose paths the renderer material then names.
//
// A map comes either from an encoded image file the host delivered for a texture slot,
// written unchanged, or from a decoded host image, encoded as PNG in memory with
// stb_image_write. Files are written through the host's file-writing interface.
//
// A path is handed back only for a file that was written: a renderer material never
// names a file that is not there. Used on the graphics thread. Nothing here throws but
// buildRgbaImage, which the material path does not call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics_events.h"
#include "vectorworks/material_record.h"

namespace vectorworks {

// A decoded image held by the caller. Pixel type 0: one byte per channel value; 1: one
// 32-bit float per channel value, 0 to 1 (converted to 8 bits before encoding). Rows
// are packed, top row first; byteCount is the size of the pixel buffer.
struct TextureImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t pixelType = 0;
    const uint8_t* pixels = nullptr;
    size_t byteCount = 0;
};

// The decoded images a material may carry, in this order.
enum TextureImageKind : size_t {
    kImageDiffuse = 0,
    kImageMask = 1,
    kImageBump = 2,
    kImageReflection = 3,
    kTextureImageCount = 4,
};
using TextureImages = std::array<TextureImage, kTextureImageCount>;

// Encoded image files by texture slot: 0 diffuse, 1 reflection, 2 roughness,
// 3 metallic, 4 bump, 5 displacement, 6 opacity, 7 emissive.
using TextureSlotFiles = std::array<std::vector<uint8_t>, 8>;

// The exported maps, in this order; a path is empty when its map was not written.
enum TextureMap : size_t {
    kMapDiffuse = 0,
    kMapMask = 1,
    kMapBump = 2,
    kMapReflection = 3,
    kMapRoughness = 4,
    kMapMetallic = 5,
    kMapDisplacement = 6,
    kMapEmissive = 7,
    kTextureMapCount = 8,
};
using TextureMapPaths = std::array<std::u16string, kTextureMapCount>;

// The file-name suffix of each map ("_diffuse.png", "_mask.png", ...).
extern const std::array<const char16_t*, kTextureMapCount> kTextureMapSuffixes;

// Writes the maps of one material into the asset folder (created when missing) as
// <folder>/<name><suffix>:
//   diffuse, mask, bump, reflection: the slot file (slots 0, 6, 4, 1) when the host
//     delivered one, else the decoded image as PNG when it has pixels;
//   roughness, metallic, displacement, emissive: the slot file (slots 2, 3, 5, 7) only.
// A slot file is written unchanged under the ".png" name, whatever format it holds.
// All paths stay empty when there is no asset folder, or when the name holds a path
// separator or NUL (a host material name must not lead outside the folder). Each file is
// written through writeAssetFile: a listener call of a stopped link writes none, and a
// map whose file does not stand at its path has none.
TextureMapPaths exportTextureMaps(const TextureImages& images, const TextureSlotFiles& slots,
                                  const std::u16string& name);

// Encodes 8-bit pixels (rowBytes bytes from one row to the next, 1 to 4 channels) as
// PNG and writes the file. False when pixels is null, the sizes are not positive, the
// encoder fails or the file is not written.
bool writePngTexture(const std::u16string& path, int32_t width, int32_t height, int32_t channels,
                     const uint8_t* pixels, int32_t rowBytes);
// Encodes a decoded image as PNG and writes it; four-byte values are converted to
// 8 bits first. False, with nothing written, for an image whose sizes, channel count
// (1 to 4) or pixel type are not valid or whose buffer is shorter than they say.
bool writeImageAsPng(const std::u16string& path, const TextureImage& image);
// Writes the bytes to the file through the host. False for no bytes, a missing host
// interface or a failed write.
bool writeHostImage(const std::u16string& path, const std::vector<uint8_t>& bytes);

// The byte size of an image's pixels (width x height x channels x bytes per value);
// 0 when a size is not positive, the pixel type is neither 0 nor 1, or it overflows.
size_t textureImageByteSize(const TextureImage& image);

// ---- Image utilities (8-bit images) -------------------------------------------------

// Whether the record colour tints an image: neither black nor white, i.e. some of r, g,
// b is above 2^-23 and some differs from 1 by more than 2^-23.
bool needsTint(const Qz::MaterialRecord& record);
// Multiplies the first three channel bytes of every pixel by the record's r, g and b,
// truncating toward zero; nothing when needsTint is false or the image is not an 8-bit
// image of 3 or 4 channels.
void tintImage(const Qz::MaterialRecord& record, Qz::ImageBuffer& image);

// Copies a decoded image into output, merging an 8-bit alpha image (its first channel
// byte per pixel) and, with tint, applying the record's colour:
//   4 channels: byte 3 of every pixel from the alpha image when it has one, 255 when the
//     alpha image has sizes but no pixels, else the output drops to 3 channels;
//   3 channels: the alpha image's byte appended as a fourth channel when it has one
//     (with 1, 3 or 4 channels), else a copy;
//   1 channel: a copy; any other count of one-byte values: no pixels.
// Images of four-byte values (floats, 0 to 1) of 3 or 4 channels are copied the same way
// value by value, keeping their pixel type: an alpha byte becomes alpha / 255 (1 for an
// alpha image without pixels) and the tint multiplies the first three values without
// truncation.
// An alpha image with pixels counts only when they cover every pixel of the source.
// Returns whether the output holds an image. A source without pixels, of a pixel type
// other than 0 and 1, or whose width and height are both 0 or less gives false with the
// output emptied. Any other source is refused by throwing a std::string, with the output
// emptied, when one of these holds, checked in this order:
//   "Error: the number of bytes should be one": four-byte values of a channel count
//     other than 3 or 4 (the copy would leave the output without pixels);
//   "Error: Zero image size": a width, height or channel count that is 0 or negative;
//   "Error: the pixels do not fill the image": a buffer shorter than the sizes say.
// What passes is copied as above; one-byte values of 2 or more than 4 channels give
// false, with the source's sizes and no pixels.
bool buildRgbaImage(const Qz::MaterialRecord& record, Qz::ImageBuffer& output,
                    const Qz::ImageBuffer& source, const Qz::ImageBuffer& alpha, bool tint);
// Byte 3 of every pixel of a 4-channel output: the alpha image's first byte of the same
// pixel when the alpha image covers the output, else 255.
void fillAlpha(Qz::ImageBuffer& output, const Qz::ImageBuffer& alpha);
// A 4-channel output of a 3-channel source: each pixel's three bytes and the alpha
// image's first byte (which must cover the source).
void mergeAlpha(Qz::ImageBuffer& output, const Qz::ImageBuffer& source,
                const Qz::ImageBuffer& alpha);
// A 3-channel output of a 4-channel source: the first three bytes of every pixel.
void rgbaToRgb(Qz::ImageBuffer& output, const Qz::ImageBuffer& source);
// Exchanges bytes 0 and 2 of every pixel of a 4-channel 8-bit image; others unchanged.
void swapRedBlue(Qz::ImageBuffer& image);

// The texture size of a material event: of its diffuse, mask, reflection and bump
// images (in this order) the first with the largest area (width x height) gives
// (nextPowerOfTwo(width), nextPowerOfTwo(height)); (0, 0) when every area is 0.
std::array<uint32_t, 2> pickTextureSize(const platform::vgs::MaterialModifyEvent& event);
// 2 for lengths below 2; otherwise the smallest power of two at least the length, up
// to 2^19; 0 for longer lengths.
uint32_t nextPowerOfTwo(int64_t length);

}  // namespace vectorworks
