#include "vectorworks/texture_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "tests/vectorworks/host_fixture.h"

// The PNG files are decoded with stb_image, a decoder independent of the encoder.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace link_test {
namespace {

namespace fs = std::filesystem;
using namespace vectorworks;

struct Decoded {
    int width = 0, height = 0, channels = 0;
    int bitDepth = 0, colorType = 0;  // from the header chunk
    std::vector<uint8_t> pixels;
};

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// Decodes a PNG file; the header fields are read straight from its bytes.
Decoded decodePng(const fs::path& file) {
    const std::string bytes = readText(file);
    Decoded d;
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        ADD_FAILURE() << file << " is not a PNG file";
        return d;
    }
    d.bitDepth = uint8_t(bytes[24]);
    d.colorType = uint8_t(bytes[25]);
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                              int(bytes.size()), &d.width, &d.height, &d.channels, 0);
    EXPECT_NE(pixels, nullptr) << file;
    EXPECT_EQ(bigEndian32(bytes, 16), uint32_t(d.width));
    EXPECT_EQ(bigEndian32(bytes, 20), uint32_t(d.height));
    if (pixels) {
        d.pixels.assign(pixels, pixels + size_t(d.width) * d.height * d.channels);
        stbi_image_free(pixels);
    }
    return d;
}

// An 8-bit image with the value (7 * i + 3) mod 256 at byte i.
std::vector<uint8_t> pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t((7 * i + 3) % 256);
    return bytes;
}

TextureImage view(int32_t width, int32_t height, int32_t channels, int32_t type,
                  const std::vector<uint8_t>& pixels) {
    return {width, height, channels, type, pixels.data(), pixels.size()};
}

class TextureExportTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host.setDocument(
            simulated_host::describeDocument("file /tmp/House.vwx\nlayer D design perspective\n"));
    }
    fs::path assetFolder() const { return folder.path() / "user" / "VoDARivoro" / "House.vwx"; }
    std::u16string assetPath(const std::string& file) const {
        return mu::ConvertUtf8ToWide((assetFolder() / file).string());
    }
    std::vector<std::string> writes() const { return host.callsStartingWith("write "); }
};

TEST_F(TextureExportTest, DecodedImagesBecomePngFilesOfTheirOwnSizeColourTypeAndPixels) {
    const auto rgba = pattern(256 * 128 * 4);  // rows of 1024 bytes
    const auto rgb = pattern(3 * 2 * 3);
    const auto grey = pattern(5 * 3);
    const auto greyAlpha = pattern(2 * 2 * 2);
    TextureImages images;
    images[kImageDiffuse] = view(256, 128, 4, 0, rgba);
    images[kImageMask] = view(5, 3, 1, 0, grey);
    images[kImageBump] = view(3, 2, 3, 0, rgb);
    images[kImageReflection] = view(2, 2, 2, 0, greyAlpha);

    const TextureMapPaths paths = exportTextureMaps(images, {}, u"Oak");

    const TextureMapPaths expected = {assetPath("Oak_diffuse.png"),
                                      assetPath("Oak_mask.png"),
                                      assetPath("Oak_bump.png"),
                                      assetPath("Oak_reflection.png"),
                                      u"",
                                      u"",
                                      u"",
                                      u""};
    EXPECT_EQ(paths, expected);
    // PNG colour types: 6 RGBA, 0 grey, 2 RGB, 4 grey with alpha; all 8 bits deep.
    const struct {
        const char* file;
        int width, height, channels, colorType;
        const std::vector<uint8_t>* pixels;
    } cases[] = {{"Oak_diffuse.png", 256, 128, 4, 6, &rgba},
                 {"Oak_mask.png", 5, 3, 1, 0, &grey},
                 {"Oak_bump.png", 3, 2, 3, 2, &rgb},
                 {"Oak_reflection.png", 2, 2, 2, 4, &greyAlpha}};
    for (const auto& c : cases) {
        const Decoded d = decodePng(assetFolder() / c.file);
        EXPECT_EQ(d.width, c.width) << c.file;
        EXPECT_EQ(d.height, c.height) << c.file;
        EXPECT_EQ(d.channels, c.channels) << c.file;
        EXPECT_EQ(d.bitDepth, 8) << c.file;
        EXPECT_EQ(d.colorType, c.colorType) << c.file;
        EXPECT_EQ(d.pixels, *c.pixels) << c.file;
    }
    EXPECT_EQ(writes().size(), 4u);  // nothing for the maps that have no slot file
}

TEST_F(TextureExportTest, FourByteValuesAreConvertedToEightBitsBeforeEncoding) {
    // Values by hand: clamp to 0..1, times 255, rounded; NaN and negatives give 0.
    const float values[] = {0.0f, 0.25f, 0.5f, 1.0f,   // pixel 0
                            1.5f, -1.0f, NAN,  0.75f,  // pixel 1
                            0.1f, 0.2f,  0.3f, 0.4f,   // pixel 2
                            0.9f, 1.0f,  0.0f, 0.5f};  // pixel 3
    const std::vector<uint8_t> expected = {0,  64, 128, 255, 255, 0,   0, 191,
                                           26, 51, 77,  102, 230, 255, 0, 128};
    std::vector<uint8_t> floats(sizeof values);
    std::memcpy(floats.data(), values, sizeof values);
    TextureImages images;
    images[kImageDiffuse] = view(2, 2, 4, 1, floats);

    const TextureMapPaths paths = exportTextureMaps(images, {}, u"Hdr");
    EXPECT_EQ(paths[kMapDiffuse], assetPath("Hdr_diffuse.png"));
    const Decoded d = decodePng(assetFolder() / "Hdr_diffuse.png");
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.colorType, 6);
    EXPECT_EQ(d.pixels, expected);
}

TEST_F(TextureExportTest, SlotFilesAreWrittenUnchangedAndWinOverDecodedImages) {
    const auto rgb = pattern(2 * 2 * 3);
    TextureImages images;
    images[kImageDiffuse] = view(2, 2, 3, 0, rgb);
    images[kImageBump] = view(2, 2, 3, 0, rgb);
    TextureSlotFiles slots;
    // Slot order: diffuse, reflection, roughness, metallic, bump, displacement, opacity,
    // emissive. The bytes need not be PNG: they are the host's file as it stands.
    const char* contents[] = {"diffuse-file", "", "rough", "metal", "", "disp", "opac", "emit"};
    for (size_t i = 0; i < slots.size(); ++i)
        slots[i].assign(contents[i], contents[i] + std::strlen(contents[i]));

    const TextureMapPaths paths = exportTextureMaps(images, slots, u"M\u00e4t");
    const struct {
        TextureMap map;
        const char* file;
        const char* content;  // null: a PNG of the decoded image
    } cases[] = {{kMapDiffuse, "M\xC3\xA4t_diffuse.png", "diffuse-file"},
                 {kMapMask, "M\xC3\xA4t_mask.png", "opac"},
                 {kMapBump, "M\xC3\xA4t_bump.png", nullptr},
                 {kMapRoughness, "M\xC3\xA4t_roughness.png", "rough"},
                 {kMapMetallic, "M\xC3\xA4t_metallic.png", "metal"},
                 {kMapDisplacement, "M\xC3\xA4t_displacement.png", "disp"},
                 {kMapEmissive, "M\xC3\xA4t_emissive.png", "emit"}};
    for (const auto& c : cases) {
        EXPECT_EQ(paths[c.map], assetPath(c.file)) << c.file;
        if (c.content)
            EXPECT_EQ(readText(assetFolder() / c.file), c.content) << c.file;
        else
            EXPECT_EQ(decodePng(assetFolder() / c.file).pixels, rgb);
    }
    EXPECT_EQ(paths[kMapReflection], u"");  // no slot file and no decoded image
    EXPECT_EQ(writes().size(), 7u);
}

TEST_F(TextureExportTest, AMapWhoseFileWasNotWrittenHasNoPath) {
    const auto rgb = pattern(4 * 4 * 3);
    const auto shortBuffer = pattern(4 * 4 * 3 - 1);
    TextureImages images;
    images[kImageDiffuse] = view(4, 4, 3, 0, rgb);
    TextureSlotFiles slots;
    slots[2] = {1, 2, 3};
    const TextureMapPaths none{};

    // The host refuses the writes, or has no file-writing interface.
    for (const char* failing : {"write", "queryInterface:FileWriter"}) {
        host.setFailing(failing);
        EXPECT_EQ(exportTextureMaps(images, slots, u"A"), none) << failing;
        host.setFailing(failing, false);
    }
    // No asset folder: the document's name is unknown; nothing is written.
    host.clearCalls();
    host.setFailing("fileName");
    EXPECT_EQ(exportTextureMaps(images, slots, u"A"), none);
    EXPECT_TRUE(writes().empty());
    host.setFailing("fileName", false);
    // A name that would leave the folder.
    EXPECT_EQ(exportTextureMaps(images, slots, u"../A"), none);
    EXPECT_EQ(exportTextureMaps(images, slots, u"a\\b"), none);
    EXPECT_TRUE(writes().empty());

    // Images that are not encoded: no size, too short a buffer, too many channels, an
    // unknown pixel type.
    const TextureImage invalid[] = {
        view(0, 4, 3, 0, rgb), view(4, 0, 3, 0, rgb),    view(4, 4, 3, 0, shortBuffer),
        view(2, 2, 5, 0, rgb), view(4, 4, 3, 2, rgb),    view(4, 4, 3, 1, rgb),  // 4x too short
        view(4, 4, 0, 0, rgb), {4, 4, 3, 0, nullptr, 48}};
    for (const TextureImage& image : invalid) {
        TextureImages one;
        one[kImageMask] = image;
        EXPECT_EQ(exportTextureMaps(one, {}, u"B"), none) << image.width << "x" << image.height;
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(fs::exists(assetFolder() / "B_mask.png"));
}

// A map is written and named whatever the length of its own name, up to the 255 bytes a
// file name may have here: its staging name is shorter than any map's. A name one byte
// longer is refused by the folder itself. The folder holds nothing but the maps after.
TEST_F(TextureExportTest, EveryMapWhoseNameTheFolderTakesIsWrittenAndNamedWhateverItsLength) {
    const std::string cjk = "\xE7\xA0\x96";  // U+7816, three bytes in UTF-8
    const struct {
        const char* what;
        std::string name;  // the material's; the diffuse map adds 12 bytes, the mask 9
    } cases[] = {{"no name", ""},
                 {"short", "Oak"},
                 {"diffuse 235 bytes", std::string(223, 'a')},
                 {"diffuse 247 bytes", std::string(235, 'b')},
                 {"diffuse 254 bytes", std::string(242, 'c')},
                 {"diffuse 255 bytes", std::string(243, 'd')},
                 {"diffuse 255 bytes, 81 CJK characters",
                  [&] {
                      std::string name;
                      for (int i = 0; i < 81; ++i) name += cjk;
                      return name;
                  }()},
                 {"diffuse 256 bytes, mask 253", std::string(244, 'e')}};
    TextureSlotFiles slots;
    slots[0] = {'d', 'i', 'f'};       // diffuse
    slots[6] = {'m', 'a', 's', 'k'};  // opacity: the mask map
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(assetFolder());
        const std::string diffuse = c.name + "_diffuse.png";
        const std::string mask = c.name + "_mask.png";
        const bool diffuseFits = diffuse.size() <= 255;

        const TextureMapPaths paths = exportTextureMaps({}, slots, mu::ConvertUtf8ToWide(c.name));
        EXPECT_EQ(paths[kMapDiffuse], diffuseFits ? assetPath(diffuse) : u"");
        EXPECT_EQ(paths[kMapMask], assetPath(mask));
        std::set<std::string> expected = {mask};
        if (diffuseFits)
            expected.insert(diffuse);
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(assetFolder()))
            files.insert(entry.path().filename().string());
        EXPECT_EQ(files, expected);
        if (diffuseFits) {
            EXPECT_EQ(readText(assetFolder() / diffuse), "dif");
        }
        EXPECT_EQ(readText(assetFolder() / mask), "mask");
    }
}

// A staging name that a file already holds (another write's, of this process or another)
// is left to it: the write claims the next free one.
TEST_F(TextureExportTest, AStagingNameThatAFileHoldsIsLeftToIt) {
    fs::create_directories(assetFolder());
    for (const char* name : {".0~", ".1~"}) writeText(assetFolder() / name, name);
    TextureSlotFiles slots;
    slots[0] = {'d', 'i', 'f'};
    EXPECT_EQ(exportTextureMaps({}, slots, u"Oak")[kMapDiffuse], assetPath("Oak_diffuse.png"));
    EXPECT_EQ(readText(assetFolder() / "Oak_diffuse.png"), "dif");
    EXPECT_EQ(readText(assetFolder() / ".0~"), ".0~");
    EXPECT_EQ(readText(assetFolder() / ".1~"), ".1~");
    EXPECT_EQ(std::distance(fs::directory_iterator(assetFolder()), fs::directory_iterator()), 3);
}

Qz::ImageBuffer buffer(int32_t width, int32_t height, int32_t channels, std::vector<uint8_t> pixels,
                       int32_t type = 0) {
    return {width, height, channels, type, std::move(pixels)};
}

Qz::MaterialRecord colored(double r, double g, double b) {
    Qz::MaterialRecord record;
    record.color = {r, g, b, 1};
    return record;
}

TEST(ImageUtilities, TintOnlyForColoursThatAreNeitherBlackNorWhite) {
    const struct {
        double r, g, b;
        bool tint;
    } cases[] = {{0, 0, 0, false},      {1, 1, 1, false},        {1, 0, 0, true},
                 {0.5, 0.5, 0.5, true}, {1, 1, 1 - 1e-7, false},  // within 2^-23 of white
                 {1e-8, 0, 0, false}};                            // within 2^-23 of black
    for (const auto& c : cases)
        EXPECT_EQ(needsTint(colored(c.r, c.g, c.b)), c.tint) << c.r << " " << c.g << " " << c.b;

    // 255 x 0.5 = 127.5 and 7 x 0.25 = 1.75 truncate; the fourth byte stays.
    Qz::ImageBuffer image = buffer(1, 1, 4, {255, 200, 7, 99});
    tintImage(colored(0.5, 1, 0.25), image);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{127, 200, 1, 99}));
    tintImage(colored(1, 1, 1), image);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{127, 200, 1, 99}));

    Qz::ImageBuffer swapped = buffer(2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8});
    swapRedBlue(swapped);
    EXPECT_EQ(swapped.pixels, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    Qz::ImageBuffer rgb = buffer(2, 1, 3, {1, 2, 3, 4, 5, 6});
    swapRedBlue(rgb);  // only four-channel images
    EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ImageUtilities, BuildRgbaImageMergesAlphaAndCopiesWhatItCan) {
    const Qz::ImageBuffer none;
    const Qz::ImageBuffer rgba = buffer(2, 1, 4, {10, 20, 30, 40, 50, 60, 70, 80});
    const Qz::ImageBuffer rgb = buffer(2, 1, 3, {1, 2, 3, 4, 5, 6});
    const Qz::ImageBuffer alpha1 = buffer(2, 1, 1, {111, 222});
    const Qz::ImageBuffer alpha3 = buffer(2, 1, 3, {9, 8, 7, 6, 5, 4});
    const Qz::ImageBuffer alpha2 = buffer(2, 1, 2, {9, 8, 7, 6});
    const Qz::ImageBuffer smallAlpha = buffer(1, 1, 1, {33});
    // Sizes without pixels: opaque, whatever the sizes (no pixel of it is read).
    const Qz::ImageBuffer blank = buffer(2, 1, 1, {});
    const Qz::ImageBuffer smallBlank = buffer(1, 1, 1, {});
    // Expected bytes worked out by hand.
    const struct {
        const char* what;
        const Qz::ImageBuffer* source;
        const Qz::ImageBuffer* alpha;
        bool tint;
        bool built;
        int32_t channels;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"rgba + alpha", &rgba, &alpha1, false, true, 4, {10, 20, 30, 111, 50, 60, 70, 222}},
        {"rgba alone", &rgba, &none, false, true, 3, {10, 20, 30, 50, 60, 70}},
        {"rgba, small alpha", &rgba, &smallAlpha, false, true, 3, {10, 20, 30, 50, 60, 70}},
        {"rgba, blank alpha", &rgba, &blank, false, true, 4, {10, 20, 30, 255, 50, 60, 70, 255}},
        {"rgba, small blank alpha",
         &rgba,
         &smallBlank,
         false,
         true,
         4,
         {10, 20, 30, 255, 50, 60, 70, 255}},
        {"rgb + alpha", &rgb, &alpha3, false, true, 4, {1, 2, 3, 9, 4, 5, 6, 6}},
        {"rgb, 2-channel alpha", &rgb, &alpha2, false, true, 3, {1, 2, 3, 4, 5, 6}},
        {"rgb, small alpha", &rgb, &smallAlpha, false, true, 3, {1, 2, 3, 4, 5, 6}},
        {"rgb, blank alpha", &rgb, &blank, false, true, 3, {1, 2, 3, 4, 5, 6}},
        {"grey", &alpha1, &none, false, true, 1, {111, 222}},
        // Tint (0.5, 1, 0.25): 10 -> 5, 30 -> 7.5 -> 7, 50 -> 25, 70 -> 17.5 -> 17.
        {"tinted", &rgba, &alpha1, true, true, 4, {5, 20, 7, 111, 25, 60, 17, 222}},
        // One-byte values of two channels are not copied, and not refused.
        {"two channels", &alpha2, &none, false, false, 2, {}},
    };
    for (const auto& c : cases) {
        Qz::ImageBuffer output = buffer(9, 9, 1, std::vector<uint8_t>(81, 1));
        EXPECT_EQ(buildRgbaImage(colored(0.5, 1, 0.25), output, *c.source, *c.alpha, c.tint),
                  c.built)
            << c.what;
        EXPECT_EQ(output.channels, c.channels) << c.what;
        EXPECT_EQ(output.pixels, c.pixels) << c.what;
    }
}

// The text buildRgbaImage throws for a source, or "" when it returns.
std::string refusal(const Qz::ImageBuffer& source, Qz::ImageBuffer& output) {
    const Qz::ImageBuffer none;
    try {
        buildRgbaImage(colored(1, 1, 1), output, source, none, false);
    } catch (const std::string& text) {
        return text;
    }
    return "";
}

TEST(ImageUtilities, BuildRgbaImageThrowsTheTextOfTheFirstStepThatRefusesTheSource) {
    const std::string bytes = "Error: the number of bytes should be one";
    const std::string zero = "Error: Zero image size";
    const std::string unfilled = "Error: the pixels do not fill the image";
    const struct {
        const char* what;
        Qz::ImageBuffer source;
        std::string error;
    } refused[] = {
        // Four-byte values: only 3 and 4 channels are copied; the channel count is
        // looked at before the size and the buffer.
        {"float grey", buffer(1, 1, 1, {0, 0, 128, 63}, 1), bytes},
        {"float, two channels", buffer(1, 1, 2, std::vector<uint8_t>(8), 1), bytes},
        {"float, five channels", buffer(1, 1, 5, std::vector<uint8_t>(20), 1), bytes},
        {"float grey, no width", buffer(0, 2, 1, std::vector<uint8_t>(8), 1), bytes},
        {"float, two channels, short", buffer(2, 2, 2, {1}, 1), bytes},
        // A size of 0 or less in one dimension, or no channels; before the buffer.
        {"no width", buffer(0, 2, 1, {1, 2}), zero},
        {"negative width", buffer(-1, 2, 1, {1, 2}), zero},
        {"no height", buffer(2, 0, 3, {1, 2, 3}), zero},
        {"no channels", buffer(2, 1, 0, {1, 2}), zero},
        {"negative channels", buffer(2, 1, -3, {1, 2}), zero},
        {"float, no channels", buffer(1, 1, 0, std::vector<uint8_t>(4), 1), zero},
        {"float rgb, no width", buffer(0, 1, 3, std::vector<uint8_t>(12), 1), zero},
        {"two channels, no width", buffer(0, 1, 2, {1, 2}), zero},
        {"no width, short", buffer(0, 4, 3, {1}), zero},
        // A buffer shorter than the sizes say.
        {"rgb, short", buffer(2, 2, 3, {1, 2, 3}), unfilled},
        {"float rgba, short", buffer(2, 1, 4, std::vector<uint8_t>(31), 1), unfilled},
        {"float rgb, short", buffer(1, 1, 3, std::vector<uint8_t>(11), 1), unfilled},
    };
    for (const auto& r : refused) {
        Qz::ImageBuffer output = buffer(2, 1, 3, {1, 2, 3, 4, 5, 6});
        EXPECT_EQ(refusal(r.source, output), r.error) << r.what;
        EXPECT_EQ(output.width, 0) << r.what;  // emptied
        EXPECT_TRUE(output.pixels.empty()) << r.what;
    }

    // Nothing to copy: false without a refusal, the output emptied.
    const Qz::ImageBuffer quiet[] = {
        Qz::ImageBuffer{},                             // no pixels
        buffer(1, 1, 1, {1}, 2),                       // an unknown pixel type
        buffer(0, 0, 1, {1}),                          // no size at all ...
        buffer(-1, 0, 2, std::vector<uint8_t>(8), 1),  // ... before the channel count
    };
    for (const Qz::ImageBuffer& source : quiet) {
        Qz::ImageBuffer output = buffer(2, 1, 3, {1, 2, 3, 4, 5, 6});
        EXPECT_EQ(refusal(source, output), "") << source.width << "x" << source.height;
        EXPECT_FALSE(buildRgbaImage(colored(1, 1, 1), output, source, {}, false));
        EXPECT_EQ(output.width, 0);
        EXPECT_TRUE(output.pixels.empty());
    }
}

// The bytes of float values.
std::vector<uint8_t> floatBytes(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(ImageUtilities, BuildRgbaImageCopiesImagesOfFloatsValueByValue) {
    const Qz::ImageBuffer none;
    const Qz::ImageBuffer rgba =
        buffer(2, 1, 4, floatBytes({0.5f, 1, 0.25f, 0.75f, 0, 0.125f, 1, 0.5f}), 1);
    const Qz::ImageBuffer rgb = buffer(2, 1, 3, floatBytes({0.5f, 1, 0.25f, 0, 0.125f, 1}), 1);
    const Qz::ImageBuffer alpha = buffer(2, 1, 1, {255, 0});
    const Qz::ImageBuffer alpha2 = buffer(2, 1, 2, {255, 0, 0, 0});
    const Qz::ImageBuffer blank = buffer(2, 1, 1, {});
    // Expected values worked out by hand: alpha 255 is 1, 0 is 0, an alpha image without
    // pixels 1; the tint (0.5, 1, 0.25) halves the first value and quarters the third.
    const struct {
        const char* what;
        const Qz::ImageBuffer* source;
        const Qz::ImageBuffer* alpha;
        bool tint;
        int32_t channels;
        std::vector<float> values;
    } cases[] = {
        {"rgba + alpha", &rgba, &alpha, false, 4, {0.5f, 1, 0.25f, 1, 0, 0.125f, 1, 0}},
        {"rgba alone", &rgba, &none, false, 3, {0.5f, 1, 0.25f, 0, 0.125f, 1}},
        {"rgba + 2-channel alpha", &rgba, &alpha2, false, 4, {0.5f, 1, 0.25f, 1, 0, 0.125f, 1, 0}},
        {"rgba, blank alpha", &rgba, &blank, false, 4, {0.5f, 1, 0.25f, 1, 0, 0.125f, 1, 1}},
        {"rgb, blank alpha", &rgb, &blank, false, 3, {0.5f, 1, 0.25f, 0, 0.125f, 1}},
        {"rgb + alpha", &rgb, &alpha, false, 4, {0.5f, 1, 0.25f, 1, 0, 0.125f, 1, 0}},
        {"rgb, 2-channel alpha", &rgb, &alpha2, false, 3, {0.5f, 1, 0.25f, 0, 0.125f, 1}},
        {"rgb alone", &rgb, &none, false, 3, {0.5f, 1, 0.25f, 0, 0.125f, 1}},
        {"tinted", &rgba, &alpha, true, 4, {0.25f, 1, 0.0625f, 1, 0, 0.125f, 0.25f, 0}},
    };
    for (const auto& c : cases) {
        Qz::ImageBuffer output;
        ASSERT_TRUE(buildRgbaImage(colored(0.5, 1, 0.25), output, *c.source, *c.alpha, c.tint))
            << c.what;
        EXPECT_EQ(output.width, 2) << c.what;
        EXPECT_EQ(output.height, 1) << c.what;
        EXPECT_EQ(output.channels, c.channels) << c.what;
        EXPECT_EQ(output.pixelType, 1) << c.what;
        EXPECT_EQ(output.pixels, floatBytes(c.values)) << c.what;
    }
}

TEST(ImageUtilities, TextureSizeOfTheFirstLargestImage) {
    platform::vgs::MaterialModifyEvent event;
    EXPECT_EQ(pickTextureSize(event), (std::array<uint32_t, 2>{0, 0}));
    event.diffuse.width = 100, event.diffuse.height = 50;        // 5000
    event.mask.width = 40, event.mask.height = 140;              // 5600, first of the largest
    event.reflection.width = 140, event.reflection.height = 40;  // 5600
    event.bump.width = 10, event.bump.height = 10;
    EXPECT_EQ(pickTextureSize(event), (std::array<uint32_t, 2>{64, 256}));
    event.bump.width = 1000, event.bump.height = 1000;
    EXPECT_EQ(pickTextureSize(event), (std::array<uint32_t, 2>{1024, 1024}));
}

TEST(TextureExport, NextPowerOfTwo) {
    const struct {
        int64_t length;
        uint32_t power;
    } cases[] = {{-5, 2},
                 {0, 2},
                 {1, 2},
                 {2, 2},
                 {3, 4},
                 {4, 4},
                 {1000, 1024},
                 {1024, 1024},
                 {1025, 2048},
                 {524287, 524288},
                 {524288, 524288},
                 {524289, 0},
                 {int64_t(1) << 40, 0}};
    for (const auto& c : cases) EXPECT_EQ(nextPowerOfTwo(c.length), c.power) << c.length;
}

}  // namespace
}  // namespace link_test
