/*
 * Checks the Points entity: six parallel arrays, bounds, and its own flag word next to the
 * transform's. kFullBytes is the wire form of makeFull(), and kStrippedBytes that of the same
 * cloud stripped against an identical base. Read tests run on both stream kinds through
 * PointsInput. Further tests cover flags and bounds, checksum and hash, and the delta operations
 * strip, merge, diff and lerp, including lerps whose destination is a source or owns memory a
 * source views. The last tests cover cloning and pooled reuse, where arrays may view shared memory
 * until written or detached.
 */
#include "ms/points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "ms/wire.h"
#include "mu/streams.h"
#include "mu/vector_math.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Bytes serialized(const Entity& e) {
    return written([&](std::ostream& os) { e.serialize(os); });
}

template <class T>
void setArray(mu::SharedAlignedVector<T>& v, std::vector<T> values) {
    v.assign(values.data(), values.size());
}

// The bytes of the elements, read without detaching a view.
template <class Array>
Bytes bytesOf(const Array& v) {
    // Also works on a std::vector, which the lerp tests compare against.
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    return Bytes(p, p + v.size() * sizeof(v.data()[0]));
}

// Two points with every array and the bounds.
std::shared_ptr<Points> makeFull() {
    std::shared_ptr<Points> p = Points::create();
    p->id = 1;
    p->path = "/pc";
    setArray(p->points, {{1, 2, 3}, {-1, 5, 0.5f}});
    setArray(p->rotations, {{0, 0, 0, 1}, {0, 0.6f, 0, 0.8f}});
    setArray(p->scales, {{1, 1, 1}, {2, 2, 2}});
    setArray(p->colors, {{1, 0, 0, 1}, {0, 1, 0, 0.5f}});
    setArray(p->velocities, {{0.25f, 0, 0}, {0, 0, -4}});
    setArray(p->ids, {10, -2});
    // Bounds are the centre and full size of the box around the points. x from -1 to 1 gives
    // centre 0 and size 2, y from 2 to 5 gives 3.5 and 3, and z from 0.5 to 3 gives 1.75 and 2.5.
    p->updateBounds();
    // With every array filled and nonzero bounds this yields 508, that is 0x1FC: the six array
    // bits 2 to 7 plus 0x100.
    p->updateDataFlags();
    return p;
}

// python3: pack('<iiiI', 5, 1, -1, 3) + b'/pc\0' + pack('<II', 0, 508)
// + pack('<I6f', 2, 1, 2, 3, -1, 5, 0.5) + pack('<I8f', 2, 0, 0, 0, 1, 0, 0.6, 0, 0.8)
// + pack('<I6f', 2, 1, 1, 1, 2, 2, 2) + pack('<I8f', 2, 1, 0, 0, 1, 0, 1, 0, 0.5)
// + pack('<I6f', 2, 0.25, 0, 0, 0, 0, -4) + pack('<I2i', 2, 10, -2)
// + pack('<6f', 0, 3.5, 1.75, 2, 3, 2.5)
const Bytes kFullBytes = {
    0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x03, 0x00, 0x00, 0x00,
    0x2f, 0x70, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfc, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0xbf,
    0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0x00, 0x3f, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00,
    0x9a, 0x99, 0x19, 0x3f, 0x00, 0x00, 0x00, 0x00, 0xcd, 0xcc, 0x4c, 0x3f, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xc0, 0x02, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
    0xfe, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x40, 0x00, 0x00, 0xe0, 0x3f,
    0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x20, 0x40,
};

// python3: pack('<iiiI', 5, 1, -1, 0) + pack('<II', 1, 259)
const Bytes kStrippedBytes = {0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                              0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00};

// Calls f on each of the six arrays of a and b, paired.
template <class F>
void forEachArray(const Points& a, const Points& b, F&& f) {
    // The callback must be generic because the arrays have different element types; passing one
    // cloud twice visits that cloud's own arrays.
    f("points", a.points, b.points);
    f("rotations", a.rotations, b.rotations);
    f("scales", a.scales, b.scales);
    f("colors", a.colors, b.colors);
    f("velocities", a.velocities, b.velocities);
    f("ids", a.ids, b.ids);
}

void expectSameArrays(const Points& a, const Points& b) {
    forEachArray(a, b, [](const char* what, const auto& x, const auto& y) {
        EXPECT_EQ(bytesOf(x), bytesOf(y)) << what;
    });
}

// ---- Wire form ----

TEST(PointsWire, FullPointCloudBytes) {
    std::shared_ptr<Points> p = makeFull();
    EXPECT_EQ(p->bounds_center, (mu::float3{0, 3.5f, 1.75f}));
    EXPECT_EQ(p->bounds_extents, (mu::float3{2, 3, 2.5f}));
    // Points carries two flag words, the transform's and its own; both go on the wire after the
    // path, 0 and then 508.
    EXPECT_EQ(p->Transform::data_flags, 0u);
    EXPECT_EQ(p->data_flags, 508u);
    EXPECT_EQ(serialized(*p), kFullBytes);
}

// Runs each read test on a memory stream, whose arrays may view the buffer, and on a plain stream,
// whose arrays are not shared.
class PointsInput : public ::testing::TestWithParam<Input> {};

TEST_P(PointsInput, FactoryReadsEveryArrayBack) {
    std::shared_ptr<Points> original = makeFull();
    auto is = makeInput(GetParam(), kFullBytes);
    std::shared_ptr<Entity> e = Entity::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    ASSERT_EQ(e->getType(), EntityType::Points);
    auto* p = dynamic_cast<Points*>(e.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->path, "/pc");
    EXPECT_EQ(p->data_flags, 508u);
    expectSameArrays(*p, *original);
    EXPECT_EQ(p->bounds_center, original->bounds_center);
    EXPECT_EQ(p->bounds_extents, original->bounds_extents);
    EXPECT_EQ(p->geometryChecksum(), original->geometryChecksum());
    EXPECT_EQ(serialized(*p), kFullBytes);

    // From a memory stream every array views the buffer; detach makes them owned.
    const bool views = GetParam() == Input::Memory;
    forEachArray(*p, *p, [&](const char* what, const auto& x, const auto&) {
        EXPECT_EQ(x.is_shared(), views) << what;
    });
    // detach copies every viewed array into owned storage; releasing the stream afterwards shows
    // that nothing still points into its buffer.
    p->detach();
    is.reset();
    forEachArray(*p, *p, [](const char* what, const auto& x, const auto&) {
        EXPECT_FALSE(x.is_shared()) << what;
    });
    expectSameArrays(*p, *original);
}

TEST_P(PointsInput, EveryTruncationFailsTheStream) {
    // Starts at 4 bytes, where the type word is whole, since the result is then cast to Points
    // unchecked. No array may hold more bytes than the cut input had.
    for (size_t n = 4; n < kFullBytes.size(); ++n) {
        auto is = makeInput(GetParam(), Bytes(kFullBytes.begin(), kFullBytes.begin() + n));
        std::shared_ptr<Entity> e = Entity::create(*is);
        EXPECT_TRUE(is->fail()) << n;
        auto* p = static_cast<Points*>(e.get());
        forEachArray(*p, *p, [&](const char* what, const auto& x, const auto&) {
            EXPECT_LE(x.size() * sizeof(x[0]), n) << what << " " << n;
        });
    }
}

TEST_P(PointsInput, CorruptArrayCountsFailWithoutTrustingThem) {
    // Offsets of the six array counts in kFullBytes.
    for (size_t offset : {28, 56, 92, 120, 156, 184}) {
        // 0x00100000 is 1,048,576 elements, far beyond the 220-byte input; in every case the
        // arrays must end no larger than the input.
        for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x00100000u}) {
            Bytes bytes = kFullBytes;
            std::memcpy(&bytes[offset], &count, 4);
            auto is = makeInput(GetParam(), bytes);
            std::shared_ptr<Entity> e = Entity::create(*is);
            EXPECT_TRUE(is->fail()) << offset << " " << count;
            auto* p = static_cast<Points*>(e.get());
            forEachArray(*p, *p, [&](const char* what, const auto& x, const auto&) {
                EXPECT_LE(x.size() * sizeof(x[0]), bytes.size()) << what;
            });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, PointsInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// ---- Data flags and bounds ----

TEST(PointsFlags, FlagsFollowArraysAndBounds) {
    std::shared_ptr<Points> p = Points::create();
    p->updateDataFlags();
    EXPECT_EQ(p->data_flags, 0u);

    setArray(p->points, {{1, 2, 3}});
    p->updateBounds();
    EXPECT_EQ(p->bounds_center, (mu::float3{1, 2, 3}));
    EXPECT_EQ(p->bounds_extents, (mu::float3{0, 0, 0}));
    p->updateDataFlags();
    EXPECT_EQ(p->data_flags, uint32_t(Points::HasPoints | Points::HasBounds));

    setArray(p->points, {{0, 0, 0}, {2, 4, 6}});
    p->updateBounds();
    EXPECT_EQ(p->bounds_center, (mu::float3{1, 2, 3}));
    EXPECT_EQ(p->bounds_extents, (mu::float3{2, 4, 6}));

    // Without points the bounds are zero; a NaN bounds component counts as zero.
    p->points.clear();
    p->updateBounds();
    EXPECT_EQ(p->bounds_center, (mu::float3{0, 0, 0}));
    p->bounds_extents.y = kNaN;
    p->data_flags = Points::Unchanged | Points::TopologyUnchanged | Points::HasBounds |
                    Points::HasPoints | 0x200;
    p->updateDataFlags();
    // updateDataFlags keeps the two unchanged bits and 0x200 and recomputes the rest. No points
    // and bounds that count as zero clear HasPoints and HasBounds, leaving 0x203.
    EXPECT_EQ(p->data_flags, 0x203u);

    // updateArrayFlags touches bits 2 to 7 only.
    setArray(p->ids, {1});
    p->data_flags = Points::HasBounds | Points::HasScales;
    p->updateArrayFlags();
    EXPECT_EQ(p->data_flags, uint32_t(Points::HasBounds | Points::HasIds));
}

TEST(PointsFlags, UnchangedAndTopologyBits) {
    std::shared_ptr<Points> p = makeFull();
    EXPECT_FALSE(p->isUnchanged());
    EXPECT_FALSE(p->isTopologyUnchanged());
    p->data_flags |= Points::Unchanged;
    EXPECT_FALSE(p->isUnchanged());  // the transform's bit is still clear
    p->Transform::data_flags |= Transform::Unchanged;
    // isUnchanged needs the Unchanged bit in both flag words, while isTopologyUnchanged reads only
    // the Points word.
    EXPECT_TRUE(p->isUnchanged());
    p->data_flags |= Points::TopologyUnchanged;
    EXPECT_TRUE(p->isTopologyUnchanged());
    EXPECT_TRUE(p->isGeometry());
    EXPECT_EQ(p->vertexCount(), 2u);
}

// ---- Change measures ----

TEST(PointsChecksum, HashAndGeometryChecksum) {
    std::shared_ptr<Points> p = makeFull();
    // python3: sum of the words of the six array bodies of kFullBytes
    EXPECT_EQ(p->geometryChecksum(), 0x737c6666full);
    // python3: sum of unpack('<Q', body[-8:]) over the six array bodies, modulo 2**64
    EXPECT_EQ(p->hash(), 0xbdcccccb80a0000aull);
    // Flags and bounds take no part; an id does.
    p->data_flags = 0;
    p->bounds_center = {9, 9, 9};
    EXPECT_EQ(p->geometryChecksum(), 0x737c6666full);
    p->ids[1] = -1;
    // ids[1] goes from -2 to -1, so its 32-bit word, and with it the sum, grows by exactly 1.
    EXPECT_EQ(p->geometryChecksum(), 0x737c6666full + 1);
    // An array of fewer than 8 bytes adds 0 to the hash.
    std::shared_ptr<Points> q = Points::create();
    setArray(q->ids, {5});
    EXPECT_EQ(q->hash(), 0u);
    // The single 4-byte id adds nothing to the hash but is the whole checksum, 5.
    EXPECT_EQ(q->geometryChecksum(), 5u);
    // None of the arrays enter the transform checksum: with default transform fields it equals a
    // fresh Transform's.
    EXPECT_EQ(p->transformChecksum(), Transform::create()->transformChecksum());
}

// ---- Delta operations ----

TEST(PointsDelta, StripAgainstAnIdenticalBaseSendsOnlyTheFlagWordsAndMergeRestores) {
    std::shared_ptr<Points> base = makeFull();
    std::shared_ptr<Points> p = makeFull();
    // Against an identical base every array is emptied with its capacity kept, and both unchanged
    // bits are set.
    ASSERT_TRUE(p->strip(*base));
    forEachArray(*p, *p, [](const char* what, const auto& x, const auto&) {
        EXPECT_TRUE(x.empty()) << what;
        EXPECT_GT(x.capacity(), 0u) << what;  // storage kept
    });
    EXPECT_TRUE(p->isUnchanged());
    EXPECT_TRUE(p->isTopologyUnchanged());
    p->updateDataFlags();
    // Only 24 bytes go out: the header with an empty path and the flag words 1 and 259 (0x103:
    // both unchanged bits and 0x100), with no array or bounds bytes.
    EXPECT_EQ(serialized(*p), kStrippedBytes);

    // The receiving side reads the flag words and rebuilds from its base by borrowing.
    auto is = makeInput(Input::Memory, kStrippedBytes);
    std::shared_ptr<Entity> e = Entity::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    auto* back = static_cast<Points*>(e.get());
    // merge borrows rather than copies: each array views the base's memory, and the path comes
    // back from the base.
    ASSERT_TRUE(back->merge(*base));
    EXPECT_EQ(back->path, "/pc");
    expectSameArrays(*back, *base);
    forEachArray(*back, *base, [](const char* what, const auto& x, const auto& y) {
        EXPECT_TRUE(x.is_shared()) << what;
        EXPECT_EQ(x.data(), y.data()) << what;
    });
    EXPECT_EQ(back->data_flags, 259u);
}

TEST(PointsDelta, StripEmptiesOnlyEqualArrays) {
    std::shared_ptr<Points> base = makeFull();
    std::shared_ptr<Points> p = makeFull();
    p->colors[1].w = 0.75f;
    p->ids[0] = 11;
    ASSERT_TRUE(p->strip(*base));
    EXPECT_FALSE(p->data_flags & Points::Unchanged);
    // Topology counts as changed because an id differs, even though the number of points is equal.
    EXPECT_FALSE(p->data_flags & Points::TopologyUnchanged);
    // Equal arrays are emptied even though the ids differ.
    EXPECT_TRUE(p->points.empty());
    EXPECT_TRUE(p->velocities.empty());
    EXPECT_EQ(p->colors.size(), 2u);
    EXPECT_EQ(p->ids.size(), 2u);
    p->updateDataFlags();
    EXPECT_EQ(p->data_flags, uint32_t(Points::HasColors | Points::HasIds | Points::HasBounds));

    // The receiver fills the emptied arrays from the base and keeps the sent ones.
    std::shared_ptr<Entity> copy = p->clone(true);
    auto* q = static_cast<Points*>(copy.get());
    ASSERT_TRUE(q->merge(*base));
    EXPECT_EQ(bytesOf(q->points), bytesOf(base->points));
    EXPECT_EQ(q->colors[1].w, 0.75f);
    EXPECT_EQ(q->ids[0], 11);
}

TEST(PointsDelta, DiffUsesTheToleranceAndTheIds) {
    struct Case {
        const char* what;
        void (*change)(Points&);
        bool unchanged;
        bool topology;
    };
    // Positions compare within a tolerance, 5e-5 equal and 2e-4 not. A colour count change alters
    // the data but not the topology, while a changed id or an added point alters both.
    const Case cases[] = {
        {"position within 5e-5", [](Points& p) { p.points[1].y += 0.00005f; }, true, true},
        {"position off by 2e-4", [](Points& p) { p.points[1].y += 0.0002f; }, false, true},
        {"rotation", [](Points& p) { p.rotations[0].w = 0.99f; }, false, true},
        {"a NaN difference counts as equal", [](Points& p) { p.scales[0].x = kNaN; }, true, true},
        {"one colour fewer", [](Points& p) { p.colors.resize(1); }, false, true},
        {"an id", [](Points& p) { p.ids[1] = 3; }, false, false},
        {"a point more",
         [](Points& p) {
             p.points.push_back({0, 0, 0});
         },
         false, false},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Points> a = makeFull();
        std::shared_ptr<Points> b = makeFull();
        c.change(*b);
        std::shared_ptr<Points> d = Points::create();
        // Starts with both unchanged bits and HasIds set: diff rewrites the two unchanged bits
        // from the comparison and must leave HasIds.
        d->data_flags = Points::Unchanged | Points::TopologyUnchanged | Points::HasIds;
        ASSERT_TRUE(d->diff(*a, *b)) << c.what;
        EXPECT_EQ((d->data_flags & Points::Unchanged) != 0, c.unchanged) << c.what;
        EXPECT_EQ(d->isTopologyUnchanged(), c.topology) << c.what;
        EXPECT_TRUE(d->data_flags & Points::HasIds) << c.what;
    }
}

TEST(PointsDelta, MergeWithoutUnchangedFillsOnlyEmptyArrays) {
    std::shared_ptr<Points> base = makeFull();
    std::shared_ptr<Points> p = Points::create();
    setArray(p->points, {{7, 7, 7}});
    ASSERT_TRUE(p->merge(*base));
    EXPECT_EQ(p->points.size(), 1u);
    EXPECT_FALSE(p->points.is_shared());
    EXPECT_EQ(bytesOf(p->rotations), bytesOf(base->rotations));
    EXPECT_EQ(bytesOf(p->ids), bytesOf(base->ids));
    // Flags and bounds stay as they were: this merge takes neither from the base.
    EXPECT_EQ(p->data_flags, 0u);
    EXPECT_EQ(p->bounds_extents, (mu::float3{0, 0, 0}));
}

TEST(PointsDelta, LerpRefusesMismatchedPointsOrIdsAndChangesNothing) {
    std::shared_ptr<Points> a = makeFull();
    std::shared_ptr<Points> more = makeFull();
    more->points.push_back({0, 0, 0});
    std::shared_ptr<Points> other_ids = makeFull();
    other_ids->ids[0] = 3;
    for (const Points* b : {more.get(), other_ids.get()}) {
        std::shared_ptr<Points> p = Points::create();
        p->position = {5, 5, 5};
        EXPECT_FALSE(p->lerp(*a, *b, 0.5f));
        EXPECT_TRUE(p->points.empty());
        // A refused lerp leaves even the transform fields alone, so nothing is written before the
        // refusal.
        EXPECT_EQ(p->position, (mu::float3{5, 5, 5}));
    }
}

TEST(PointsDelta, LerpInterpolatesEachArray) {
    std::shared_ptr<Points> a = makeFull();
    std::shared_ptr<Points> b = makeFull();
    setArray(b->points, {{3, 2, 1}, {1, 5, 2.5f}});
    const float r = std::sqrt(0.5f);
    setArray(b->rotations, {{0, 0, r, r}, {0, 0.6f, 0, 0.8f}});
    setArray(b->colors, {{0, 0, 0, 0}, {0, 0, 0, 0}});
    setArray(b->velocities, {{0.75f, 0, 0}, {0, 0, 4}});
    setArray(b->scales, {{4, 4, 4}});  // a count of its own: the result takes a's scales
    std::shared_ptr<Points> p = Points::create();
    setArray(p->ids, {1, 2, 3});
    // At t = 0.5 the first point is ((1+3)/2, (2+2)/2, (3+1)/2) = (2, 2, 2) and the second
    // ((-1+1)/2, 5, (0.5+2.5)/2) = (0, 5, 1.5). Velocities 0.25 and 0.75 meet at 0.5, and -4 and 4
    // meet at 0.
    ASSERT_TRUE(p->lerp(*a, *b, 0.5f));
    EXPECT_EQ(bytesOf(p->points), bytesOf(std::vector<mu::float3>{{2, 2, 2}, {0, 5, 1.5f}}));
    EXPECT_EQ(bytesOf(p->colors),
              bytesOf(std::vector<mu::float4>{{0.5f, 0, 0, 0.5f}, {0, 0.5f, 0, 0.25f}}));
    EXPECT_EQ(bytesOf(p->velocities), bytesOf(std::vector<mu::float3>{{0.5f, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(bytesOf(p->scales), bytesOf(a->scales));
    // python3: halfway from the identity to a quarter turn about z: (0, 0, sin 22.5°, cos 22.5°)
    ASSERT_EQ(p->rotations.size(), 2u);
    EXPECT_NEAR(p->rotations[0].z, 0.382683432f, 1e-6f);
    EXPECT_NEAR(p->rotations[0].w, 0.923879533f, 1e-6f);
    EXPECT_NEAR(p->rotations[1].y, 0.6f, 1e-6f);
    // ids are kept; the bounds follow the new points: x in [0, 2], y [2, 5], z [1.5, 2].
    EXPECT_EQ(bytesOf(p->ids), bytesOf(std::vector<int32_t>{1, 2, 3}));
    // Full sizes again: x from 0 to 2 gives centre 1 and size 2, z from 1.5 to 2 gives 1.75 and
    // 0.5.
    EXPECT_EQ(p->bounds_center, (mu::float3{1, 3.5f, 1.75f}));
    EXPECT_EQ(p->bounds_extents, (mu::float3{2, 3, 0.5f}));

    // Rotations of different counts: the result holds a's.
    b->rotations.resize(1);
    ASSERT_TRUE(p->lerp(*a, *b, 0.5f));
    EXPECT_EQ(bytesOf(p->rotations), bytesOf(a->rotations));
}

TEST(PointsDelta, LerpIntoASourceOrIntoMemoryASourceViews) {
    std::shared_ptr<Points> b = makeFull();
    setArray(b->points, {{3, 2, 1}, {1, 5, 2.5f}});
    const std::vector<mu::float3> halfway = {{2, 2, 2}, {0, 5, 1.5f}};

    // This point cloud is a, and its arrays view a message buffer, which must stay as sent.
    auto is = makeInput(Input::Memory, kFullBytes);
    std::shared_ptr<Entity> e = Entity::create(*is);
    auto* a = static_cast<Points*>(e.get());
    ASSERT_TRUE(a->points.is_shared());
    // Destination and first source are one object whose arrays view the stream buffer; the result
    // must land elsewhere, since the buffer still equals kFullBytes afterwards.
    ASSERT_TRUE(a->lerp(*a, *b, 0.5f));
    EXPECT_EQ(bytesOf(a->points), bytesOf(halfway));
    const auto& buffer = static_cast<mu::MemoryStream&>(*is).getBuffer();
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.end()) == kFullBytes);

    // This point cloud owns the memory that its clone (the source a) views.
    std::shared_ptr<Points> p = makeFull();
    std::shared_ptr<Entity> view = p->clone(false);
    auto* source = static_cast<Points*>(view.get());
    // The clone views p's own points, so lerp reads a source whose memory p is about to overwrite.
    ASSERT_EQ(std::as_const(source->points).data(), std::as_const(p->points).data());
    ASSERT_TRUE(p->lerp(*source, *b, 0.5f));
    EXPECT_EQ(bytesOf(p->points), bytesOf(halfway));

    // And into b itself.
    std::shared_ptr<Points> q = makeFull();
    setArray(q->points, {{3, 2, 1}, {1, 5, 2.5f}});
    std::shared_ptr<Points> qa = makeFull();
    // Here the destination is b, the second source.
    ASSERT_TRUE(q->lerp(*qa, *q, 0.5f));
    EXPECT_EQ(bytesOf(q->points), bytesOf(halfway));
}

TEST(PointsDelta, RefusesOtherKinds) {
    std::shared_ptr<Points> p = makeFull();
    std::shared_ptr<Transform> t = Transform::create();
    EXPECT_FALSE(p->strip(*t));
    EXPECT_FALSE(p->merge(*t));
    EXPECT_FALSE(p->diff(*t, *t));
    EXPECT_FALSE(p->lerp(*p, *t, 0.5f));
    // Every refused call leaves the points as they were.
    EXPECT_EQ(p->points.size(), 2u);
}

// ---- Copies and pools ----

TEST(Points, CloneBorrowsUnlessDetached) {
    auto is = makeInput(Input::Memory, kFullBytes);
    std::shared_ptr<Entity> read = Entity::create(*is);
    auto* source = static_cast<Points*>(read.get());

    std::shared_ptr<Entity> shared = source->clone(false);
    ASSERT_EQ(shared->getType(), EntityType::Points);
    auto* view = static_cast<Points*>(shared.get());
    forEachArray(*view, *source, [](const char* what, const auto& x, const auto& y) {
        EXPECT_EQ(x.data(), y.data()) << what;
    });
    // A write to the clone copies first and leaves the source as it was.
    view->points[0].x = 9;
    // Read through as_const so that the check itself does not copy the source's view.
    EXPECT_EQ(std::as_const(source->points)[0].x, 1.0f);
    EXPECT_TRUE(source->points.is_shared());

    std::shared_ptr<Entity> owned = source->clone(true);
    auto* copy = static_cast<Points*>(owned.get());
    EXPECT_EQ(copy->path, "/pc");
    EXPECT_EQ(copy->data_flags, 508u);
    EXPECT_EQ(copy->bounds_extents, source->bounds_extents);
    // After the source, the view clone and the stream are gone, the owned copy still writes
    // kFullBytes, so clone(true) keeps nothing borrowed.
    read.reset();
    shared.reset();
    is.reset();
    EXPECT_EQ(serialized(*copy), kFullBytes);
}

TEST(Points, RecycledPointCloudKeepsItsStorage) {
    std::shared_ptr<Points> p = makeFull();
    p->order = 2;
    Points* raw = p.get();
    p.reset();
    std::shared_ptr<Points> again = Points::create();
    // Points::create hands back the object just released, with path, flags, order and bounds reset
    // and each array empty but keeping room for its two elements.
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->path, "");
    EXPECT_EQ(again->data_flags, 0u);
    EXPECT_EQ(again->order, 0);
    EXPECT_EQ(again->bounds_center, (mu::float3{0, 0, 0}));
    EXPECT_EQ(again->bounds_extents, (mu::float3{0, 0, 0}));
    forEachArray(*again, *again, [](const char* what, const auto& x, const auto&) {
        EXPECT_TRUE(x.empty()) << what;
        EXPECT_GE(x.capacity(), 2u) << what;
    });

    // A recycled point cloud whose arrays viewed a buffer lets the views go.
    {
        auto is = makeInput(Input::Memory, kFullBytes);
        std::shared_ptr<Entity> read = Entity::create(*is);
        raw = static_cast<Points*>(read.get());
    }
    // A cloud that viewed a buffer comes back from the pool with empty owned arrays, its views
    // released.
    std::shared_ptr<Points> reused = Points::create();
    ASSERT_EQ(reused.get(), raw);
    EXPECT_FALSE(reused->points.is_shared());
    EXPECT_TRUE(reused->points.empty());
}

}  // namespace
}  // namespace ms
