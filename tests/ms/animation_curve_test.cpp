#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "animation_helpers.h"
#include "ms/animation.h"

namespace ms {
namespace {

using namespace test;

// ---- Measures ----

TEST(AnimationCurve, HashIsTheLastKeyWordAndChecksumCoversNameKeysFlagsAndType) {
    auto curve = AnimationCurve::create();
    curve->name = "abcde";
    curve->data.assign("1234567", 7);
    EXPECT_EQ(curve->hash(), 0u);
    // python3: struct.unpack('<Q', struct.pack('<4f', 1, 2, 3, 4)[8:])[0]
    setKeys<float>(*curve, {{1, 2}, {3, 4}});
    EXPECT_EQ(curve->hash(), 0x4080000040400000ull);

    // python3: words of b'abcd' + words of struct.pack('<2f', 1, 2) + 0xffffffff + 2; the
    // trailing 'e' is no whole word, and flags are widened without sign extension.
    setKeys<float>(*curve, {{1, 2}});
    curve->flags = 0xffffffffu;
    EXPECT_EQ(curve->checksum(), 0x1e3e36262ull);
    // The type code is sign-extended: -1 adds 2^64 - 1 where 2 added 2.
    curve->data_type = static_cast<DT>(-1);
    EXPECT_EQ(curve->checksum(), 0x1e3e3625full);

    // An animation sums its curves; no curves give 0.
    auto anim = Animation::create();
    EXPECT_EQ(anim->hash(), 0u);
    EXPECT_EQ(anim->checksum(), 0u);
    anim->curves = {curve, curve};
    EXPECT_EQ(anim->checksum(), 2 * 0x1e3e3625full);
    // python3: struct.unpack('<Q', struct.pack('<2f', 1, 2))[0], twice
    EXPECT_EQ(anim->hash(), 2 * 0x400000003f800000ull);
}

// ---- The per-type operation table ----

TEST(AnimationCurve, UntypedCurveShowsNoKeysAndReserveOrReduceDoNothing) {
    for (int32_t code : {0, 7, -3}) {
        SCOPED_TRACE(code);
        auto curve = AnimationCurve::create();
        curve->data_type = static_cast<DT>(code);
        curve->data.assign("0123456789abcdef", 16);
        const size_t capacity = curve->data.capacity();
        EXPECT_EQ(curve->size(), 0u);
        EXPECT_EQ(curve->at(0), nullptr);
        curve->reserve(1000);
        EXPECT_EQ(curve->data.capacity(), capacity);
        curve->reduce(false);
        EXPECT_EQ(curve->data.size(), 16u);
        EXPECT_EQ(static_cast<int32_t>(curve->data_type), code);
    }
    // A cleared curve allocates nothing.
    auto fresh = AnimationCurve::create();
    const size_t capacity = fresh->data.capacity();
    fresh->reserve(100);
    EXPECT_EQ(fresh->data.capacity(), capacity);
    EXPECT_EQ(fresh->data_type, DT::Unknown);
}

TEST(AnimationCurve, EachTypedRowUsesItsKeySize) {
    const struct {
        DT type;
        size_t key;
    } rows[] = {{DT::Int, 8},     {DT::Float, 8},   {DT::Float2, 12},
                {DT::Float3, 16}, {DT::Float4, 20}, {DT::Quaternion, 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.type));
        EXPECT_EQ(AnimationCurve::keySize(row.type), row.key);
        auto curve = AnimationCurve::create();
        curve->data_type = row.type;
        curve->data.resize(60);
        EXPECT_EQ(curve->size(), 60 / row.key);
        EXPECT_EQ(static_cast<char*>(curve->at(2)) - curve->data.data(), ptrdiff_t(2 * row.key));
        curve->reserve(100);
        EXPECT_GE(curve->data.capacity(), 100 * row.key);
        EXPECT_EQ(curve->data.size(), 60u);
    }
    EXPECT_EQ(AnimationCurve::keySize(DT::Unknown), 0u);
}

TEST(AnimationCurve, AtCopiesViewedKeysBeforeHandingOutAPointer) {
    auto source = AnimationCurve::create();
    setKeys<float>(*source, {{0, 1}, {1, 2}});
    auto view = AnimationCurve::create();
    view->data_type = DT::Float;
    view->data = source->data;  // a view of the source's bytes
    ASSERT_TRUE(view->data.is_shared());
    static_cast<Keyframe<float>*>(view->at(1))->value = 9;
    EXPECT_FALSE(view->data.is_shared());
    EXPECT_EQ(keysOf<float>(*source)[1].value, 2.0f);
    EXPECT_EQ(keysOf<float>(*view)[1].value, 9.0f);
}

TEST(TypedCurve, ClaimsUntypedCurvesAndShowsCurvesOfAnotherTypeAsKeyless) {
    auto curve = AnimationCurve::create();
    TypedCurve<mu::float3> position(curve);
    EXPECT_EQ(curve->data_type, DT::Float3);
    EXPECT_TRUE(position.valid());

    // An Int curve of 4 keys is 32 bytes: two keys in the Float3 layout. The Float3
    // handle must neither read nor trim them.
    setKeys<int32_t>(*curve, {{0, 1}, {1, 1}, {2, 1}, {3, 1}});
    TypedCurve<mu::float3> wrong(curve);
    EXPECT_EQ(curve->data_type, DT::Int);
    EXPECT_FALSE(wrong.valid());
    EXPECT_EQ(wrong.size(), 0u);
    EXPECT_EQ(wrong.at(0), nullptr);
    wrong.reduce(false);
    wrong.reserve(100);
    EXPECT_EQ(curve->data.size(), 32u);

    TypedCurve<int32_t> right(curve);
    EXPECT_EQ(right.size(), 4u);
    EXPECT_EQ(right.at(3)->time, 3.0f);

    TypedCurve<float> none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.size(), 0u);
}

// ---- Trimming a constant tail ----

struct ReduceCase {
    std::vector<float> values;  // at times 0, 1, 2, ...
    bool keep_span;
    std::vector<float> times;  // the times left
};

TEST(TypedCurve, ReduceTrimsAConstantTail) {
    const ReduceCase cases[] = {
        {{1, 1, 1}, true, {0, 2}},
        {{1, 1, 1}, false, {}},
        {{1, 2, 2}, true, {0, 1}},
        {{1, 2, 2}, false, {0, 1}},
        {{1, 2, 3}, false, {0, 1, 2}},
        {{1, 1, 2}, false, {0, 1, 2}},  // repeats before the tail stay
        {{1}, false, {0}},
        {{}, true, {}},
        {{1.0f, 1.00005f}, false, {}},     // within the tolerance
        {{1.0f, 1.0002f}, false, {0, 1}},  // outside it
        {{3, kInf, kInf}, false, {0, 1}},  // identical infinities are equal
        {{3, kNaN}, false, {0, 1}},        // a NaN difference is no repeat
        {{3, kNaN, kNaN}, false, {0, 1, 2}},
    };
    for (const ReduceCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values) + (c.keep_span ? " keep" : ""));
        auto curve = AnimationCurve::create();
        TypedCurve<float> keys(curve);
        for (size_t i = 0; i < c.values.size(); ++i) {
            const Keyframe<float> k = {float(i), c.values[i]};
            curve->data.insert(curve->data.end(), reinterpret_cast<const char*>(&k),
                               reinterpret_cast<const char*>(&k + 1));
        }
        keys.reduce(c.keep_span);
        std::vector<float> times;
        for (size_t i = 0; i < keys.size(); ++i) times.push_back(keys.at(i)->time);
        EXPECT_EQ(times, c.times);
    }
}

TEST(TypedCurve, ReduceComparesEveryComponentWithoutSignFolding) {
    auto ints = AnimationCurve::create();
    setKeys<int32_t>(*ints, {{0, 5}, {1, 6}, {2, 6}});
    ints->reduce(false);  // through the table row of Int
    EXPECT_EQ(ints->size(), 2u);

    auto quats = AnimationCurve::create();
    // q and -q are one rotation, but their components differ: nothing to trim.
    setKeys<mu::quatf>(*quats, {{0, {0, 0, 0, 1}}, {1, {0, 0, 0, -1}}});
    TypedCurve<mu::quatf>(quats).reduce(false);
    EXPECT_EQ(quats->size(), 2u);
    // One component outside the tolerance keeps the key.
    setKeys<mu::quatf>(*quats, {{0, {0, 0, 0, 1}}, {1, {0, 0.001f, 0, 1}}, {2, {0, 0.001f, 0, 1}}});
    TypedCurve<mu::quatf>(quats).reduce(false);
    EXPECT_EQ(quats->size(), 2u);
}

TEST(TypedCurve, ReduceCopiesViewedKeysFirst) {
    auto source = AnimationCurve::create();
    setKeys<float>(*source, {{0, 1}, {1, 1}, {2, 1}});
    auto view = AnimationCurve::create();
    view->data_type = DT::Float;
    view->data = source->data;
    TypedCurve<float>(view).reduce(true);
    EXPECT_FALSE(view->data.is_shared());
    EXPECT_EQ(view->size(), 2u);
    EXPECT_EQ(source->size(), 3u);
}

}  // namespace
}  // namespace ms
