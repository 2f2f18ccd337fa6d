/*
 * Checks the wire form of constraints: each kind in kKinds is built, serialized against golden
 * bytes, read back through Constraint::create and serialized again, once from a memory-backed
 * stream and once from a plain one. A read starts with a four-byte type tag. An unknown or
 * unreadable tag throws, while a body that is cut short or carries an oversized count only sets
 * the stream's fail bit. Two further tests check that clear keeps a parent constraint's storage
 * and that a released constraint comes back, cleared, from the next create of its kind.
 */
#include "ms/constraints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "golden_bytes.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::operator+;
using test::Input;
using test::makeInput;
using test::written;

Bytes serialized(const Constraint& c) {
    return written([&](std::ostream& os) { c.serialize(os); });
}

// Fills the seven words of one record with consecutive values first, first + 1, ..., first + 6;
// record(15) ends in 21, the value later checked for the third parent record.
ParentConstraint::SourceData record(uint32_t first) {
    ParentConstraint::SourceData r;
    for (uint32_t i = 0; i < 7; ++i) r.words[i] = first + i;
    return r;
}

// Each kind with its golden bytes, printed by tests/ms/golden/records_golden.py (python3
// struct, field by field).
struct KindCase {
    const char* name;
    std::shared_ptr<Constraint> (*make)();
    ConstraintType type;
    const char* hex;
};

// Body shared by the one-source kinds, which differ only in the type they create.
template <class K>
std::shared_ptr<Constraint> withOneSource() {
    auto c = K::create();
    c->path = "/p";
    c->source_paths = {"/q"};
    return c;
}

const KindCase kKinds[] = {
    {"aim",
     []() -> std::shared_ptr<Constraint> {
         auto c = AimConstraint::create();
         c->path = "/t";
         c->source_paths = {"/s1", "/s2"};
         return c;
     },
     ConstraintType::Aim, "01000000020000002F74000002000000030000002F733100030000002F733200"},
    {"parent",
     []() -> std::shared_ptr<Constraint> {
         auto c = ParentConstraint::create();
         c->path = "/t";
         c->source_paths = {"/s"};
         // Records starting at 1, 8 and 15 hold the words 1 through 21 in order, so the read-back
         // can check the last word of the third record.
         const ParentConstraint::SourceData records[] = {record(1), record(8), record(15)};
         c->source_data.assign(records, 3);
         return c;
     },
     ConstraintType::Parent,
     "02000000020000002F74000001000000020000002F730000030000000100000002000000030000000400000005"
     "000000060000000700000008000000090000000A0000000B0000000C0000000D0000000E0000000F0000001000"
     "00001100000012000000130000001400000015000000"},
    {"position", withOneSource<PositionConstraint>, ConstraintType::Position,
     "03000000020000002F70000001000000020000002F710000"},
    {"rotation", withOneSource<RotationConstraint>, ConstraintType::Rotation,
     "04000000020000002F70000001000000020000002F710000"},
    {"scale", withOneSource<ScaleConstraint>, ConstraintType::Scale,
     "05000000020000002F70000001000000020000002F710000"},
};

class ConstraintWire : public ::testing::TestWithParam<Input> {
protected:
    // Wraps the bytes in the stream kind chosen by the test parameter, memory-backed or plain.
    std::unique_ptr<std::istream> input(const Bytes& bytes) { return makeInput(GetParam(), bytes); }
};

INSTANTIATE_TEST_SUITE_P(Inputs, ConstraintWire, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

TEST_P(ConstraintWire, EachKindGoldenBytesAndRoundTripThroughTheFactory) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        auto c = k.make();
        EXPECT_EQ(c->getType(), k.type);
        const Bytes golden = test::fromHex(k.hex);
        EXPECT_EQ(serialized(*c), golden);

        auto is = input(golden);
        auto read = Constraint::create(*is);
        // The factory must consume the golden bytes exactly, leaving nothing unread.
        EXPECT_TRUE(test::consumedAll(*is));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->getType(), k.type);
        EXPECT_EQ(read->path, c->path);
        EXPECT_EQ(read->source_paths, c->source_paths);
        // Writing what was read must reproduce the golden bytes, so reading and writing agree
        // field by field.
        EXPECT_EQ(serialized(*read), golden);
        if (auto parent = std::dynamic_pointer_cast<ParentConstraint>(read)) {
            ASSERT_EQ(parent->source_data.size(), 3u);
            EXPECT_EQ(std::as_const(parent->source_data)[2].words[6], 21u);
            // Records read from a memory-backed stream stay views of its buffer; from a plain
            // stream they are owned.
            EXPECT_EQ(parent->source_data.is_shared(), GetParam() == Input::Memory);
        }
    }
}

TEST_P(ConstraintWire, UnknownKindFailsTheReadAfterItsTag) {
    const Bytes rest = test::fromHex("020000002F740000 00000000");
    // 0 and 6 lie on either side of the kinds in kKinds, and -1 checks a negative tag.
    for (int32_t tag : {0, 6, -1}) {
        // The tag is followed by a body that reads as valid, so the failure can only come from the
        // tag.
        auto is = input(
            written([&](std::ostream& os) { os.write(reinterpret_cast<char*>(&tag), 4); }) + rest);
        try {
            Constraint::create(*is);
            ADD_FAILURE() << "tag " << tag << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Constraint::create() failed");
        }
        // clear resets the error state so tellg reports a position; 4 means reading stopped right
        // after the tag and never touched the body.
        is->clear();
        EXPECT_EQ(is->tellg(), 4) << tag;
    }
    // A tag that cannot be read counts as unknown.
    auto is = input(test::fromHex("0100"));
    // Two bytes cannot form the four-byte tag.
    EXPECT_THROW(Constraint::create(*is), std::runtime_error);
}

TEST(Constraint, ClearEmptiesAParentConstraint) {
    // kKinds[1] is the parent case, so the static cast holds.
    auto c = std::static_pointer_cast<ParentConstraint>(kKinds[1].make());
    c->clear();
    EXPECT_EQ(c->path, "");
    EXPECT_TRUE(c->source_paths.empty());
    EXPECT_TRUE(c->source_data.empty());
    EXPECT_GE(c->source_data.capacity(), 3u);  // storage kept
}

TEST(Constraint, ReleasedConstraintComesBackCleared) {
    Constraint* raw = nullptr;
    {
        auto c = kKinds[0].make();
        raw = c.get();
    }
    auto again = AimConstraint::create();
    // Dropping the last reference returned the aim constraint to a pool, and the next
    // AimConstraint::create hands back that same object rather than a new one.
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->path, "");
    EXPECT_TRUE(again->source_paths.empty());
}

// Every truncation fails (or, without a whole tag, throws); counts claiming more than the
// body holds fail before anything that size is allocated.
TEST_P(ConstraintWire, TruncatedAndCorruptBodiesFailCleanly) {
    const Bytes golden = test::fromHex(kKinds[1].hex);
    // Every prefix of the parent golden bytes, from empty up to one byte short.
    for (size_t n = 0; n < golden.size(); ++n) {
        auto is = input(Bytes(golden.begin(), golden.begin() + n));
        // Prefixes shorter than the four-byte tag throw, as in UnknownKindFailsTheReadAfterItsTag.
        if (n < 4) {
            EXPECT_THROW(Constraint::create(*is), std::runtime_error);
            continue;
        }
        // The returned constraint is ignored; only the fail bit is checked.
        Constraint::create(*is);
        EXPECT_TRUE(is->fail()) << n;
    }
    // Offsets from records_golden.py: path length 4, source count 12, source length 16,
    // record count 24.
    for (size_t at : {4u, 12u, 16u, 24u}) {
        // Either value claims far more elements than the rest of the body holds.
        for (uint32_t value : {0xFFFFFFFFu, 0x10000000u}) {
            Bytes bytes = golden;
            // Overwrites the four-byte count at that offset in a copy of the golden bytes.
            std::memcpy(bytes.data() + at, &value, 4);
            auto is = input(bytes);
            Constraint::create(*is);
            EXPECT_TRUE(is->fail()) << at << " " << value;
        }
    }
}

}  // namespace
}  // namespace ms
