/*
 * Checks Transform's wire form against fixed little-endian byte sequences, and reads those bytes
 * back from memory and plain inputs, whole, truncated and with corrupt counts. It also checks the
 * data flags that updateDataFlags derives, the checksums, named-value ordering and storage, matrix
 * decomposition and composition, the delta operations diff, lerp, strip and merge, and pool reuse.
 * makeFull and kFullBytes belong together: serializing makeFull must give exactly kFullBytes, and
 * most reading tests compare what they parse against a fresh makeFull. The pool tests depend on a
 * released object being the next one handed out.
 */
#include "ms/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/streams.h"
#include "mu/vector_math.h"
#include "stream_helpers.h"
#include "tests/mu/same_rotation.h"

namespace ms {
namespace {

using test::Bytes;
using test::operator+;
using mu::test::expectSameRotation;
using test::Input;
using test::makeInput;
using test::written;

// Positive infinity is the "unset" value of the float members: a fresh transform serializes it and
// a released one comes back holding it.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Used to show that a NaN component does not make a member count as set, and that a NaN difference
// counts as equal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The value bytes as text, read without detaching them.
std::string text(const NamedValue& v) {
    return std::string(v.data.begin(), v.data.end());
}

// Collects everything serialize writes into a byte vector, so whole messages can be compared with
// EXPECT_EQ.
Bytes serialized(const Entity& e) {
    return written([&](std::ostream& os) { e.serialize(os); });
}

// Absolute tolerance per component; the default 1e-5 suits values built from a few float
// operations.
void expectNear(mu::float3 a, mu::float3 b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Quaternions q and -q are the same rotation.
void expectNear(const mu::float4x4& a, const mu::float4x4& b, float eps = 1e-5f) {
    // Compares all sixteen elements through mu::at; the failure message names the first index the
    // column and the second the row.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(mu::at(a, i, j), mu::at(b, i, j), eps) << "column " << i << " row " << j;
}

// Every member of the transform part set, and named values given out of order.
std::shared_ptr<Transform> makeFull() {
    std::shared_ptr<Transform> t = Transform::create("/root/a");
    t->id = 3;
    t->external_id = 9;
    t->position = {1, 2, 3};
    // A unit quaternion, since 0.6² + 0.8² = 1, so no normalisation changes it on the way through.
    t->rotation = {0, 0, 0.6f, 0.8f};
    // The negative z gives toMatrix a flipped axis to reproduce.
    t->scale = {1.5f, 2, -1};
    // Read back as visibility bits 27.
    t->visibility = VisibilityFlags(true, true, false, true, true);
    // updateDataFlags does not announce int_a or int_b, so their flags are set by hand further
    // down.
    t->int_a = 5;
    t->int_b = -6;
    // Six bytes: the wire form pads it to a whole number of four-byte words.
    t->reference = "/abcde";
    NamedValue b;
    b.name = "b";
    const mu::float3 values[2] = {{1, 2, 3}, {4, 5, 6}};
    // Two float3 make a Float3 value of 24 bytes and two elements.
    b.set(values, 2);
    // addNamedValue keeps the list sorted, so "a", added second, ends up at index 0; the reading
    // test relies on that order.
    t->addNamedValue(std::move(b));
    NamedValue a;
    a.name = "a";
    // Five bytes, so the wire form pads the data to eight.
    a.setString("hello", 5);
    t->addNamedValue(a);
    // These bits survive updateDataFlags, which only recomputes the bits of members it can
    // inspect; together the flags come to 510, checked below.
    t->data_flags = Transform::HasIntA | Transform::HasIntB;
    t->updateDataFlags();
    return t;
}

// python3 (struct, little-endian): pack('<iiiI', 1, 3, 9, 7) + b'/root/a\0' + pack('<I', 510)
// + pack('<3f', 1, 2, 3) + pack('<4f', 0, 0, 0.6, 0.8) + pack('<3f', 1.5, 2, -1)
// + pack('<iii', 27, 5, -6) + pack('<I', 6) + b'/abcde\0\0' + pack('<I', 2)
// + pack('<I', 1) + b'a\0\0\0' + pack('<iI', 1, 5) + b'hello\0\0\0'
// + pack('<I', 1) + b'b\0\0\0' + pack('<iI', 5, 24) + pack('<6f', 1, 2, 3, 4, 5, 6)
const Bytes kFullBytes = {
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
    0x2f, 0x72, 0x6f, 0x6f, 0x74, 0x2f, 0x61, 0x00, 0xfe, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x9a, 0x99, 0x19, 0x3f, 0xcd, 0xcc, 0x4c, 0x3f, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x00, 0x80, 0xbf, 0x1b, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xfa, 0xff, 0xff, 0xff,
    0x06, 0x00, 0x00, 0x00, 0x2f, 0x61, 0x62, 0x63, 0x64, 0x65, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
    0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00,
    0x05, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0xc0, 0x40,
};

// ---- Wire form ----

TEST(TransformWire, NewTransformSendsOnlyWhatUpdateDataFlagsFinds) {
    // No path and every float member unset.
    std::shared_ptr<Transform> t = Transform::create();
    // python3: pack('<iiiI', 1, -1, -1, 0) + pack('<I', 14) + pack('<10f', *[inf] * 10)
    Bytes unset = {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                   0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00};
    // Ten unset float words: three for position, four for rotation and three for scale.
    for (int i = 0; i < 10; ++i) unset = unset + Bytes{0x00, 0x00, 0x80, 0x7f};
    // The default flags announce position, rotation and scale, so all ten unset floats are sent.
    EXPECT_EQ(serialized(*t), unset);

    // Finds no set member and clears those bits, leaving only the header and a zero flag word.
    t->updateDataFlags();
    // python3: pack('<iiiI', 1, -1, -1, 0) + pack('<I', 0)
    const Bytes bare = {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                        0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(serialized(*t), bare);
}

TEST(TransformWire, FullTransformBytesAreStableAndCountedAlike) {
    std::shared_ptr<Transform> t = makeFull();
    EXPECT_EQ(t->data_flags, 510u);
    EXPECT_EQ(serialized(*t), kFullBytes);
    // A second call gives the same bytes, so serialize leaves the transform as it was.
    EXPECT_EQ(serialized(*t), kFullBytes);
    mu::CounterStream counter;
    t->serialize(counter);
    // Flushed before reading the size, so the count covers everything written.
    counter.flush();
    // Counting and writing agree, so a size computed by counting fits the real output.
    EXPECT_EQ(counter.size(), int64_t(kFullBytes.size()));
}

// Runs each reading test on both Input kinds, as instantiated below.
class TransformInput : public ::testing::TestWithParam<Input> {};

TEST_P(TransformInput, FullTransformReadsBackEqual) {
    std::shared_ptr<Transform> original = makeFull();
    auto is = makeInput(GetParam(), kFullBytes);
    // Entity::create reads the leading type word and builds a Transform from the rest of the
    // stream.
    std::shared_ptr<Entity> e = Entity::create(*is);
    // Reading stops exactly at the end: no byte is left over and none is missing.
    EXPECT_TRUE(test::consumedAll(*is));
    auto* t = dynamic_cast<Transform*>(e.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, 3);
    EXPECT_EQ(t->external_id, 9);
    EXPECT_EQ(t->path, "/root/a");
    EXPECT_EQ(t->data_flags, 510u);
    EXPECT_TRUE(t->equals(*original));
    EXPECT_EQ(t->visibility.bits, 27);
    ASSERT_EQ(t->named_values.size(), 2u);
    // Index 0 is "a": the sorted order survives the round trip.
    EXPECT_EQ(text(t->named_values[0]), "hello");
    EXPECT_EQ(t->named_values[1].get<mu::float3>()[1], (mu::float3{4, 5, 6}));
    EXPECT_EQ(t->transformChecksum(), original->transformChecksum());
    // Re-serializing what was read gives the same bytes, so reading loses nothing.
    EXPECT_EQ(serialized(*t), kFullBytes);

    // Named values read from a memory stream view its buffer; others own their bytes.
    const bool views = GetParam() == Input::Memory;
    // The float3 value is checked because it is the one with several elements.
    EXPECT_EQ(t->named_values[1].data.is_shared(), views);
    // detach copies every viewed byte into owned storage, so the transform no longer depends on
    // the input buffer.
    t->detach();
    EXPECT_FALSE(t->named_values[1].data.is_shared());
    EXPECT_EQ(t->named_values[1].get<mu::float3>()[0], (mu::float3{1, 2, 3}));
}

TEST_P(TransformInput, EveryTruncationFailsTheStreamCleanly) {
    // Every prefix, from empty up to one byte short of the full message.
    for (size_t n = 0; n < kFullBytes.size(); ++n) {
        auto is = makeInput(GetParam(), Bytes(kFullBytes.begin(), kFullBytes.begin() + n));
        // Fewer than four bytes cannot hold the type word, so create throws instead of returning
        // an entity.
        if (n < 4) {
            EXPECT_THROW(Entity::create(*is), std::runtime_error) << n;
            continue;
        }
        // With the type known, create returns a partly filled transform and reports the short read
        // through the stream's fail bit.
        std::shared_ptr<Entity> e = Entity::create(*is);
        EXPECT_TRUE(is->fail()) << n;
        ASSERT_NE(e, nullptr);
        // What was read stays within the bytes given.
        auto* t = static_cast<Transform*>(e.get());
        // No length field in the cut input led to a value longer than the bytes that actually
        // exist.
        for (const NamedValue& v : t->named_values) EXPECT_LE(v.data.size(), n);
    }
}

TEST_P(TransformInput, CorruptCountsFailWithoutTrustingThem) {
    // Offsets into kFullBytes: path length 12, reference length 80, named-value count 92,
    // first name length 96, first byte count 108.
    const size_t offsets[] = {12, 80, 92, 96, 108};
    for (size_t offset : offsets) {
        // Each count is far larger than the 160-byte input.
        for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x00100000u}) {
            Bytes bytes = kFullBytes;
            // Overwrites the four bytes at that offset with the count in host byte order.
            std::memcpy(&bytes[offset], &count, 4);
            auto is = makeInput(GetParam(), bytes);
            std::shared_ptr<Entity> e = Entity::create(*is);
            EXPECT_TRUE(is->fail()) << offset << " " << count;
            auto* t = static_cast<Transform*>(e.get());
            // Whatever was read before failing stays bounded by the input size.
            EXPECT_LE(t->path.size(), bytes.size());
            EXPECT_LE(t->reference.size(), bytes.size());
            EXPECT_LE(t->named_values.size(), bytes.size());
        }
    }
}

// The last argument turns each Input value into the name suffix of its test instance.
INSTANTIATE_TEST_SUITE_P(Inputs, TransformInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

TEST(TransformWire, UnchangedSendsOnlyTheFlagWordAndReadingKeepsTheRest) {
    std::shared_ptr<Transform> base = makeFull();
    std::shared_ptr<Transform> t = makeFull();
    t->path = "/root/a";
    // Stripping against an equal base marks the transform Unchanged and drops its path, as the
    // later strip test also shows.
    ASSERT_TRUE(t->strip(*base));
    EXPECT_TRUE(t->isUnchanged());
    // python3: pack('<iiiI', 1, 3, 9, 0) + pack('<I', 511)
    const Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x01, 0x00, 0x00};
    // Only the ids, a zero path length and the flag word 511 are sent: the 510 of the full members
    // plus the Unchanged bit.
    EXPECT_EQ(serialized(*t), expected);

    std::shared_ptr<Transform> reader = Transform::create();
    // Preset to a value makeFull does not use, so it shows whether deserialize writes the member.
    reader->position = {7, 8, 9};
    // Drops the first four bytes, the type word Entity::create would consume, because deserialize
    // is called directly.
    auto is = makeInput(Input::Plain, Bytes(expected.begin() + 4, expected.end()));
    reader->deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(reader->data_flags, 511u);
    // An Unchanged body leaves the members as they were.
    EXPECT_EQ(reader->position, (mu::float3{7, 8, 9}));

    // merge against the same base restores every member and keeps Unchanged.
    ASSERT_TRUE(reader->merge(*base));
    EXPECT_EQ(reader->path, "/root/a");
    EXPECT_TRUE(reader->equals(*base));
    EXPECT_TRUE(reader->isUnchanged());
}

TEST(TransformWire, NamedValueOfFiveBytesIsPadded) {
    NamedValue v;
    v.name = "abc";
    v.setString("12345", 5);
    // python3: pack('<I', 3) + b'abc\0' + pack('<iI', 1, 5) + b'12345\0\0\0'
    const Bytes expected = {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x05, 0x00, 0x00, 0x00, 0x31, 0x32, 0x33, 0x34, 0x35, 0x00, 0x00, 0x00};
    // The name "abc" and its terminator fill one word; the five data bytes are padded to eight.
    EXPECT_EQ(written([&](std::ostream& os) { v.serialize(os); }), expected);
}

// ---- Data flags ----

TEST(TransformFlags, UpdateDataFlagsFollowsTheMembers) {
    // Each case fills a fresh, all-unset transform, then gives the exact flag word updateDataFlags
    // must produce.
    struct Case {
        const char* what;
        void (*fill)(Transform&);
        uint32_t flags;
    };
    const Case cases[] = {
        {"nothing", [](Transform&) {}, 0},
        {"position",
         [](Transform& t) {
             t.position = {1, 2, 3};
         },
         2},
        {"one NaN, others +inf",
         [](Transform& t) {
             // A NaN does not make the position count as set, but a -inf does, in the next case.
             t.position = {kNaN, kInf, kInf};
         },
         0},
        {"one -inf",
         [](Transform& t) {
             t.position = {-kInf, kInf, kInf};
         },
         2},
        {"one rotation component", [](Transform& t) { t.rotation.w = 1; }, 4},
        {"scale",
         [](Transform& t) {
             t.scale = {1, 1, 1};
         },
         8},
        {"position and visibility",
         [](Transform& t) {
             t.position = {1, 2, 3};
             // The default visibility counts as set and adds 16.
             t.visibility = VisibilityFlags();
         },
         18},
        {"position, visibility and reference",
         [](Transform& t) {
             t.position = {1, 2, 3};
             t.visibility = VisibilityFlags();
             // The reference adds 128, giving 2 + 16 + 128 = 146.
             t.reference = "/a";
         },
         146},
        {"int_a alone is not announced", [](Transform& t) { t.int_a = 5; }, 0},
        {"caller bits 0, 5, 6 and 9 up are kept", [](Transform& t) { t.data_flags = 0xFFFFFE61u; },
         0xFFFFFE61u},
        {"named value",
         [](Transform& t) {
             NamedValue v;
             v.name = "n";
             // A named value with a name and no data still adds 256.
             t.addNamedValue(v);
         },
         256},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Transform> t = Transform::create();
        c.fill(*t);
        t->updateDataFlags();
        EXPECT_EQ(t->data_flags, c.flags) << c.what;
    }
}

TEST(VisibilityFlags, WordsFromSwitches) {
    // The default word has all five switches on; below, the first argument maps to 1 and the last
    // two map to 8 and 16.
    EXPECT_EQ(VisibilityFlags().bits, 31);
    EXPECT_EQ(VisibilityFlags(true, false, false, false, false).bits, 1);
    EXPECT_EQ(VisibilityFlags(false, false, false, true, true).bits, 24);
    EXPECT_TRUE(VisibilityFlags::unset().isUnset());
    // A fresh transform carries the unset visibility, all bits set.
    EXPECT_EQ(Transform::create()->visibility.bits, -1);
}

// ---- Checksums ----

TEST(TransformChecksum, SumsMemberChecksumsFlagsAndVisibility) {
    // python3: the 32-bit word sums of the position, rotation and scale bytes, plus 5,
    // 2**32 - 6 and 27, plus the word '/abc' of '/abcde' (the trailing 'de' is left out).
    EXPECT_EQ(makeFull()->transformChecksum(), 0x3e0c8c7b0ull);
    // Named values are not part of it.
    std::shared_ptr<Transform> t = makeFull();
    t->named_values.clear();
    // Clearing the named values leaves the sum the same.
    EXPECT_EQ(t->transformChecksum(), 0x3e0c8c7b0ull);
    // Unset members: nine +inf words (0x7f800000) and visibility -1 (0xffffffff).
    EXPECT_EQ(Transform::create()->transformChecksum(), 10ull * 0x7f800000 + 0xffffffffull);
    // Both are zero for this transform.
    EXPECT_EQ(t->hash(), 0u);
    EXPECT_EQ(t->geometryChecksum(), 0u);
}

TEST(NamedValue, ChecksumElementCountAndCopy) {
    NamedValue v;
    const mu::float3 values[2] = {{1, 2, 3}, {4, 5, 6}};
    v.set(values, 2);
    EXPECT_EQ(v.type, NamedValue::Type::Float3);
    EXPECT_EQ(v.data.size(), 24u);
    // The element count is the byte count divided by the element size: 24 / 12 = 2.
    EXPECT_EQ(v.elementCount(), 2u);
    // python3: sum of the words of pack('<6f', 1, 2, 3, 4, 5, 6)
    EXPECT_EQ(v.checksum(), 0x181a00000ull);
    mu::float3 out[2];
    v.copyTo(out);
    EXPECT_EQ(out[1], values[1]);

    v.type = NamedValue::Type::Unknown;
    // A type with no known element size gives a count of zero, both for Unknown and for the raw
    // type number 11.
    EXPECT_EQ(v.elementCount(), 0u);
    v.type = static_cast<NamedValue::Type>(11);
    EXPECT_EQ(v.elementCount(), 0u);

    v.set(2.5f);
    EXPECT_EQ(v.type, NamedValue::Type::Float);
    EXPECT_EQ(*v.get<float>(), 2.5f);
    // A 3×3 float matrix is 36 bytes and counts as one element.
    v.set(float3x3{});
    EXPECT_EQ(v.data.size(), 36u);
    EXPECT_EQ(v.elementCount(), 1u);
}

TEST(NamedValue, CopiesViewTheSourceAndSettersOwn) {
    NamedValue a;
    a.name = "a";
    a.set(int32_t(4));
    NamedValue copy = a;
    // Copying a NamedValue shares its bytes instead of duplicating them.
    EXPECT_TRUE(copy.data.is_shared());
    // std::as_const picks the const data() of both values, so the pointer comparison goes through
    // no non-const accessor.
    EXPECT_EQ(std::as_const(copy).data.data(), std::as_const(a).data.data());
    EXPECT_TRUE(copy == a);
    // A setter gives the copy storage of its own; the source keeps its old value.
    copy.set(int32_t(5));
    EXPECT_FALSE(copy.data.is_shared());
    EXPECT_TRUE(copy != a);
    EXPECT_EQ(*a.get<int32_t>(), 4);
}

// ---- Named values ----

TEST(Transform, NamedValuesStaySortedAndAreFoundByExactName) {
    std::shared_ptr<Transform> t = Transform::create();
    // The last name is the single byte 0xe9, to test how bytes above 0x7f sort.
    for (const char* name : {"b", "a", "c", "ab", "\xe9"}) {
        NamedValue v;
        v.name = name;
        t->addNamedValue(v);
    }
    std::vector<std::string> names;
    for (const NamedValue& v : t->named_values) names.push_back(v.name);
    // Bytes compare unsigned: 0xe9 sorts last.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "c", "\xe9"}));
    ASSERT_NE(t->findNamedValue("b"), nullptr);
    EXPECT_EQ(t->findNamedValue("b")->name, "b");
    // Lookups need the whole name: a longer name and the empty name both miss.
    EXPECT_EQ(t->findNamedValue("bb"), nullptr);
    EXPECT_EQ(t->findNamedValue(""), nullptr);
    // getNamedValue counts by position in the sorted list.
    EXPECT_EQ(t->getNamedValue(1)->name, "ab");

    // A value added by copy owns its bytes: the caller's value may go first.
    auto local = std::make_unique<NamedValue>();
    local->name = "z";
    local->set(7.0f);
    t->addNamedValue(*local);
    // The source is destroyed before the lookup, so the stored value cannot depend on it.
    local.reset();
    EXPECT_EQ(*t->findNamedValue("z")->get<float>(), 7.0f);
}

// ---- Matrices ----

TEST(TransformMatrix, SetFromMatrixCases) {
    // sin and cos of 45°, so (0, 0, r, r) is a quarter turn about z.
    const float r = std::sqrt(0.5f);
    struct Case {
        const char* what;
        mu::float4x4 m;
        mu::float3 position;
        mu::quatf rotation;
        mu::float3 scale;
    };
    const Case cases[] = {
        {"identity", mu::float4x4_identity(), {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {"uniform scale within tolerance of 1",
         mu::scale44({1.00005f, 1.00005f, 1.00005f}),
         {0, 0, 0},
         {0, 0, 0, 1},
         {1, 1, 1}},
        {"mirror in x: negative scale and a half turn about x",
         mu::scale44({-1, 1, 1}),
         {0, 0, 0},
         {1, 0, 0, 0},
         {-1, -1, -1}},
        // python3: axis (1,2,3)/sqrt(14), 40 degrees, textbook rotation matrix times scale
        // (2, 3, 4), translation (4, 5, 6); expected quaternion is axis*sin(20°), cos(20°)
        {"rotation, scale and translation",
         {{{1.56551111f, 1.09759772f, -0.586902201f, 0},
           {-1.44586325f, 2.49866676f, 0.816176653f, 0},
           {1.57487106f, -0.286102176f, 3.66577768f, 0},
           {4, 5, 6, 1}}},
         {4, 5, 6},
         {0.0914087283f, 0.182817457f, 0.274226185f, 0.939692621f},
         {2, 3, 4}},
        {"quarter turn about z with the x axis collapsed",
         {{{0, 0, 0, 0}, {-2, 0, 0, 0}, {0, 0, 3, 0}, {1, 1, 1, 1}}},
         {1, 1, 1},
         {0, 0, r, r},
         {0, 2, 3}},
        {"all axes collapsed",
         {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}},
         {0, 0, 0},
         {0, 0, 0, 1},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<Transform> t = Transform::create();
        // Preset so the test shows setFromMatrix leaves the flags alone.
        t->data_flags = 0x20;
        t->setFromMatrix(c.m);
        expectNear(t->position, c.position);
        expectSameRotation(t->rotation, c.rotation);
        expectNear(t->scale, c.scale);
        EXPECT_EQ(t->data_flags, 0x20u);
        // The members rebuild the input matrix, even in the cases with collapsed axes.
        expectNear(t->toMatrix(), c.m, 1e-4f);
    }
    std::shared_ptr<Transform> t = Transform::create();
    t->setFromMatrix(mu::float4x4_identity());
    // Exactly 1, not just nearly: near-unit scales are snapped.
    EXPECT_EQ(t->scale, (mu::float3{1, 1, 1}));
    t->setFromMatrix(mu::scale44({1.00005f, 1.00005f, 1.00005f}));
    EXPECT_EQ(t->scale, (mu::float3{1, 1, 1}));
}

TEST(TransformMatrix, OneOrTwoCollapsedAxesStillGiveAUnitRotation) {
    // Two collapsed axes, two collapsed axes again, then one collapsed axis with the other two
    // parallel.
    const mu::float4x4 cases[] = {
        {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 1}}},
        {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}},
        {{{1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}},  // the two left are parallel
    };
    for (const mu::float4x4& m : cases) {
        std::shared_ptr<Transform> t = Transform::create();
        t->setFromMatrix(m);
        const mu::quatf q = t->rotation;
        // The quaternion still has unit length with no full basis to take it from.
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    }
    // With only axes that keep their length, the matrix is reproduced.
    std::shared_ptr<Transform> t = Transform::create();
    t->setFromMatrix(cases[0]);
    expectNear(t->toMatrix(), cases[0]);
    t->setFromMatrix(cases[1]);
    expectNear(t->toMatrix(), cases[1]);
}

TEST(TransformMatrix, ToMatrixScalesRotatesThenTranslates) {
    std::shared_ptr<Transform> t = makeFull();
    // python3: textbook rotation matrix of (0, 0, 0.6f, 0.8f), columns times (1.5, 2, -1),
    // translation (1, 2, 3)
    const mu::float4x4 expected = {{{0.419999914f, 1.44000008f, 0, 0},
                                    {-1.9200001f, 0.559999886f, 0, 0},
                                    {0, 0, -1, 0},
                                    {1, 2, 3, 1}}};
    // The z column is (0, 0, -1): turning about z leaves that axis in place and the -1 scale flips
    // it.
    expectNear(t->toMatrix(), expected);
}

TEST(TransformMatrix, FromMatrixOfToMatrixGivesTheSameMembers) {
    std::shared_ptr<Transform> t = Transform::create();
    t->position = {-3, 0.5f, 7};
    const float n = std::sqrt(1.0f + 4 + 9 + 16);
    // Divided by √30 so the quaternion has unit length.
    t->rotation = {1 / n, -2 / n, 3 / n, 4 / n};
    t->scale = {0.5f, 2, 3};
    std::shared_ptr<Transform> back = Transform::create();
    // All scales are positive here, so the decomposition can give the very same members back.
    back->setFromMatrix(t->toMatrix());
    expectNear(back->position, t->position);
    expectSameRotation(back->rotation, t->rotation);
    expectNear(back->scale, t->scale);
}

TEST(TransformMatrix, ApplyMatrixActsInLocalSpace) {
    const float r = std::sqrt(0.5f);
    std::shared_ptr<Transform> t = Transform::create();
    t->position = {1, 2, 3};
    t->rotation = {0, 0, r, r};  // quarter turn about z
    t->scale = {2, 2, 2};
    mu::float4x4 shift = mu::float4x4_identity();
    // A one-unit move along local x.
    shift.m[3] = {1, 0, 0, 1};
    t->applyMatrix(shift);
    // Local x, scaled by 2 and turned onto y, is added to the position.
    expectNear(t->position, {1, 4, 3});
    expectSameRotation(t->rotation, {0, 0, r, r});
    expectNear(t->scale, {2, 2, 2});

    // Within 0.0001 of the identity nothing changes, not even through rounding.
    const mu::float3 before = t->position;
    // 0.00009 is under the 0.0001 threshold, so the matrix is treated as the identity and the
    // position is compared exactly.
    shift.m[3] = {0.00009f, 0, 0, 1};
    t->applyMatrix(shift);
    EXPECT_EQ(t->position, before);
}

TEST(TransformMatrix, ResetToIdentity) {
    std::shared_ptr<Transform> t = makeFull();
    mu::float4x4 moved = mu::float4x4_identity();
    moved.m[3] = {1, 2, 3, 1};
    t->setGlobalMatrix(moved);
    t->setLocalMatrix(moved);
    // Resets placement and both cached matrices but keeps the data flags, as checked below.
    t->resetToIdentity();
    EXPECT_EQ(t->position, (mu::float3{0, 0, 0}));
    EXPECT_EQ(t->rotation, (mu::quatf{0, 0, 0, 1}));
    EXPECT_EQ(t->scale, (mu::float3{1, 1, 1}));
    EXPECT_EQ(t->globalMatrix(), mu::float4x4_identity());
    EXPECT_EQ(t->localMatrix(), mu::float4x4_identity());
    EXPECT_EQ(t->data_flags, 510u);
}

// ---- Interpolation ----

TEST(TransformDelta, LerpInterpolatesPlacementOnly) {
    const float r = std::sqrt(0.5f);
    std::shared_ptr<Transform> a = Transform::create();
    a->position = {0, 0, 0};
    a->rotation = {0, 0, 0, 1};
    a->scale = {1, 1, 1};
    std::shared_ptr<Transform> b = Transform::create();
    b->position = {2, 4, -6};
    b->rotation = {0, 0, r, r};
    b->scale = {3, 3, 3};
    b->int_a = 9;
    b->reference = "/b";
    std::shared_ptr<Transform> t = Transform::create();
    t->int_a = 1;
    // At 0.25: position 0.25·(2, 4, -6) = (0.5, 1, -1.5), scale 1 + 0.25·2 = 1.5, and a quarter of
    // the 90° turn, 22.5°.
    ASSERT_TRUE(t->lerp(*a, *b, 0.25f));
    expectNear(t->position, {0.5f, 1, -1.5f});
    expectNear(t->scale, {1.5f, 1.5f, 1.5f});
    // python3: (0, 0, sin(11.25°), cos(11.25°))
    expectSameRotation(t->rotation, {0, 0, 0.195090322f, 0.98078528f});
    // lerp writes only placement, so t keeps its own int_a and reference instead of taking b's.
    EXPECT_EQ(t->int_a, 1);
    EXPECT_EQ(t->reference, "");
}

TEST(TransformDelta, DiffUsesTheTolerance) {
    struct Case {
        float offset;
        bool unchanged;
    };
    // A NaN difference counts as equal in the comparisons between versions.
    for (const Case c : {Case{0.00005f, true}, Case{0.0002f, false}, Case{kNaN, true}}) {
        std::shared_ptr<Transform> a = makeFull();
        std::shared_ptr<Transform> b = makeFull();
        b->position.y += c.offset;
        std::shared_ptr<Transform> t = Transform::create();
        // The Unchanged bit is preset opposite to the expected result, so the check proves diff
        // sets and clears it itself, while HasIntA is kept.
        t->data_flags = Transform::HasIntA | (c.unchanged ? 0u : uint32_t(Transform::Unchanged));
        ASSERT_TRUE(t->diff(*a, *b));
        EXPECT_EQ(t->isUnchanged(), c.unchanged) << c.offset;
        EXPECT_TRUE(t->data_flags & Transform::HasIntA);
    }
    // Unset members compare equal (inf - inf is NaN); other differences count.
    std::shared_ptr<Transform> a = Transform::create();
    std::shared_ptr<Transform> b = Transform::create();
    // Two fresh transforms compare equal even though all their members are unset.
    EXPECT_TRUE(a->equals(*b));
    b->named_values.resize(1);
    EXPECT_FALSE(a->equals(*b));
    b = makeFull();
    a = makeFull();
    // One byte changed in case is enough to make the transforms differ.
    a->named_values[0].setString("hellO", 5);
    EXPECT_FALSE(a->equals(*b));
}

TEST(TransformDelta, RefusesEntitiesOfOtherKinds) {
    // Two bare entities share a kind, but not this transform's.
    std::shared_ptr<Entity> a = Entity::createEntity();
    std::shared_ptr<Entity> b = Entity::createEntity();
    std::shared_ptr<Transform> t = Transform::create();
    EXPECT_FALSE(t->diff(*a, *b));
    EXPECT_FALSE(t->lerp(*a, *b, 0.5f));
    EXPECT_FALSE(t->strip(*a));
    EXPECT_FALSE(t->merge(*a));
    // A Frozen transform refuses diff and merge even with entities of its own kind.
    t->runtime_flags = Entity::Frozen;
    EXPECT_FALSE(t->diff(*t, *t));
    EXPECT_FALSE(t->merge(*t));
}

TEST(TransformDelta, StripKeepsMembersAndMergeCopiesOnlyWhenUnchanged) {
    std::shared_ptr<Transform> base = makeFull();
    std::shared_ptr<Transform> t = makeFull();
    t->position.x = 10;
    // A changed member keeps the transform from being Unchanged, but strip still clears the path.
    ASSERT_TRUE(t->strip(*base));
    EXPECT_FALSE(t->isUnchanged());
    EXPECT_EQ(t->path, "");
    // merge restores the path from the base and keeps t's own position.
    ASSERT_TRUE(t->merge(*base));
    EXPECT_EQ(t->path, "/root/a");
    EXPECT_EQ(t->position.x, 10.0f);
}

// ---- Copies and pools ----

TEST(Transform, CloneCopiesEveryFieldAndOutlivesItsSource) {
    std::shared_ptr<Transform> parent = Transform::create("/root");
    // A memory input, so the source's named values view the stream's buffer.
    auto is = makeInput(Input::Memory, kFullBytes);
    std::shared_ptr<Entity> read = Entity::create(*is);
    auto* source = static_cast<Transform*>(read.get());
    source->runtime_flags = Entity::LerpGeometry;
    source->order = 4;
    source->parent = parent.get();
    mu::float4x4 global = mu::float4x4_identity(), local = mu::float4x4_identity();
    global.m[3] = {1, 2, 3, 1};
    local.m[3] = {4, 5, 6, 1};
    source->setGlobalMatrix(global);
    source->setLocalMatrix(local);

    std::shared_ptr<Entity> e = source->clone();
    ASSERT_EQ(e->getType(), EntityType::Transform);
    auto* copy = static_cast<Transform*>(e.get());
    EXPECT_EQ(copy->id, 3);
    EXPECT_EQ(copy->external_id, 9);
    EXPECT_EQ(copy->path, "/root/a");
    EXPECT_EQ(copy->runtime_flags, uint32_t(Entity::LerpGeometry));
    EXPECT_EQ(copy->data_flags, 510u);
    EXPECT_TRUE(copy->equals(*source));
    EXPECT_EQ(copy->order, 4);
    EXPECT_EQ(copy->parent, parent.get());
    EXPECT_EQ(copy->globalMatrix(), global);
    EXPECT_EQ(copy->localMatrix(), local);

    // The reference is shared, and stays with the clone when the source goes back to
    // its pool.
    EXPECT_FALSE(copy->reference.empty());
    // The same data pointer: the clone shares the source's reference storage.
    EXPECT_EQ(copy->reference.data(), source->reference.data());
    // The source's values view the message buffer; the clone's do not.
    read.reset();
    // With the source and its buffer gone, the clone's value is still readable, so the clone owns
    // its bytes.
    is.reset();
    EXPECT_EQ(text(copy->named_values[0]), "hello");
    EXPECT_EQ(serialized(*copy), kFullBytes);
}

TEST(Transform, MergedValuesOutliveTheBase) {
    std::shared_ptr<Transform> base = makeFull();
    std::shared_ptr<Transform> t = Transform::create();
    t->data_flags = Transform::Unchanged;
    // Merging into an Unchanged transform copies the base's named values.
    ASSERT_TRUE(t->merge(*base));
    // With the base gone, the merged values still read back, so they own their bytes.
    base.reset();
    ASSERT_EQ(t->named_values.size(), 2u);
    EXPECT_EQ(text(t->named_values[0]), "hello");
}

TEST(Transform, ReleasedTransformComesBackCleared) {
    std::shared_ptr<Transform> t = makeFull();
    t->order = 3;
    mu::float4x4 moved = mu::float4x4_identity();
    moved.m[3] = {1, 2, 3, 1};
    t->setLocalMatrix(moved);
    Transform* raw = t.get();
    t.reset();
    std::shared_ptr<Transform> again = Transform::create();
    // The pool hands back the object just released, now reset.
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->path, "");
    EXPECT_EQ(again->id, -1);
    EXPECT_EQ(again->data_flags, Transform::kDefaultDataFlags);
    EXPECT_TRUE(std::isinf(again->position.x) && std::isinf(again->rotation.w));
    EXPECT_TRUE(again->visibility.isUnset());
    EXPECT_EQ(again->int_a, 0);
    EXPECT_TRUE(again->reference.empty());
    EXPECT_TRUE(again->named_values.empty());
    EXPECT_EQ(again->order, 0);
    EXPECT_EQ(again->localMatrix(), mu::float4x4_identity());

    // The bare-pointer path goes through the same pool and reset.
    auto& pool = ObjectPool<Transform>::instance();
    const int32_t in_use = pool.inUseCount();
    // createRaw takes from the same pool and counts the object as in use.
    Transform* bare = Transform::createRaw();
    EXPECT_EQ(pool.inUseCount(), in_use + 1);
    bare->path = "/x";
    // release returns the object to the pool and resets it; the pool keeps it alive, so the
    // cleared path can still be read.
    bare->release();
    EXPECT_EQ(pool.inUseCount(), in_use);
    EXPECT_EQ(bare->path, "");
    // The next create reuses the object that was just released.
    EXPECT_EQ(Transform::create().get(), bare);
}

}  // namespace
}  // namespace ms
