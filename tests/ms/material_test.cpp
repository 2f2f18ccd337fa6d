/*
 * Exercises the material entity: its exact wire bytes, its checksum and equality, reading it back
 * from both input forms, its property and keyword lists, the typed property setters and getters,
 * and pool reuse. makeMaterial builds one material with six properties of different kinds and two
 * keywords, and kMaterialBytes and kMaterialChecksum are its serialization and checksum, worked
 * out with python3's struct module. Reading goes either through Material::create, which consumes
 * the tag word itself, or through deserialize after the test has read the tag by hand. The setter
 * tables read a property's bytes back as floats through floatsOf.
 */
#include "ms/material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ms/texture.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;
using Type = MaterialProperty::Type;

// The bytes of a property as a list of floats, for the setter tables.
std::vector<float> floatsOf(const MaterialProperty& p) {
    // Sized in whole floats; every property it is used on has a byte count that is a multiple of
    // 4.
    std::vector<float> v(p.data.size() / 4);
    p.copyTo(v.data());
    return v;
}

std::shared_ptr<Material> makeMaterial() {
    auto m = Material::create();
    m->name = "mat";
    m->id = 4;
    m->index = -5;
    m->shader = "Standard";
    // A float3 is stored widened to four floats with w = 0, which is why its value in the golden
    // bytes is 16 bytes long.
    m->setProperty(MaterialProperty("_Color", mu::float3{1.0f, 0.5f, 0.25f}));
    m->setProperty(MaterialProperty("_Glossiness", 0.5f));
    m->setProperty(MaterialProperty("_Mode", int32_t(-3)));
    MaterialProperty texture;
    texture.name = "_MainTex";
    TextureReference reference;
    reference.id = 7;
    // A texture property holds a TextureReference, which takes 24 bytes on the wire.
    texture.setTexture(reference);
    m->setProperty(std::move(texture));
    // The string keeps its counted 5 bytes; the wire pads them to a 4-byte boundary, and the
    // checksum sees only the whole word they contain.
    m->setProperty(MaterialProperty("_Label", "hello", 5));
    MaterialProperty uv;
    uv.name = "_Uv";
    // A 2x2 matrix is widened to a 4x4, with the two added diagonal entries set to 1.
    uv.setMatrix(mu::float2x2{{{1, 2}, {3, 4}}});
    m->setProperty(std::move(uv));
    // Keywords keep the order they were added in, so _EMISSION is index 0 and _ALPHA index 1 in
    // the tests below.
    m->addKeyword(MaterialKeyword("_EMISSION", true));
    m->addKeyword(MaterialKeyword("_ALPHA", false));
    return m;
}

// Golden bytes from python3 (s(b) = struct.pack('<I', len(b)) + b + zero padding to 4):
// struct.pack('<i', 4) + s(b'mat') + struct.pack('<ii', 4, -5) + s(b'Standard') +
// struct.pack('<I', 6) + for each (name, type, value): s(name) + struct.pack('<i', type) +
// s(value), with values struct.pack('<4f', 1, .5, .25, 0), struct.pack('<f', .5),
// struct.pack('<i', -3), struct.pack('<iI4f', 7, 0, 1, 1, 0, 0), b'hello',
// struct.pack('<16f', 1,2,0,0, 3,4,0,0, 0,0,1,0, 0,0,0,1); then struct.pack('<I', 2) +
// s(b'_EMISSION') + bytes([1,0,0,0]) + s(b'_ALPHA') + bytes(4).
const Bytes kMaterialBytes = {
    0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x6d, 0x61, 0x74, 0x00, 0x04, 0x00, 0x00, 0x00,
    0xfb, 0xff, 0xff, 0xff, 0x08, 0x00, 0x00, 0x00, 0x53, 0x74, 0x61, 0x6e, 0x64, 0x61, 0x72, 0x64,
    0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x5f, 0x43, 0x6f, 0x6c, 0x6f, 0x72, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x3f,
    0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x5f, 0x47, 0x6c, 0x6f,
    0x73, 0x73, 0x69, 0x6e, 0x65, 0x73, 0x73, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x3f, 0x05, 0x00, 0x00, 0x00, 0x5f, 0x4d, 0x6f, 0x64, 0x65, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xfd, 0xff, 0xff, 0xff, 0x08, 0x00, 0x00, 0x00,
    0x5f, 0x4d, 0x61, 0x69, 0x6e, 0x54, 0x65, 0x78, 0x05, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,
    0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x5f, 0x4c, 0x61, 0x62,
    0x65, 0x6c, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x68, 0x65, 0x6c, 0x6c,
    0x6f, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x5f, 0x55, 0x76, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3f, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x5f, 0x45, 0x4d, 0x49,
    0x53, 0x53, 0x49, 0x4f, 0x4e, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x5f, 0x41, 0x4c, 0x50, 0x48, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// python3: 0xfffffffb (index -5 unsigned) + the whole little-endian words of b'Standard'
// and of each value above ('hello' counts only b'hell') + the keyword bytes 1 and 0.
constexpr uint64_t kMaterialChecksum = 0x639803b1full;

class MaterialInput : public ::testing::TestWithParam<Input> {};
// Every reading test runs once with the memory input and once with the plain stream.
INSTANTIATE_TEST_SUITE_P(Inputs, MaterialInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

TEST_P(MaterialInput, BytesAndRoundTripThroughTheFactory) {
    auto m = makeMaterial();
    EXPECT_EQ(written([&](std::ostream& os) { m->serialize(os); }), kMaterialBytes);
    EXPECT_EQ(m->checksum(), kMaterialChecksum);
    // For a material, hash gives the same value as checksum.
    EXPECT_EQ(m->hash(), kMaterialChecksum);

    auto is = makeInput(GetParam(), kMaterialBytes);
    // The factory reads the tag word itself, unlike the deserialize call in the next test.
    std::shared_ptr<Material> read = Material::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(*read, *m);
    EXPECT_EQ(read->id, 4);
    EXPECT_EQ(read->index, -5);
    EXPECT_EQ(read->checksum(), kMaterialChecksum);
    ASSERT_EQ(read->getPropertyCount(), 6);
    // Property 4 is the string; only with the memory input do its bytes view the input buffer, and
    // with the plain stream the property owns them.
    EXPECT_EQ(read->getProperty(4)->data.is_shared(), GetParam() == Input::Memory);
    EXPECT_EQ(read->findKeyword("_EMISSION")->value, 1);
    // Writing what was read must give the golden bytes again, padding included.
    EXPECT_EQ(written([&](std::ostream& os) { read->serialize(os); }), kMaterialBytes);
}

TEST_P(MaterialInput, ReadingReusesAMaterialsListsAndReplacesThem) {
    auto target = Material::create();
    target->setProperty(MaterialProperty("stale", 1.0f));
    for (int i = 0; i < 10; ++i)
        target->addKeyword(MaterialKeyword(std::to_string(i).c_str(), true));
    auto is = makeInput(GetParam(), kMaterialBytes);
    int32_t tag = 0;
    // deserialize expects the stream positioned past the tag, so the tag word is read and thrown
    // away first.
    is->read(reinterpret_cast<char*>(&tag), 4);
    target->deserialize(*is);
    // The stale property and the ten keywords are replaced, not merged into: the material now
    // equals a fresh one and holds exactly two keywords.
    EXPECT_EQ(*target, *makeMaterial());
    EXPECT_EQ(target->getKeywordCount(), 2);
}

TEST(Material, ClearedMaterialBytes) {
    auto m = makeMaterial();
    m->clear();
    // python3: struct.pack('<i', 4) + s(b'') + struct.pack('<ii', -1, 0) + s(b'') +
    // struct.pack('<II', 0, 0)
    const Bytes expected = {4, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0};
    EXPECT_EQ(written([&](std::ostream& os) { m->serialize(os); }), expected);
    // With no shader, no values and no keywords left, and an index of 0, the checksum is 0; the id
    // of -1 takes no part in it.
    EXPECT_EQ(m->checksum(), 0u);
}

TEST(Material, ChecksumIgnoresNamesIdsAndTypeCodes) {
    auto a = makeMaterial();
    auto b = makeMaterial();
    b->name = "other";
    b->id = 99;
    b->findProperty("_Mode")->name = "_Renamed";
    // Changing only the type code leaves the bytes alone, so the checksum holds while equality,
    // which compares types, fails.
    b->findProperty("_Glossiness")->type = Type::Int;
    b->getKeyword(0)->name = "_X";
    EXPECT_EQ(b->checksum(), a->checksum());
    EXPECT_NE(*b, *a);
    // Only whole words count: a fifth byte of a value changes nothing.
    b->findProperty("_Label")->setString("hellX", 5);
    EXPECT_EQ(b->checksum(), a->checksum());
    // A keyword's byte counts as stored.
    b->getKeyword(1)->value = 2;
    EXPECT_EQ(b->checksum(), a->checksum() + 2);
}

TEST(Material, EqualityIgnoresIdAndIndex) {
    auto a = makeMaterial();
    auto b = makeMaterial();
    b->id = 1;
    b->index = 8;
    EXPECT_TRUE(*a == *b);
    b->shader = "Other";
    EXPECT_TRUE(*a != *b);
    b = makeMaterial();
    // A keyword's value is part of equality, and so is the keyword list itself, as the erase below
    // shows.
    b->getKeyword(0)->value = 0;
    EXPECT_NE(*a, *b);
    b = makeMaterial();
    b->eraseKeyword("_ALPHA");
    EXPECT_NE(*a, *b);
}

TEST(Material, SetPropertyReplacesInPlaceOrAppends) {
    auto m = Material::create();
    m->setProperty(MaterialProperty("a", 1.0f));
    m->setProperty(MaterialProperty("b", int32_t(2)));
    m->setProperty(MaterialProperty("c", 3.0f));
    MaterialProperty replacement("b", "xyz", 3);
    // A name already present is replaced in place at its index, keeping the order a, b, c, and the
    // argument receives the replaced property's bytes in exchange.
    m->setProperty(std::move(replacement));
    ASSERT_EQ(m->getPropertyCount(), 3);
    EXPECT_EQ(m->getProperty(1)->name, "b");
    EXPECT_EQ(m->getProperty(1)->type, Type::String);
    EXPECT_EQ(m->getProperty(1)->getArrayLength(), 3u);
    // The old bytes went to the argument.
    EXPECT_EQ(replacement.data.size(), 4u);
    EXPECT_EQ(replacement.get<int32_t>(), 2);

    // Erasing shifts later entries down, so c moves to index 1; names that are not present, and
    // nullptr, change nothing.
    m->eraseProperty("b");
    ASSERT_EQ(m->getPropertyCount(), 2);
    EXPECT_EQ(m->getProperty(0)->name, "a");
    EXPECT_EQ(m->getProperty(1)->name, "c");
    m->eraseProperty("missing");
    m->eraseProperty(nullptr);
    EXPECT_EQ(m->getPropertyCount(), 2);
    EXPECT_EQ(m->findProperty("a")->get<float>(), 1.0f);
    // Lookup matches whole names only: "ab" does not find "a", and an empty or null name finds
    // nothing.
    EXPECT_EQ(m->findProperty("ab"), nullptr);
    EXPECT_EQ(m->findProperty(""), nullptr);
    EXPECT_EQ(m->findProperty(nullptr), nullptr);
    // An index past the end, or a negative one, gives nullptr rather than an element.
    EXPECT_EQ(m->getProperty(2), nullptr);
    EXPECT_EQ(m->getProperty(-1), nullptr);
}

TEST(Material, KeywordsFollowTheSameRules) {
    auto m = Material::create();
    m->addKeyword(MaterialKeyword("a", false));
    m->addKeyword(MaterialKeyword("b", false));
    // Adding a name that is already there replaces its value in place: the count stays 2 and "a"
    // stays at index 0, now true.
    m->addKeyword(MaterialKeyword("a", true));
    ASSERT_EQ(m->getKeywordCount(), 2);
    EXPECT_TRUE(m->getKeyword(0)->getValue());
    EXPECT_FALSE(m->findKeyword("b")->getValue());
    // Erasing "a" moves "b" to index 0 and leaves index 1 empty.
    m->eraseKeyword("a");
    ASSERT_EQ(m->getKeywordCount(), 1);
    EXPECT_EQ(m->getKeyword(0)->name, "b");
    EXPECT_EQ(m->getKeyword(1), nullptr);
    EXPECT_EQ(m->findKeyword("a"), nullptr);
}

TEST(MaterialProperty, SettersWriteExactlyTheWidenedBytes) {
    const mu::float2 v2[2] = {{1, 2}, {3, 4}};
    const mu::float3 v3 = {1, 1, 1};
    const mu::float4 v4 = {1, 2, 3, 4};
    const float floats[3] = {0.5f, 1.5f, 2.5f};
    const mu::float3x3 m3 = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    const mu::float4x4 m4 = {{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}}};
    auto texture = Texture::create();
    texture->id = 12;

    struct Case {
        const char* what;
        void (*set)(MaterialProperty&, const void*);
        const void* arg;
        Type type;
        size_t length;
        std::vector<float> floats;  // the expected bytes read as floats
    };
    // Each vector element takes four floats, with missing components filled with 0, and each
    // matrix takes sixteen; a 3x3 gets a zero fourth column and 0, 0, 0, 1 as its last row.
    const Case cases[] = {
        {"float3",
         [](MaterialProperty& p, const void* a) { p.setVector(*(const mu::float3*)a); },
         &v3,
         Type::Vector,
         1,
         {1, 1, 1, 0}},
        {"float2[2]",
         [](MaterialProperty& p, const void* a) { p.setVectorArray((const mu::float2*)a, 2); },
         v2,
         Type::Vector,
         2,
         {1, 2, 0, 0, 3, 4, 0, 0}},
        {"float4",
         [](MaterialProperty& p, const void* a) { p.setVector(*(const mu::float4*)a); },
         &v4,
         Type::Vector,
         1,
         {1, 2, 3, 4}},
        {"floats",
         [](MaterialProperty& p, const void* a) { p.setFloatArray((const float*)a, 3); },
         floats,
         Type::Float,
         3,
         {0.5f, 1.5f, 2.5f}},
        {"float3x3",
         [](MaterialProperty& p, const void* a) { p.setMatrix(*(const mu::float3x3*)a); },
         &m3,
         Type::Matrix,
         1,
         {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}},
        {"float4x4",
         [](MaterialProperty& p, const void* a) { p.setMatrix(*(const mu::float4x4*)a); },
         &m4,
         Type::Matrix,
         1,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"float2x2[0]",
         [](MaterialProperty& p, const void*) {
             // A null source gives an empty matrix property even with a count of 4.
             p.setMatrixArray((const mu::float2x2*)nullptr, 4);
         },
         nullptr,
         Type::Matrix,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a 9-byte string property, so a setter that kept any old byte or
        // the old type would show in the checks.
        MaterialProperty p("p", "borrowed?", 9);
        c.set(p, c.arg);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.getArrayLength(), c.length);
        EXPECT_EQ(floatsOf(p), c.floats);
    }

    MaterialProperty p;
    // Setting a texture object stores a reference carrying the texture's id, 12 here.
    p.setTexture(texture);
    EXPECT_EQ(p.type, Type::Texture);
    EXPECT_EQ(p.getArrayLength(), 1u);
    EXPECT_EQ(p.get<TextureReference>().id, 12);
    // A null texture still writes a full 24-byte reference, with id -1.
    p.setTexture(std::shared_ptr<Texture>());
    // python3: struct.pack('<iI4f', -1, 0, 1, 1, 0, 0)
    const Bytes empty_reference = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0x80, 0x3f,
                                   0,    0,    0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0,    0};
    ASSERT_EQ(p.data.size(), 24u);
    EXPECT_EQ(Bytes(p.data.begin(), p.data.end()), empty_reference);
}

TEST(MaterialProperty, StringKeepsExactlyTheCountedBytes) {
    const char text[16] = "fifteen chars..";  // 15 characters and the terminating zero
    MaterialProperty p;
    p.name = "s";
    // The count includes the terminating zero, and all 16 bytes are kept.
    p.setString(text, 16);
    EXPECT_EQ(p.getArrayLength(), 16u);
    // python3: s(b's') + struct.pack('<i', 6) + struct.pack('<I', 16) + text: no padding.
    const Bytes bytes = written([&](std::ostream& os) { p.serialize(os); });
    ASSERT_EQ(bytes.size(), 8u + 4u + 4u + 16u);
    // bytes[12] is the low byte of the length word, which follows the 8 name bytes and the 4 type
    // bytes; the last byte is the text's terminating zero, so nothing is padded after it.
    EXPECT_EQ(bytes[12], 16);
    EXPECT_EQ(bytes.back(), 0);
}

TEST(MaterialProperty, ArrayLengthPerTypeCode) {
    const struct {
        int32_t type;
        size_t bytes, length;
    } cases[] = {
        {0, 8, 0},   {1, 8, 2},  {2, 12, 3}, {3, 32, 2}, {3, 20, 1},
        {4, 128, 2}, {5, 48, 2}, {6, 5, 5},  {9, 8, 1},  {-1, 0, 1},
    };
    // For each type code the byte count is divided by an element size and rounded down: 4 for
    // codes 1 and 2, 16 for 3 (so 20 bytes give 1), 64 for 4, 24 for 5 and 1 for 6; code 0 gives
    // 0, and codes 9 and -1 give 1 whatever the size.
    for (const auto& c : cases) {
        MaterialProperty p;
        p.data.resize(c.bytes);
        p.type = Type(c.type);
        EXPECT_EQ(p.getArrayLength(), c.length) << c.type;
    }
}

TEST(MaterialProperty, EqualityComparesNameTypeAndBytes) {
    MaterialProperty a("x", 1.0f), b("x", 1.0f);
    EXPECT_EQ(a, b);
    b.name = "y";
    EXPECT_NE(a, b);
    b.name = "x";
    b.type = Type::Int;
    EXPECT_NE(a, b);
    // An empty float array differs from a property holding 1.0 by its bytes, and so does a float
    // of 2.0 with the same name and type.
    b.setFloatArray(nullptr, 0);
    EXPECT_NE(a, b);
    b.setFloat(2.0f);
    EXPECT_NE(a, b);
    // A property viewing the same bytes.
    MaterialProperty view;
    view.name = "x";
    view.type = Type::Float;
    // Sharing a's bytes counts as equal, since equality compares the contents along with name and
    // type.
    view.data = a.data;
    EXPECT_EQ(view, a);
}

TEST(MaterialProperty, GetReadsTheFirstElementWithoutReadingPastTheBytes) {
    MaterialProperty p("v", mu::float3{1, 2, 3});
    // get reads the first element as T; where T is larger than the stored bytes, the rest reads as
    // 0, so a float4x4 from this 16-byte property has m[3].w = 0.
    EXPECT_EQ(p.get<float>(), 1.0f);
    const mu::float4 v = p.get<mu::float4>();
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(v.w, 0.0f);
    const mu::float4x4 m = p.get<mu::float4x4>();
    EXPECT_EQ(m.m[0].y, 2.0f);
    EXPECT_EQ(m.m[3].w, 0.0f);
    EXPECT_EQ(p.getArray<mu::float4>()[0].x, 1.0f);
    MaterialProperty none;
    // An empty property gives a zero value from get and nullptr from getArray.
    EXPECT_EQ(none.get<int32_t>(), 0);
    EXPECT_EQ(none.getArray<float>(), nullptr);
}

TEST(MaterialPool, RawMaterialsComeBackCleared) {
    Material* m = Material::createRaw();
    m->name = "raw";
    m->setProperty(MaterialProperty("a", 1.0f));
    // release returns the raw material to its pool, and the next createRaw hands back the same
    // pointer with name and properties cleared.
    m->release();
    Material* again = Material::createRaw();
    EXPECT_EQ(again, m);
    EXPECT_TRUE(again->name.empty());
    EXPECT_EQ(again->getPropertyCount(), 0);
    again->release();
}

}  // namespace
}  // namespace ms
