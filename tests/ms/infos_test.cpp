// The two info records, ms::InstanceInfo and ms::PropertyInfo: their wire bytes
// against goldens and round trips from memory and plain streams, ownership through
// copies, moves and the record pools, and clean failure on truncated or corrupt input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "golden_bytes.h"
#include "ms/instance_info.h"
#include "ms/property_info.h"
#include "mu/vector_math.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;

// Captures the bytes any record's const serialize writes, so goldens compare as plain byte
// vectors.
template <class T>
Bytes serialized(const T& record) {
    return written([&](std::ostream& os) { record.serialize(os); });
}

// Goldens printed by tests/ms/golden/records_golden.py (python3 struct, field by field).
const Bytes kInstanceInfo = test::fromHex(
    "020000002F61000000000000020000000000803F000000000000000000000000000000000000803F0000"
    "00000000000000000000000000000000803F000000000000000000000000000000000000803F0000803F"
    "000000000000000000000000000000000000803F000000000000000000000000000000000000803F0000"
    "00000000803F00000040000040400000803F");

mu::float4x4 translation(float x, float y, float z) {
    mu::float4x4 m = mu::float4x4_identity();
    // Identity with the fourth row replaced by (x, y, z, 1).
    m.m[3] = {x, y, z, 1};
    return m;
}

// Two matrices, the second not an identity, so order and contents both show in the golden and in
// the read-back.
std::shared_ptr<InstanceInfo> makeInstanceInfo() {
    auto info = InstanceInfo::create();
    info->path = "/a";
    const mu::float4x4 matrices[] = {mu::float4x4_identity(), translation(1, 2, 3)};
    info->transforms.assign(matrices, 2);
    return info;
}

class InfoWire : public ::testing::TestWithParam<Input> {
protected:
    // Each parameterized test reads from the input kind given by its parameter, so every case runs
    // on both stream kinds.
    std::unique_ptr<std::istream> input(const Bytes& bytes) { return makeInput(GetParam(), bytes); }
};

INSTANTIATE_TEST_SUITE_P(Inputs, InfoWire, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

TEST_P(InfoWire, InstanceInfoGoldenBytesAndRoundTrip) {
    auto info = makeInstanceInfo();
    EXPECT_EQ(serialized(*info), kInstanceInfo);
    EXPECT_EQ(info->hash(), 0u);
    EXPECT_EQ(info->getIdentifier().name, "/a");
    EXPECT_EQ(info->getIdentifier().id, -1);

    auto is = input(kInstanceInfo);
    auto read = InstanceInfo::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read->path, "/a");
    EXPECT_EQ(read->path_b, "");
    ASSERT_EQ(read->transforms.size(), 2u);
    EXPECT_EQ(std::as_const(read->transforms)[1], translation(1, 2, 3));
    // From a memory input the matrices view the stream's buffer instead of being copied; a plain
    // stream gives owned storage. Either way the bytes written back must equal the golden.
    EXPECT_EQ(read->transforms.is_shared(), GetParam() == Input::Memory);
    EXPECT_EQ(serialized(*read), kInstanceInfo);
}

// A copy must stay valid whatever becomes of its source; under ASan a copy that viewed the
// source's storage would read freed memory here.
TEST(InstanceInfo, CopyOutlivesItsSource) {
    auto source = makeInstanceInfo();
    InstanceInfo copy(*source);
    InstanceInfo assigned;
    assigned = *source;
    source->transforms.resize(1000);  // grows: the old storage is freed
    source.reset();                   // back to the pool, cleared
    // Released records go back to the pool cleared, so this likely reuses the source's object.
    auto reused = InstanceInfo::create();
    reused->transforms.resize_discard(2);
    // Filling the reused storage with 0xFF makes any copy that still viewed the source's matrices
    // show wrong values.
    std::memset(reused->transforms.data(), 0xFF, 2 * sizeof(mu::float4x4));
    for (const InstanceInfo* c : {&copy, &assigned}) {
        EXPECT_EQ(c->path, "/a");
        ASSERT_EQ(c->transforms.size(), 2u);
        EXPECT_FALSE(c->transforms.is_shared());
        EXPECT_EQ(c->transforms[1], translation(1, 2, 3));
    }

    // A copy of a record that views a stream buffer outlives the buffer.
    InstanceInfo fromStream;
    {
        auto is = makeInput(Input::Memory, kInstanceInfo);
        auto read = InstanceInfo::create(*is);
        ASSERT_TRUE(read->transforms.is_shared());
        // The assignment must copy the viewed matrices, because the stream and its buffer end at
        // the closing brace.
        fromStream = *read;
    }
    EXPECT_FALSE(fromStream.transforms.is_shared());
    EXPECT_EQ(std::as_const(fromStream.transforms)[1], translation(1, 2, 3));

    InstanceInfo& self = copy;
    // Self-assignment must keep both the path and the matrices intact.
    copy = self;
    EXPECT_EQ(copy.path, "/a");
    ASSERT_EQ(copy.transforms.size(), 2u);
    EXPECT_EQ(copy.transforms[1], translation(1, 2, 3));
}

TEST(InstanceInfo, MovingTakesOverAndAssignmentExchangesMatrices) {
    InstanceInfo a(*makeInstanceInfo());
    const mu::float4x4* storage = a.transforms.data();
    // Moving keeps the same storage pointer and leaves the source with an empty path and no
    // matrices.
    InstanceInfo b(std::move(a));
    EXPECT_EQ(b.path, "/a");
    EXPECT_EQ(b.transforms.data(), storage);
    EXPECT_EQ(a.path, "");
    EXPECT_TRUE(a.transforms.empty());

    InstanceInfo c;
    c.path_b = "/other";
    const mu::float4x4 one = translation(9, 9, 9);
    c.transforms.assign(&one, 1);
    const mu::float4x4* cStorage = c.transforms.data();
    c = std::move(b);
    EXPECT_EQ(c.path, "/a");
    EXPECT_EQ(c.path_b, "");
    EXPECT_EQ(c.transforms.data(), storage);
    EXPECT_EQ(b.transforms.data(), cStorage);
}

TEST(InstanceInfo, ReleasedRecordComesBackClearedWithItsStorage) {
    InstanceInfo* raw = nullptr;
    {
        auto info = makeInstanceInfo();
        raw = info.get();
    }
    auto again = InstanceInfo::create();
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->path, "");
    EXPECT_TRUE(again->transforms.empty());
    // The pool clears the contents but keeps the capacity the two matrices needed.
    EXPECT_GE(again->transforms.capacity(), 2u);
}

// The five kinds, set through the setters; goldens and hashes from records_golden.py.
struct PropertyCase {
    const char* name;
    // Fills one kind's fields through the setters and plain members.
    void (*set)(PropertyInfo&);
    const char* hex;
    // Expected hash from the golden script.
    uint64_t hash;
};

const PropertyCase kPropertyCases[] = {
    {"int",
     [](PropertyInfo& p) {
         p.set(int32_t(7), -1.0f, 10.0f);
         p.extra_int = 3;
         p.string_b = "bb";
         p.path = "/p/int";
         p.string_c = "c";
         p.string_d = "dddd";
     },
     "00000000030000000200000062620000060000002F702F696E740000000000000000F0BF0000000000002440"
     "040000000700000001000000630000000400000064646464",
     0x00000000CD93D496},
    {"float",
     [](PropertyInfo& p) {
         p.set(0.5f, 0.0f, 1.0f);
         p.extra_int = -1;
         p.path = "/p/f";
     },
     "01000000FFFFFFFF00000000040000002F702F660000000000000000000000000000F03F040000000000003F"
     "0000000000000000",
     0x00000000662F702F},
    {"int array",
     [](PropertyInfo& p) {
         const int32_t v[] = {1, 2, 3};
         // Array form: pointer, bounds, then element count.
         p.set(v, 0.0f, 5.0f, 3);
         p.string_b = "b";
         p.path = "/p/ia";
         p.string_d = "d";
     },
     "02000000000000000100000062000000050000002F702F6961000000000000000000000000000000000014"
     "400C000000010000000200000003000000000000000100000064000000",
     0x00000000692F7031},
    {"float array",
     [](PropertyInfo& p) {
         const float v[] = {0.25f, 0.5f};
         p.set(v, -2.0f, 2.0f, 2);
         p.path = "/p/fa";
         p.string_c = "cc";
     },
     "030000000000000000000000050000002F702F666100000000000000000000C0000000000000004008000000"
     "0000803E0000003F020000006363000000000000",
     0x00000000662F7032},
    {"string",
     [](PropertyInfo& p) {
         // String form: characters and length; the bounds are left as they were.
         p.set("abc", 3);
         p.extra_int = 9;
         p.string_b = "label";
         p.path = "/p/s";
     },
     "0400000009000000050000006C6162656C000000040000002F702F7300000000000000000000000000000000"
     "03000000616263000000000000000000",
     0x00000000D891D1A8},
};

TEST_P(InfoWire, PropertyInfoKindsGoldenBytesHashAndRoundTrip) {
    for (const PropertyCase& c : kPropertyCases) {
        SCOPED_TRACE(c.name);
        PropertyInfo p;
        c.set(p);
        const Bytes golden = test::fromHex(c.hex);
        EXPECT_EQ(serialized(p), golden);
        EXPECT_EQ(p.hash(), c.hash);

        auto is = input(golden);
        auto read = PropertyInfo::create(*is);
        EXPECT_TRUE(test::consumedAll(*is));
        EXPECT_EQ(read->type, p.type);
        EXPECT_EQ(read->path, p.path);
        EXPECT_EQ(read->min_value, p.min_value);
        EXPECT_EQ(read->value.size(), p.value.size());
        // Only a memory input lets the value view the stream, and an empty value has nothing to
        // view.
        EXPECT_EQ(read->value.is_shared(), GetParam() == Input::Memory && !p.value.empty());
        EXPECT_EQ(serialized(*read), golden);
        EXPECT_EQ(read->hash(), c.hash);
    }
}

TEST(PropertyInfo, ValueAccessors) {
    PropertyInfo p;
    p.set(int32_t(-5), 1.0f, 2.0f);
    EXPECT_EQ(p.type, PropertyInfo::Type::Int);
    EXPECT_EQ(p.arrayLength(), 0u);
    EXPECT_EQ(*p.get<int32_t>(), -5);
    EXPECT_EQ(p.min_value, 1.0);

    const float floats[] = {1.5f, 2.5f, 3.5f};
    p.set(floats, 0.0f, 4.0f, 3);
    EXPECT_EQ(p.arrayLength(), 3u);
    // Three floats take 12 bytes, while arrayLength counts elements by type.
    EXPECT_EQ(p.value.size(), 12u);
    EXPECT_EQ(p.get<float>()[2], 3.5f);

    p.set("abc", 3);  // bounds kept
    EXPECT_EQ(p.type, PropertyInfo::Type::String);
    EXPECT_EQ(p.arrayLength(), 3u);
    EXPECT_EQ(p.max_value, 4.0);
    char dst[5] = {'x', 'x', 'x', 'x', 'x'};
    p.copyTo(dst);
    // copyTo writes the three characters and a terminator, leaving dst[4] as 'x'.
    EXPECT_EQ(std::memcmp(dst, "abc\0x", 5), 0);

    p.type = static_cast<PropertyInfo::Type>(9);
    // A type outside the known kinds has length 0.
    EXPECT_EQ(p.arrayLength(), 0u);
}

TEST(PropertyInfo, HashSignExtendsTheIntegers) {
    PropertyInfo p;
    p.extra_int = -1;
    EXPECT_EQ(p.hash(), ~uint64_t(0));  // -1 + 0
}

TEST(PropertyInfo, CopyOwnsItsValueAndPoolKeepsContents) {
    PropertyInfo copy;
    {
        auto is = makeInput(Input::Memory, test::fromHex(kPropertyCases[4].hex));
        auto read = PropertyInfo::create(*is);
        ASSERT_TRUE(read->value.is_shared());
        copy = *read;
        PropertyInfo& self = copy;
        copy = self;
    }
    EXPECT_FALSE(copy.value.is_shared());
    ASSERT_EQ(copy.value.size(), 3u);
    EXPECT_EQ(std::memcmp(copy.value.data(), "abc", 3), 0);
    EXPECT_EQ(copy.path, "/p/s");

    PropertyInfo* raw = nullptr;
    {
        auto p = PropertyInfo::create();
        p->path = "/kept";
        raw = p.get();
    }
    auto again = PropertyInfo::create();
    ASSERT_EQ(again.get(), raw);
    // Unlike InstanceInfo, the PropertyInfo pool hands the object back with its path still set.
    EXPECT_EQ(again->path, "/kept");
}

// Every truncation of each record fails the stream; nothing is read past the bytes given.
TEST_P(InfoWire, TruncatedRecordsFailCleanly) {
    // Every prefix length from 0 up to one byte short of the whole record must fail the stream.
    for (size_t n = 0; n < kInstanceInfo.size(); ++n) {
        auto is = input(Bytes(kInstanceInfo.begin(), kInstanceInfo.begin() + n));
        InstanceInfo::create(*is);
        EXPECT_TRUE(is->fail()) << n;
    }
    for (const PropertyCase& c : kPropertyCases) {
        const Bytes golden = test::fromHex(c.hex);
        for (size_t n = 0; n < golden.size(); ++n) {
            auto is = input(Bytes(golden.begin(), golden.begin() + n));
            PropertyInfo::create(*is);
            EXPECT_TRUE(is->fail()) << c.name << " " << n;
        }
    }
}

// Each listed offset holds a length or count word that is overwritten with a huge value.
TEST_P(InfoWire, CorruptCountsFailCleanly) {
    // Offsets from records_golden.py: the instance info's path length (0) and matrix count
    // (12); the string property's string_b length (8) and value byte count (44).
    const struct {
        const char* name;
        Bytes bytes;
        size_t at;
        bool instance;
    } cases[] = {
        {"instance path", kInstanceInfo, 0, true},
        {"matrix count", kInstanceInfo, 12, true},
        {"property string_b", test::fromHex(kPropertyCases[4].hex), 8, false},
        {"property value", test::fromHex(kPropertyCases[4].hex), 44, false},
    };
    for (const auto& c : cases) {
        // Both values far exceed the bytes present, so each read must fail the stream rather than
        // read past the end.
        for (uint32_t value : {0xFFFFFFFFu, 0x10000000u}) {
            Bytes bytes = c.bytes;
            std::memcpy(bytes.data() + c.at, &value, 4);
            auto is = input(bytes);
            if (c.instance)
                InstanceInfo::create(*is);
            else
                PropertyInfo::create(*is);
            EXPECT_TRUE(is->fail()) << c.name << " " << value;
        }
    }
}

}  // namespace
}  // namespace ms
