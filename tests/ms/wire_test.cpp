/*
 * Checks the ms wire helpers in both directions: each value is written through `written` and
 * compared with hand-built golden bytes, then read back from a memory-backed and a plain input
 * stream, the fixture's two parameters. Counts and lengths are 32-bit little-endian prefixes, and
 * strings and byte arrays are padded with zeros to a multiple of four. Reads go into pre-filled
 * targets, so overwriting, resizing and consuming all input are checked together. Other tests
 * cover the memory stream viewing its buffer, byte counting, bounded allocation on malformed
 * input, and a failed stream blocking later reads.
 */
#include "ms/wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mu/types.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::operator+;
using test::Input;
using test::makeInput;
using test::written;

// A small record with its own serialisation: a string and an int32.
struct Record {
    std::string name;
    int32_t id = -1;
    // The field order here defines the wire layout: the name string, then the 4-byte id, so
    // deserialize must read in the same order.
    void serialize(std::ostream& os) const {
        writeString(os, name);
        writeValue(os, id);
    }
    void deserialize(std::istream& is) {
        readString(is, name);
        readValue(is, id);
    }
};

class Wire : public ::testing::TestWithParam<Input> {
protected:
    // Builds a stream of the current parameter's kind over a copy of the bytes; every TEST_P read
    // goes through here, so each case runs once per stream kind.
    std::unique_ptr<std::istream> input(const Bytes& bytes) { return makeInput(GetParam(), bytes); }
};

// Test names come from test::inputName, so a failure reports which stream kind it came from.
INSTANTIATE_TEST_SUITE_P(Inputs, Wire, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// Golden bytes from python3: struct.pack('<I', len(b)) + b + b'\0' * ((4 - len(b) % 4) % 4)
TEST_P(Wire, StringsArePaddedToFourBytes) {
    const struct {
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"", {0, 0, 0, 0}},
        {"a", {1, 0, 0, 0, 'a', 0, 0, 0}},
        {"ab", {2, 0, 0, 0, 'a', 'b', 0, 0}},
        {"abc", {3, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"abcd", {4, 0, 0, 0, 'a', 'b', 'c', 'd'}},
        {"abcde", {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
        {std::string("a\0b", 3), {3, 0, 0, 0, 'a', 0, 'b', 0}},
    };
    // Each case is checked both ways. For example, "abcde" is a 4-byte length of 5, then five
    // bytes, then three zero bytes: 12 bytes in all.
    for (const auto& c : cases) {
        EXPECT_EQ(written([&](std::ostream& os) { writeString(os, c.text); }), c.bytes) << c.text;
        auto is = input(c.bytes);
        // The target starts non-empty, so an equal result shows that readString replaces the
        // contents rather than appending.
        std::string read = "previous";
        readString(*is, read);
        EXPECT_EQ(read, c.text);
        // The embedded-NUL case only round-trips if the length comes from the prefix and not from
        // a terminator.
        EXPECT_TRUE(test::consumedAll(*is)) << c.text;
    }
}

TEST_P(Wire, StringListIsCountThenStrings) {
    const std::vector<std::string> list = {"OK", "WAIT"};
    // Count 2, then "OK" with two padding bytes and "WAIT" with none: 4 + 8 + 8 = 20 bytes.
    const Bytes bytes = {2, 0, 0, 0, 2, 0, 0, 0, 'O', 'K', 0, 0, 4, 0, 0, 0, 'W', 'A', 'I', 'T'};
    EXPECT_EQ(written([&](std::ostream& os) { writeStringList(os, list); }), bytes);
    // An empty list is only its zero count.
    EXPECT_EQ(written([&](std::ostream& os) { writeStringList(os, {}); }), Bytes(4, 0));

    auto is = input(bytes);
    // Three stale entries must shrink to the two that were read.
    std::vector<std::string> read = {"a", "b", "c"};
    readStringList(*is, read);
    EXPECT_EQ(read, list);
    EXPECT_TRUE(test::consumedAll(*is));
}

TEST_P(Wire, PaddedByteKeepsOnlyTheFirstByte) {
    EXPECT_EQ(written([](std::ostream& os) { writePaddedByte(os, true); }), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(written([](std::ostream& os) { writePaddedByte(os, false); }), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(written([](std::ostream& os) { writePaddedByte(os, uint8_t(0xAB)); }),
              (Bytes{0xAB, 0, 0, 0}));

    const struct {
        Bytes bytes;
        bool asBool;
        uint8_t asByte;
    } cases[] = {
        {{1, 0xFF, 0xFF, 0xFF}, true, 1},
        {{0, 0x7F, 0x7F, 0x7F}, false, 0},
        {{2, 0, 0, 0}, true, 2},
        {{0xAB, 1, 2, 3}, true, 0xAB},
    };
    for (const auto& c : cases) {
        // Both targets start at values the case cannot give, so a read that left them unchanged
        // would be caught.
        bool b = !c.asBool;
        uint8_t u = 0x55;
        // The case bytes appear twice: the first copy is read as a bool and the second as a byte,
        // so all eight bytes must be consumed.
        auto is = input(c.bytes + c.bytes);
        readPaddedByte(*is, b);
        readPaddedByte(*is, u);
        EXPECT_EQ(b, c.asBool);
        EXPECT_EQ(u, c.asByte);
        EXPECT_TRUE(test::consumedAll(*is));
    }
}

// Golden bytes from python3: struct.pack('<I', 5) + struct.pack('<15f', *[i * 0.5 for i in
// range(15)])
TEST_P(Wire, Float3ArrayIsCountThenPackedElements) {
    mu::SharedAlignedVector<mu::float3> points;
    // The components run 0, 0.5, 1.0, 1.5, … across the elements, so the fifteen floats are k *
    // 0.5 for k from 0 to 14, as in the golden command.
    for (int i = 0; i < 5; ++i)
        points.push_back(mu::float3{i * 1.5f, i * 1.5f + 0.5f, i * 1.5f + 1.0f});
    const Bytes bytes = {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x3f, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00,
                         0x00, 0x40, 0x00, 0x00, 0x20, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00,
                         0x00, 0x60, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0x90, 0x40,
                         0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0xb0, 0x40, 0x00, 0x00, 0xc0,
                         0x40, 0x00, 0x00, 0xd0, 0x40, 0x00, 0x00, 0xe0, 0x40};
    EXPECT_EQ(written([&](std::ostream& os) { writeArray(os, points); }), bytes);

    auto is = input(bytes);
    mu::SharedAlignedVector<mu::float3> read;
    readArray(*is, read);
    ASSERT_EQ(read.size(), 5u);
    // 60 bytes is the payload of five three-float elements. It is a multiple of four, so no
    // padding follows.
    EXPECT_EQ(std::memcmp(std::as_const(read).data(), std::as_const(points).data(), 60), 0);
    EXPECT_TRUE(test::consumedAll(*is));
}

TEST_P(Wire, ByteArrayIsPaddedLikeAString) {
    mu::SharedAlignedVector<uint8_t> data;
    for (uint8_t b : {1, 2, 3, 4, 5}) data.push_back(b);
    // Five data bytes plus three padding bytes after the count; an empty int32 array is just its
    // zero count.
    const Bytes bytes = {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
    EXPECT_EQ(written([&](std::ostream& os) { writeArray(os, data); }), bytes);
    EXPECT_EQ(written([](std::ostream& os) { writeArray(os, mu::SharedAlignedVector<int32_t>()); }),
              Bytes(4, 0));

    // The second array is only read correctly if the first read skipped its three padding bytes.
    auto is = input(bytes + bytes);
    mu::SharedAlignedVector<uint8_t> first, second;
    readArray(*is, first);
    readArray(*is, second);
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(std::as_const(second)[4], 5);
    EXPECT_TRUE(test::consumedAll(*is));
}

TEST(WireArrays, MemoryStreamReadViewsTheBufferOtherStreamsCopy) {
    const Bytes bytes = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    mu::SharedAlignedVector<int32_t> viewed, copied;
    // The hundred owned elements are replaced by the view that readArray installs.
    for (int i = 0; i < 100; ++i) viewed.push_back(i);  // owned storage that the view must release

    auto memory = makeInput(Input::Memory, bytes);
    readArray(*memory, viewed);
    const char* buffer = static_cast<mu::MemoryStream&>(*memory).getBuffer().data();
    EXPECT_TRUE(viewed.is_shared());
    // The view starts right after the 4-byte count inside the memory stream's own buffer.
    EXPECT_EQ(reinterpret_cast<const char*>(std::as_const(viewed).data()), buffer + 4);

    auto plain = makeInput(Input::Plain, bytes);
    readArray(*plain, copied);
    EXPECT_FALSE(copied.is_shared());
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(std::as_const(copied)[0], 1);
    EXPECT_EQ(std::as_const(copied)[1], 2);
    EXPECT_EQ(std::as_const(viewed)[1], 2);
}

TEST_P(Wire, RecordListReusesResizesAndReadsEachRecord) {
    const std::vector<Record> list = {{"", -1}, {"/root", 7}};
    // Golden: each record is its string then its int32 id.
    const Bytes bytes = {2, 0, 0,   0,   0,   0,   0,   0, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0,
                         0, 0, '/', 'r', 'o', 'o', 't', 0, 0,    0,    7,    0,    0, 0};
    EXPECT_EQ(written([&](std::ostream& os) { writeList(os, list); }), bytes);

    // Starting sizes 0, 1 and 5 make readList grow from nothing, grow from one, and shrink.
    for (size_t before : {0, 1, 5}) {
        // Every slot starts as {"old", 3}, so the empty name in read[0] shows that each field was
        // overwritten.
        std::vector<Record> read(before, Record{"old", 3});
        auto is = input(bytes);
        readList(*is, read);
        ASSERT_EQ(read.size(), 2u) << before;
        EXPECT_EQ(read[1].name, "/root");
        EXPECT_EQ(read[1].id, 7);
        EXPECT_EQ(read[0].name, "");
        EXPECT_TRUE(test::consumedAll(*is));
    }
}

TEST(WireCounting, CountedSizeEqualsWrittenBytes) {
    std::vector<std::string> list(300, std::string(37, 'x'));
    const auto write = [&](std::ostream& os) {
        writeStringList(os, list);
        writePaddedByte(os, true);
    };
    mu::CounterStream counter;
    write(counter);
    counter.flush();
    EXPECT_EQ(counter.size(), written(write).size());
    // Each 37-character string takes 4 + 37 + 3 padding = 44 bytes. With the list count and the
    // padded byte that gives 4 + 13200 + 4 = 13208.
    EXPECT_EQ(counter.size(), 4u + 300u * 44u + 4u);
}

// Malformed and truncated inputs: every read fails the stream, leaves its
// target empty and allocates no more than the bounded first chunk.
struct MalformedCase {
    const char* name;
    Bytes bytes;
    // Reads into a pre-filled target; returns its element count afterwards and
    // sets the bytes its storage holds.
    std::function<size_t(std::istream&, size_t& storageBytes)> read;
};

// A failed read must clear the pre-filled string, since the case expects a size of 0.
size_t readIntoString(std::istream& is, size_t& storage) {
    std::string s = "previous";
    readString(is, s);
    storage = s.capacity();
    return s.size();
}

size_t readIntoStringList(std::istream& is, size_t& storage) {
    std::vector<std::string> v = {"previous"};
    readStringList(is, v);
    // Counts only the vector's own array, not the heap blocks held by the strings inside it.
    storage = v.capacity() * sizeof(std::string);
    return v.size();
}

template <class T>
size_t readIntoArray(std::istream& is, size_t& storage) {
    mu::SharedAlignedVector<T> v;
    // One element goes in first, so a result of zero proves the failed read emptied the array.
    v.push_back(T{});
    readArray(is, v);
    // A shared array views another buffer and owns no storage, so it counts as zero bytes.
    storage = v.is_shared() ? 0 : v.capacity() * sizeof(T);
    return v.size();
}

size_t readIntoRecordList(std::istream& is, size_t& storage) {
    std::vector<Record> v(1);
    readList(is, v);
    storage = v.capacity() * sizeof(Record);
    return v.size();
}

size_t readIntoPaddedByte(std::istream& is, size_t& storage) {
    // The sentinel 9 must survive a failed read for the helper to report zero elements.
    uint8_t b = 9;
    readPaddedByte(is, b);
    storage = 0;
    return b == 9 ? 0 : 1;
}

// Each case promises more than it supplies. For example, StringShortByOneByte declares four
// characters but holds three, StringPaddingMissing lacks one of three padding bytes, and
// Float3ArrayOneElementShort declares two elements but carries only 12 data bytes.
const MalformedCase kMalformed[] = {
    {"StringLengthFarPastEnd", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}, readIntoString},
    {"StringShortByOneByte", {4, 0, 0, 0, 'a', 'b', 'c'}, readIntoString},
    {"StringPaddingMissing", {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0}, readIntoString},
    {"StringLengthCut", {5, 0}, readIntoString},
    {"StringListCountHuge", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 'a', 0, 0, 0}, readIntoStringList},
    {"StringListSecondStringCut", {2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'a'}, readIntoStringList},
    {"ByteArrayCountHuge", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, readIntoArray<uint8_t>},
    {"ByteArrayPaddingMissing", {5, 0, 0, 0, 1, 2, 3, 4, 5, 0}, readIntoArray<uint8_t>},
    {"Float3ArrayOneElementShort",
     {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     readIntoArray<mu::float3>},
    {"Float4x4ArrayCountHuge", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, readIntoArray<mu::float4x4>},
    {"RecordListCountHuge", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}, readIntoRecordList},
    {"RecordListSecondRecordCut", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, readIntoRecordList},
    {"PaddedByteCut", {1, 0, 0}, readIntoPaddedByte},
    {"Empty", {}, readIntoString},
};

TEST_P(Wire, MalformedInputFailsCleanlyWithBoundedAllocation) {
    // A memory stream allows only what its few bytes can hold; other streams
    // may allocate one doubling step beyond the first chunk.
    const size_t bound = GetParam() == Input::Memory ? 256 : 2 * kReadChunkBytes + 256;
    // Each case gets a fresh stream, so one failure cannot leak into the next.
    for (const MalformedCase& c : kMalformed) {
        auto is = input(c.bytes);
        size_t storage = 0;
        EXPECT_EQ(c.read(*is, storage), 0u) << c.name;
        EXPECT_TRUE(is->fail()) << c.name;
        EXPECT_LE(storage, bound) << c.name;
    }
}

TEST(WireCounts, ArraysLargerThanOneChunkReadWholeFromPlainStreams) {
    // 100,000 int32 (400,000 bytes) cross several bounded read steps.
    mu::SharedAlignedVector<int32_t> values;
    for (int32_t i = 0; i < 100000; ++i) values.push_back(i * 7);
    std::string text(70000, 'q');
    const Bytes bytes = written([&](std::ostream& os) {
        writeArray(os, values);
        writeString(os, text);
    });
    // Both kinds read the same bytes; the string after the array only matches if the array read
    // stopped exactly at its end.
    for (Input in : {Input::Plain, Input::Memory}) {
        auto is = makeInput(in, bytes);
        mu::SharedAlignedVector<int32_t> read;
        std::string readText;
        readArray(*is, read);
        readString(*is, readText);
        ASSERT_EQ(read.size(), values.size());
        // 400000 bytes is 100000 four-byte values.
        EXPECT_EQ(std::memcmp(std::as_const(read).data(), std::as_const(values).data(), 400000), 0);
        EXPECT_EQ(readText, text);
        EXPECT_TRUE(test::consumedAll(*is));
    }
}

TEST(WireCounts, FailedStreamStopsEveryLaterRead) {
    // The length 9 needs 9 bytes plus 3 padding bytes, but only 8 follow the prefix, so readString
    // fails. The trailing zeros would otherwise be a valid int32.
    auto is = makeInput(Input::Memory, {9, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0});
    std::string s;
    int32_t value = 42;
    readString(*is, s);
    ASSERT_TRUE(is->fail());
    // A failed stream must make readValue return false and leave 42 in place.
    EXPECT_FALSE(readValue(*is, value));
    EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace ms
