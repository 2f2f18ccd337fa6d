#include "ms/asset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ms/animation_clip.h"
#include "ms/audio.h"
#include "ms/file_asset.h"
#include "ms/material.h"
#include "ms/pool.h"
#include "ms/texture.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;

class AssetInput : public ::testing::TestWithParam<Input> {};

INSTANTIATE_TEST_SUITE_P(Inputs, AssetInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

void expectFactoryFails(const Bytes& bytes) {
    for (Input input : {Input::Memory, Input::Plain}) {
        auto is = makeInput(input, bytes);
        try {
            Asset::create(*is);
            ADD_FAILURE() << "no exception for input " << test::inputName(input);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Asset::create() failed");
        }
    }
}

TEST(AssetFactory, RejectsTagsOfNoAssetClass) {
    // A valid file-asset body after each tag: only the tag decides.
    const Bytes body = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    for (int32_t tag : {0, -1, 6, 100, 0x7fffffff}) {
        Bytes bytes(4);
        std::memcpy(bytes.data(), &tag, 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        SCOPED_TRACE(tag);
        expectFactoryFails(bytes);
    }
}

// The animation clip tag makes a clip: empty name, id -1, frame rate 30.0f (0x41f00000),
// no animations.
TEST(AssetFactory, ReadsTheAnimationClipTag) {
    const Bytes bytes = {2,    0,    0, 0, 0,    0,    0, 0, 0xff, 0xff,
                         0xff, 0xff, 0, 0, 0xf0, 0x41, 0, 0, 0,    0};
    for (Input input : {Input::Memory, Input::Plain}) {
        auto is = makeInput(input, bytes);
        auto clip = std::dynamic_pointer_cast<AnimationClip>(Asset::create(*is));
        ASSERT_TRUE(clip) << test::inputName(input);
        EXPECT_TRUE(test::consumedAll(*is));
        EXPECT_EQ(clip->frame_rate, 30.0f);
        EXPECT_TRUE(clip->empty());
    }
}

TEST(AssetFactory, RejectsATagThatCannotBeRead) {
    expectFactoryFails({});
    expectFactoryFails({1, 0, 0});
}

// Golden bytes from python3: struct.pack('<i', 1) + struct.pack('<I', 5) + b'tex01' +
// b'\0' * 3 + struct.pack('<i', 7) + struct.pack('<I', 9) + bytes(range(1, 10)) + b'\0' * 3
const Bytes kFileAssetBytes = {
    0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x74, 0x65, 0x78, 0x30,
    0x31, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x00, 0x00, 0x00,
};

TEST_P(AssetInput, FileAssetBytesAndRoundTripThroughTheFactory) {
    auto file = FileAsset::create();
    file->name = "tex01";
    file->id = 7;
    const char payload[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    file->data.assign(payload, sizeof(payload));
    EXPECT_EQ(written([&](std::ostream& os) { file->serialize(os); }), kFileAssetBytes);

    auto is = makeInput(GetParam(), kFileAssetBytes);
    std::shared_ptr<Asset> read = Asset::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    auto copy = std::dynamic_pointer_cast<FileAsset>(read);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getType(), AssetType::File);
    EXPECT_EQ(copy->name, "tex01");
    EXPECT_EQ(copy->id, 7);
    ASSERT_EQ(copy->data.size(), sizeof(payload));
    EXPECT_EQ(std::memcmp(std::as_const(copy->data).data(), payload, sizeof(payload)), 0);
    // A memory stream lends its buffer; any other stream gives owned bytes.
    EXPECT_EQ(copy->data.is_shared(), GetParam() == Input::Memory);
    EXPECT_EQ(copy->hash(), file->hash());
    EXPECT_EQ(copy->checksum(), file->checksum());
}

TEST(FileAsset, HashIsTheTailWordAndChecksumCountsWholeWords) {
    auto file = FileAsset::create();
    // Worked out with python3: struct.unpack('<Q', bytes(range(2, 10)))[0] and
    // sum(struct.unpack('<II', bytes(range(1, 9)))).
    const char nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    file->data.assign(nine, 9);
    EXPECT_EQ(file->hash(), 0x0908070605040302ull);
    EXPECT_EQ(file->checksum(), 0x0c0a0806ull);
    // 7 bytes: no tail word, and only the first whole word counts.
    file->data.assign(nine, 7);
    EXPECT_EQ(file->hash(), 0u);
    EXPECT_EQ(file->checksum(), 0x04030201ull);
    // Neither covers name nor id.
    file->name = "other";
    file->id = 3;
    EXPECT_EQ(file->checksum(), 0x04030201ull);
}

TEST(FileAsset, ClearReleasesThePayloadAndTheIdentity) {
    auto file = FileAsset::create();
    FileAsset* raw = file.get();
    file->name = "a.bin";
    file->id = 4;
    file->data.resize(100);
    file.reset();
    // The pool hands the same object back, cleared.
    auto again = FileAsset::create();
    ASSERT_EQ(again.get(), raw);
    EXPECT_TRUE(again->name.empty());
    EXPECT_EQ(again->id, -1);
    EXPECT_EQ(again->data.size(), 0u);
    EXPECT_EQ(again->data.capacity(), 0u);
}

TEST(Asset, MatchesByIdFirstAndByNameOnlyWithoutAnId) {
    auto file = FileAsset::create();
    file->name = "y";
    file->id = 7;
    EXPECT_TRUE(file->matches(Identifier("x", 7)));
    EXPECT_FALSE(file->matches(Identifier("y", 8)));
    file->id = -1;
    EXPECT_TRUE(file->matches(Identifier("y", 8)));
    EXPECT_TRUE(file->matches(Identifier("y", -1)));
    EXPECT_FALSE(file->matches(Identifier("x", -1)));
    EXPECT_FALSE(file->matches(Identifier(std::string("y\0", 2), -1)));

    file->id = 12;
    const Identifier identifier = file->getIdentifier();
    EXPECT_EQ(identifier.name, "y");
    EXPECT_EQ(identifier.id, 12);
}

TEST(AssetFactory, StreamCreateOfAnotherClassThrowsTheFactoryError) {
    auto is = makeInput(Input::Memory, kFileAssetBytes);
    try {
        Texture::create(*is);
        ADD_FAILURE() << "a file asset was taken for a texture";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Asset::create() failed");
    }
}

// One small asset of each class, named "n" with id 1, and the offsets of its counts.
// Layouts (bytes): tag 0, name length 4, name 8, id 12, then the class part.
struct Sample {
    const char* what;
    std::shared_ptr<Asset> asset;
    size_t size;  // serialised bytes
};

std::vector<Sample> samples() {
    auto file = FileAsset::create();  // data count 16, data 20..26, 28 bytes in all
    file->data.assign("abcdef", 6);
    auto texture = Texture::create();  // kind 16, format 20, size 24/28, count 32, 40 in all
    texture->format = TextureFormat(0x31);
    texture->width = 4;
    texture->height = 1;
    texture->data.assign("wxyz", 4);
    auto audio = Audio::create();  // format 16, frequency 20, channels 24, count 28, 36 in all
    audio->format = AudioFormat::Snorm16;
    audio->frequency = 8000;
    audio->channels = 1;
    audio->data.assign("1234", 4);
    // index 16, shader 20, property count 24, property name 28, type 36, value count 40,
    // value 44, keyword count 48, keyword name 52, keyword byte 60; 64 in all.
    auto material = Material::create();
    MaterialProperty property("p", 1.0f);
    material->setProperty(std::move(property));
    material->addKeyword(MaterialKeyword("k", true));
    std::vector<Sample> out = {{"file", file, 28},
                               {"texture", texture, 40},
                               {"audio", audio, 36},
                               {"material", material, 64}};
    for (Sample& s : out) {
        s.asset->name = "n";
        s.asset->id = 1;
    }
    return out;
}

Bytes serialized(const Asset& asset) {
    return written([&](std::ostream& os) { asset.serialize(os); });
}

TEST(AssetFactory, TruncatedBodiesFailTheStreamCleanly) {
    for (const Sample& sample : samples()) {
        const Bytes whole = serialized(*sample.asset);
        ASSERT_EQ(whole.size(), sample.size) << sample.what;
        for (Input input : {Input::Memory, Input::Plain}) {
            for (size_t n = 4; n < whole.size(); ++n) {
                SCOPED_TRACE(testing::Message()
                             << sample.what << " " << test::inputName(input) << " cut at " << n);
                auto is = makeInput(input, Bytes(whole.begin(), whole.begin() + n));
                std::shared_ptr<Asset> asset = Asset::create(*is);
                ASSERT_TRUE(asset);
                EXPECT_TRUE(is->fail());
                EXPECT_EQ(asset->getType(), sample.asset->getType());
            }
            auto is = makeInput(input, whole);
            EXPECT_EQ(serialized(*Asset::create(*is)), whole);
        }
    }
}

TEST(AssetFactory, CorruptCountsFailBeforeAnythingLargeIsAllocated) {
    const std::vector<Sample> all = samples();
    const struct {
        size_t sample;  // index into samples()
        size_t offset;  // of the uint32 count to corrupt
        uint32_t value;
    } cases[] = {
        {0, 4, 0xffffffff},   // name length
        {0, 16, 0xfffffff0},  // file data count
        {0, 16, 9},           // file data count, a little past the end
        {1, 32, 0x80000000},  // pixel byte count
        {1, 32, 8},           // pixel byte count, a little past the end
        {2, 28, 0xffffffff},  // sample byte count
        {3, 20, 0xfffffffd},  // shader length
        {3, 24, 0x7fffffff},  // property count
        {3, 24, 2},           // a second property that is not there
        {3, 28, 0x10000},     // property name length
        {3, 40, 0xfffffffc},  // property value count
        {3, 48, 0x40000000},  // keyword count
        {3, 52, 0xffffffff},  // keyword name length
    };
    for (const auto& c : cases) {
        const Sample& sample = all[c.sample];
        Bytes bytes = serialized(*sample.asset);
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        for (Input input : {Input::Memory, Input::Plain}) {
            SCOPED_TRACE(testing::Message() << sample.what << " " << test::inputName(input)
                                            << " offset " << c.offset << " = " << c.value);
            auto is = makeInput(input, bytes);
            std::shared_ptr<Asset> asset = Asset::create(*is);
            EXPECT_TRUE(is->fail());
            // Nothing read holds more bytes than the input had.
            const Bytes again = serialized(*asset);
            EXPECT_LE(again.size(), bytes.size() + 8);
        }
    }
}

}  // namespace
}  // namespace ms
