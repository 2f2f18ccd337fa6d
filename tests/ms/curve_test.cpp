/*
 * Tests the curve entity: its exact wire form against kCurveBytes, reading it back through
 * Entity::create and Curve::create from memory-backed and plain streams, and how a read fails on
 * cut or corrupt input. A curve holds a list of splines, and each spline holds three point arrays
 * and a flag. Arrays read from a memory buffer view that buffer until detach is called. Further
 * tests cover the hash and geometry checksum, strip against a base, clones that view or own their
 * arrays, and the pools that recycle curves and splines.
 */
#include "ms/curve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/vector_math.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;

Bytes serialized(const Entity& e) {
    return written([&](std::ostream& os) { e.serialize(os); });
}

// The bytes of the elements, read without detaching a view.
Bytes bytesOf(const mu::SharedAlignedVector<mu::float3>& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    // An empty array yields no bytes, so two empty arrays compare equal whatever their data
    // pointers.
    return Bytes(p, p + v.size() * sizeof(mu::float3));
}

std::shared_ptr<CurveSpline> makeSpline(std::vector<mu::float3> a, std::vector<mu::float3> b,
                                        uint8_t flag) {
    // create may hand back a recycled spline, which keeps its flag, so every field is set here.
    std::shared_ptr<CurveSpline> s = CurveSpline::create();
    s->points_a.assign(a.data(), a.size());
    s->points_b.assign(b.data(), b.size());
    s->points_c.clear();
    s->flag = flag;
    return s;
}

// Two splines of 1, 2 and 0 points, each with flag 1.
std::shared_ptr<Curve> makeCurve() {
    std::shared_ptr<Curve> c = Curve::create();
    c->id = 2;
    c->path = "/c";
    c->splines.push_back(makeSpline({{1, 2, 3}}, {{4, 5, 6}, {7, 8, 9}}, 1));
    c->splines.push_back(makeSpline({{-1, 0, 0.5f}}, {{0, 0, 0}, {1, 1, 1}}, 1));
    c->updateDataFlags();
    return c;
}

// python3: pack('<iiiI', 6, 2, -1, 2) + b'/c\0\0' + pack('<II', 0, 2)
// + pack('<I3f', 1, 1, 2, 3) + pack('<I6f', 2, 4, 5, 6, 7, 8, 9) + pack('<I', 0) + bytes([1, 0, 0,
// 0])
// + pack('<I3f', 1, -1, 0, 0.5) + pack('<I6f', 2, 0, 0, 0, 1, 1, 1) + pack('<I', 0)
// + bytes([1, 0, 0, 0])
const Bytes kCurveBytes = {
    0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00,
    0x00, 0x2f, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0xc0, 0x40,
    0x00, 0x00, 0xe0, 0x40, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x10, 0x41, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xbf, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
};

// Compares the splines' array bytes and flags pair by pair, so two curves match even when one's
// arrays view a buffer and the other's own their data.
void expectSameSplines(const Curve& a, const Curve& b) {
    ASSERT_EQ(a.splines.size(), b.splines.size());
    for (size_t i = 0; i < a.splines.size(); ++i) {
        EXPECT_EQ(bytesOf(a.splines[i]->points_a), bytesOf(b.splines[i]->points_a)) << i;
        EXPECT_EQ(bytesOf(a.splines[i]->points_b), bytesOf(b.splines[i]->points_b)) << i;
        EXPECT_EQ(bytesOf(a.splines[i]->points_c), bytesOf(b.splines[i]->points_c)) << i;
        EXPECT_EQ(a.splines[i]->flag, b.splines[i]->flag) << i;
    }
}

// ---- Wire form ----

TEST(CurveWire, TwoSplinesBytes) {
    EXPECT_EQ(serialized(*makeCurve()), kCurveBytes);
    // An empty curve writes a zero count after the transform part.
    std::shared_ptr<Curve> empty = Curve::create();
    empty->updateDataFlags();
    // python3: pack('<iiiI', 6, -1, -1, 0) + pack('<II', 0, 0)
    const Bytes expected = {0x06, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(serialized(*empty), expected);
}

class CurveInput : public ::testing::TestWithParam<Input> {};

TEST_P(CurveInput, FactoryReadsEverySplineBack) {
    auto is = makeInput(GetParam(), kCurveBytes);
    std::shared_ptr<Entity> e = Entity::create(*is);
    // The factory must consume every byte of kCurveBytes.
    EXPECT_TRUE(test::consumedAll(*is));
    ASSERT_EQ(e->getType(), EntityType::Curve);
    auto* c = dynamic_cast<Curve*>(e.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 2);
    EXPECT_EQ(c->path, "/c");
    expectSameSplines(*c, *makeCurve());
    EXPECT_EQ(serialized(*c), kCurveBytes);
    // Only a memory-backed input lets the read arrays view its bytes.
    EXPECT_EQ(c->splines[0]->points_b.is_shared(), GetParam() == Input::Memory);

    // detach ends the borrowing: the curve outlives the buffer it was read from.
    c->detach();
    // This destroys the input and the buffer the arrays viewed before detach; serializing again
    // below must still give kCurveBytes.
    is.reset();
    EXPECT_FALSE(c->splines[0]->points_b.is_shared());
    EXPECT_EQ(serialized(*c), kCurveBytes);
}

TEST_P(CurveInput, StreamFormOfCreateChecksTheTag) {
    auto is = makeInput(GetParam(), kCurveBytes);
    std::shared_ptr<Curve> c = Curve::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    expectSameSplines(*c, *makeCurve());

    Bytes wrong = kCurveBytes;
    // Tag 5 replaces the curve's tag 6, the first word in the python layout above.
    wrong[0] = 5;
    is = makeInput(GetParam(), wrong);
    // Curve::create still returns a curve, but it sets the fail bit and reads nothing into it: no
    // splines and an empty path.
    c = Curve::create(*is);
    EXPECT_TRUE(is->fail());
    EXPECT_TRUE(c->splines.empty());
    EXPECT_EQ(c->path, "");
}

TEST_P(CurveInput, ReadingReplacesTheSplinesItHeld) {
    std::shared_ptr<Curve> c = makeCurve();
    // A third spline that the read must drop.
    c->splines.push_back(makeSpline({}, {}, 3));
    const CurveSpline* old_first = c->splines[0].get();
    // Skipping the first four bytes removes the tag, since deserialize starts at the body that
    // follows it.
    auto is = makeInput(GetParam(), Bytes(kCurveBytes.begin() + 4, kCurveBytes.end()));
    c->deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    ASSERT_EQ(c->splines.size(), 2u);
    // The splines are replaced by new records, not refilled in place.
    EXPECT_NE(c->splines[0].get(), old_first);
    expectSameSplines(*c, *makeCurve());
}

TEST_P(CurveInput, TruncatedOrCorruptBodiesFailCleanly) {
    // Starting at 4 keeps the whole tag, so the factory returns a Curve object that the
    // static_cast below relies on.
    for (size_t n = 4; n < kCurveBytes.size(); ++n) {
        auto is = makeInput(GetParam(), Bytes(kCurveBytes.begin(), kCurveBytes.begin() + n));
        std::shared_ptr<Entity> e = Entity::create(*is);
        EXPECT_TRUE(is->fail()) << n;
        // A spline list that could not be read whole is left empty.
        EXPECT_TRUE(static_cast<Curve*>(e.get())->splines.empty()) << n;
    }
    // Offsets of the spline count and of the counts of the first spline's three arrays.
    for (size_t offset : {24, 28, 44, 72}) {
        // Even 9 is more than the 132 bytes can hold: nine splines where two exist, or nine
        // 12-byte points where at most 100 bytes remain after the count.
        for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x00100000u, 9u}) {
            Bytes bytes = kCurveBytes;
            std::memcpy(&bytes[offset], &count, 4);
            auto is = makeInput(GetParam(), bytes);
            std::shared_ptr<Entity> e = Entity::create(*is);
            EXPECT_TRUE(is->fail()) << offset << " " << count;
            EXPECT_TRUE(static_cast<Curve*>(e.get())->splines.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, CurveInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// ---- Change measures and delta ----

TEST(CurveChecksum, HashAndGeometryChecksum) {
    std::shared_ptr<Curve> c = makeCurve();
    // python3: per spline the word sums of its three array bodies plus the flag 1
    EXPECT_EQ(c->geometryChecksum(), 0x401900002ull);
    // python3: per spline unpack('<Q', body[-8:]) of each array body of 8 bytes or more
    // (0 for the empty one), plus the flag 1; modulo 2**64
    EXPECT_EQ(c->hash(), 0xffd00000c0800002ull);
    // Raising one spline's flag from 1 to 2 raises the geometry checksum by exactly 1.
    c->splines[1]->flag = 2;
    EXPECT_EQ(c->geometryChecksum(), 0x401900003ull);
    // With no splines the checksum is 0.
    EXPECT_EQ(Curve::create()->geometryChecksum(), 0u);
    EXPECT_TRUE(c->isGeometry());
    // vertexCount stays 0 even though the splines hold points.
    EXPECT_EQ(c->vertexCount(), 0u);
}

TEST(CurveDelta, NeverUnchangedAndTransformDeltasOnly) {
    std::shared_ptr<Curve> base = makeCurve();
    std::shared_ptr<Curve> c = makeCurve();
    // Stripping against an identical base reports success and leaves the transform part unchanged.
    ASSERT_TRUE(c->strip(*base));
    EXPECT_TRUE(c->Transform::isUnchanged());
    EXPECT_FALSE(c->isUnchanged());
    EXPECT_EQ(c->splines.size(), 2u);  // splines always travel whole
    std::shared_ptr<Transform> t = Transform::create();
    // Neither merging a plain transform nor diffing against one succeeds for a curve.
    EXPECT_FALSE(c->merge(*t));
    EXPECT_FALSE(c->diff(*c, *t));
}

// ---- Copies and pools ----

TEST(Curve, CloneIsACurveWithAllItsSplines) {
    auto is = makeInput(Input::Memory, kCurveBytes);
    std::shared_ptr<Curve> source = Curve::create(*is);
    source->position = {1, 2, 3};
    source->order = 5;

    // clone(false) makes a curve whose arrays view the source's.
    std::shared_ptr<Entity> shared = source->clone(false);
    ASSERT_EQ(shared->getType(), EntityType::Curve);
    auto* view = dynamic_cast<Curve*>(shared.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->path, "/c");
    EXPECT_EQ(view->position, (mu::float3{1, 2, 3}));
    EXPECT_EQ(view->order, 5);
    expectSameSplines(*view, *source);
    // Its own spline records, whose arrays view the source's.
    EXPECT_NE(view->splines[0], source->splines[0]);
    EXPECT_EQ(std::as_const(view->splines[0]->points_b).data(),
              std::as_const(source->splines[0]->points_b).data());

    // clone(true) gives owned arrays, so the source, the view and the input buffer can all be
    // released before it is checked.
    std::shared_ptr<Entity> owned = source->clone(true);
    source.reset();
    shared.reset();
    is.reset();
    EXPECT_EQ(owned->getType(), EntityType::Curve);
    EXPECT_FALSE(static_cast<Curve*>(owned.get())->splines[0]->points_b.is_shared());
    // The position set above is not announced (flags read as 0).
    EXPECT_EQ(serialized(*owned), kCurveBytes);
}

TEST(Curve, RecycledCurveHoldsNoSplinesAndSplinesKeepStorageAndFlag) {
    std::shared_ptr<Curve> c = makeCurve();
    // Holding the first spline keeps it alive past the curve's release, so it can be checked on
    // its own later.
    std::shared_ptr<CurveSpline> kept = c->splines[0];
    Curve* raw = c.get();
    // The curve goes back to its pool; the next create hands back that object with no splines and
    // an empty path.
    c.reset();
    std::shared_ptr<Curve> again = Curve::create();
    ASSERT_EQ(again.get(), raw);
    EXPECT_TRUE(again->splines.empty());
    EXPECT_EQ(again->path, "");

    CurveSpline* spline = kept.get();
    // Releasing the last reference recycles the spline: its points are emptied, but their storage
    // (it held 2 points_b entries) and its flag 1 remain.
    kept.reset();
    std::shared_ptr<CurveSpline> reused = CurveSpline::create();
    ASSERT_EQ(reused.get(), spline);
    EXPECT_TRUE(reused->points_b.empty());
    EXPECT_GE(reused->points_b.capacity(), 2u);
    EXPECT_EQ(reused->flag, 1);
}

}  // namespace
}  // namespace ms
