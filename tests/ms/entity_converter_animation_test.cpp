// Entity converters on animations and clips. How the expected values are worked
// out: tests/ms/entity_converter_helpers.h.
#include "entity_converter_helpers.h"

namespace ms {
namespace {

using namespace converter_test;

// ---- animations ----

TEST(EntityConverter, AnimationCurvesTakeEachConverterAsWorkedOutByHand) {
    constexpr uint32_t kScale = AnimationCurve::ApplyScale;
    constexpr uint32_t kAxis = AnimationCurve::ApplyAxisConversion;
    constexpr uint32_t kVector = AnimationCurve::ScaleVector;
    const std::vector<float> q = {1, 2, 3, 4};
    const std::vector<float> turned = {-3 * kS, 5 * kS, kS, 5 * kS};  // r * q and swap(q) * r
    // One curve per case: the converter kind, the type and path of the entity the animation
    // belongs to, the curve name, its data type and flags, and the key values before and after
    // conversion.
    struct Case {
        Kind kind;
        EntityType entity;
        const char* path;
        const char* name;
        DataType type;
        uint32_t flags;
        std::vector<float> values, expected;
    };
    constexpr DataType F1 = DataType::Float, F2 = DataType::Float2, F3 = DataType::Float3,
                       F4 = DataType::Float4, Q = DataType::Quaternion, I = DataType::Int;
    const char* const kTr = "Transform.translation";
    const char* const kRot = "Transform.rotation";
    const char* const kSc = "Transform.scale";
    const EntityType T = EntityType::Transform, C = EntityType::Camera, L = EntityType::Light;
    // Reading the table: Scale doubles float values only under ApplyScale and leaves quaternions
    // and ints alone; FlipX negates x of vectors and y and z of quaternions; FlipYZ maps (x, y, z)
    // to (x, z, -y), or to (x, z, y) for scale vectors, and gives camera and light rotations named
    // Transform.rotation the extra turn; RotateX converts only root paths such as /a, not /a/b.
    // Float2 values and curves lacking the flag their converter needs stay as they are.
    const Case cases[] = {
        {Kind::Scale, T, "/a", "f", F1, kScale, {1, -2}, {2, -4}},
        {Kind::Scale, T, "/a", "f2", F2, kScale, {1, 2}, {2, 4}},
        {Kind::Scale, T, "/a", "f3", F3, kScale, {1, 2, 3}, {2, 4, 6}},
        {Kind::Scale, T, "/a", "f4", F4, kScale, {1, 2, 3, 4}, {2, 4, 6, 8}},
        {Kind::Scale, T, "/a", "f3", F3, kAxis | kVector, {1, 2, 3}, {1, 2, 3}},
        {Kind::Scale, T, "/a", "q", Q, kScale, q, q},
        {Kind::Scale, T, "/a", "i", I, kScale, {5, 6}, {5, 6}},

        {Kind::FlipX, T, "/a", kTr, F3, kAxis, {1, 2, 3}, {-1, 2, 3}},
        {Kind::FlipX, T, "/a", kSc, F3, kAxis | kVector, {1, 2, 3}, {1, 2, 3}},
        {Kind::FlipX, T, "/a", "f4", F4, kAxis, {1, 2, 3, 4}, {-1, 2, 3, 4}},
        {Kind::FlipX, T, "/a", kRot, Q, kAxis, q, {1, -2, -3, 4}},
        {Kind::FlipX, T, "/a", "f3", F3, kScale, {1, 2, 3}, {1, 2, 3}},
        {Kind::FlipX, T, "/a", "f2", F2, kAxis, {1, 2}, {1, 2}},

        {Kind::FlipYZ, T, "/a/b", "f3", F3, kAxis, {1, 2, 3}, {1, 3, -2}},
        {Kind::FlipYZ, T, "/a", "f3", F3, kAxis | kVector, {1, 2, 3}, {1, 3, 2}},
        {Kind::FlipYZ, T, "/a", "f4", F4, kAxis, {1, 2, 3, 4}, {1, 3, -2, 4}},
        {Kind::FlipYZ, T, "/a", "f4", F4, kAxis | kVector, {1, 2, 3, 4}, {1, 3, 2, 4}},
        {Kind::FlipYZ, T, "/a", kRot, Q, kAxis, q, {1, 3, -2, 4}},
        {Kind::FlipYZ, T, "/a", "q", Q, kAxis | kVector, q, {1, 3, -2, 4}},
        {Kind::FlipYZ, C, "/a", kRot, Q, kAxis, q, turned},
        {Kind::FlipYZ, L, "/a/b", kRot, Q, kAxis, q, turned},
        {Kind::FlipYZ, C, "/a", "Camera.rotation", Q, kAxis, q, {1, 3, -2, 4}},
        {Kind::FlipYZ, T, "/a", "f3", F3, kScale, {1, 2, 3}, {1, 2, 3}},
        {Kind::FlipYZ, T, "/a", "f2", F2, kAxis, {1, 2}, {1, 2}},

        {Kind::RotateX, T, "/a", kTr, F3, kAxis, {1, 2, 3}, {1, 3, -2}},
        {Kind::RotateX, T, "/a", "f4", F4, kAxis, {1, 2, 3, 4}, {1, 3, -2, 4}},
        {Kind::RotateX, T, "/a", kRot, Q, kAxis, q, turned},
        {Kind::RotateX, C, "/a", kRot, Q, kAxis, q, turned},
        // The scale acts along the object's own axes, which the rotation leaves alone.
        {Kind::RotateX, T, "/a", kSc, F3, kAxis | kVector, {1, 2, 3}, {1, 2, 3}},
        {Kind::RotateX, T, "/a/b", kTr, F3, kAxis, {1, 2, 3}, {1, 2, 3}},
        {Kind::RotateX, T, "/a/b", kRot, Q, kAxis, q, q},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << kindName(c.kind) << " " << int(c.entity) << " "
                                          << c.path << " " << c.name << " flags " << c.flags);
        // Float, Float2, Float3 and Int keys carry 1, 2, 3 and 1 values; Float4 and Quaternion
        // fall through to 4.
        const size_t components = c.type == DataType::Float    ? 1
                                  : c.type == DataType::Float2 ? 2
                                  : c.type == DataType::Float3 ? 3
                                  : c.type == DataType::Int    ? 1
                                                               : 4;
        std::vector<float> values = c.values, expected = c.expected;
        // The keys again with their values negated.
        for (size_t i = 0; i < c.values.size(); ++i) {
            values.push_back(-c.values[i]);
            expected.push_back(-c.expected[i]);
        }
        auto curve = makeCurve(c.name, c.type, c.flags, values, components);
        auto animation = makeAnimation(c.entity, c.path, {curve});
        converter(c.kind)->convertAnimation(*animation);
        std::vector<float> times;
        // The test expects key k at time 0.5 + k after conversion; the number of keys is the
        // number of values divided by the components per key.
        for (size_t k = 0; k < values.size() / components; ++k) times.push_back(0.5f + float(k));
        EXPECT_EQ(keyTimes(*curve), times);
        // Conversion must leave the flags as they were.
        EXPECT_EQ(curve->flags, c.flags);
        if (c.type == DataType::Int) {
            // Int keys are compared byte for byte with a fresh, unconverted curve built from the
            // same values.
            EXPECT_TRUE(sameBytes(curve->data, makeCurve("", DataType::Int, 0, values, 1)->data));
        } else {
            // A tolerance is needed because the turned quaternions are products of kS, not exact
            // sign changes.
            EXPECT_THAT(keyValues(*curve), Pointwise(FloatNear(1e-6f), expected));
        }
    }
}

TEST(EntityConverter, YZSwapConvertsCurvesOnlyThroughTheirAnimation) {
    auto curve =
        makeCurve("f3", DataType::Float3, AnimationCurve::ApplyAxisConversion, {1, 2, 3}, 3);
    // Called directly, the Y/Z swap's curve conversion leaves the keys untouched; it converts only
    // when reached through convertAnimation.
    FlipYZ_ZUpCorrector().convertAnimationCurve(*curve);
    EXPECT_EQ(keyValues(*curve), (std::vector<float>{1, 2, 3}));
}

TEST(EntityConverter, FourYZSwapsGiveBackTheKeys) {
    constexpr uint32_t kAxis = AnimationCurve::ApplyAxisConversion;
    // Large and fractional values; swaps and sign changes are exact, so the keys must come back
    // bit for bit.
    const std::vector<float> v3 = {0.1f, -2.5f, 3e7f, 1, 2, 3};
    const std::vector<float> q = {0.1f, 0.5f, -0.3f, 0.8f};
    auto translation = makeCurve("Transform.translation", DataType::Float3, kAxis, v3, 3);
    auto scale =
        makeCurve("Transform.scale", DataType::Float3, kAxis | AnimationCurve::ScaleVector, v3, 3);
    auto rotation = makeCurve("Transform.rotation", DataType::Quaternion, kAxis, q, 4);
    auto animation = makeAnimation(EntityType::Camera, "/cam", {rotation, scale, translation});
    // Four swaps of (1, 2, 3) give (1, 3, -2), (1, -2, -3), (1, -3, 2) and back to (1, 2, 3); the
    // scale's unsigned swap (x, z, y) returns after two.
    for (int i = 0; i < 4; ++i) FlipYZ_ZUpCorrector().convertAnimation(*animation);
    EXPECT_EQ(keyValues(*translation), v3);
    EXPECT_EQ(keyValues(*scale), v3);
    // The camera's extra turn r, four times, is -1: the same rotation.
    const auto turned = keyValues(*rotation);
    // Compared as rotations within 1e-6, since the turned quaternion need not match q component by
    // component.
    expectSameRotation({turned[0], turned[1], turned[2], turned[3]}, {q[0], q[1], q[2], q[3]},
                       1e-6f);
}

TEST(EntityConverter, ClipDispatchesToTheConvertersOwnAnimationConversion) {
    // The Y/Z swap converts through convertAnimation; the clip must reach it.
    auto clip = AnimationClip::create();
    auto a = makeCurve("Transform.rotation", DataType::Quaternion,
                       AnimationCurve::ApplyAxisConversion, {0, 0, 0, 1}, 4);
    auto b = makeCurve("Transform.translation", DataType::Float3,
                       AnimationCurve::ApplyAxisConversion, {1, 2, 3}, 3);
    clip->addAnimation(makeAnimation(EntityType::Light, "/light", {a}));
    clip->addAnimation(makeAnimation(EntityType::Transform, "/t/child", {b}));
    // The light's rotation gets the extra turn, and the child translation (1, 2, 3) is swapped to
    // (1, 3, -2), as in the table.
    FlipYZ_ZUpCorrector().convertAnimationClip(*clip);
    EXPECT_EQ(keyValues(*a), (std::vector<float>{-kS, 0, 0, kS}));
    EXPECT_EQ(keyValues(*b), (std::vector<float>{1, 3, -2}));

    // The rotation about X converts root animations only.
    RotateX_ZUpCorrector().convertAnimationClip(*clip);
    // b, under /t/child, keeps its keys, while a, at the root path /light, is turned once more, to
    // within 1e-6 of {-1, 0, 0, 0}.
    EXPECT_EQ(keyValues(*b), (std::vector<float>{1, 3, -2}));
    EXPECT_THAT(keyValues(*a), Pointwise(FloatNear(1e-6f), std::vector<float>{-1, 0, 0, 0}));
}

}  // namespace
}  // namespace ms
