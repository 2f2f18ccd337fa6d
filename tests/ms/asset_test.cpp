#include "ms/asset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "ms/file_asset.h"
#include "ms/pool.h"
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

}  // namespace
}  // namespace ms
