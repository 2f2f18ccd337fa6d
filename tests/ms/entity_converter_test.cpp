// Entity converters: the list createConverters builds, dispatch on the type tag,
// transforms, cameras and lights, and round trips through a forward and an inverse
// list. How the expected values are worked out: tests/ms/entity_converter_helpers.h.
#include "entity_converter_helpers.h"

namespace ms {
namespace {

using namespace converter_test;

// ---- createConverters ----

std::string describe(const EntityConverter& c) {
    // Tries the four concrete converter types in turn and names the first that matches, or "?" for
    // any other; the scale is printed with std::to_string's six decimals, so a factor of 1/1000
    // reads "scale 0.001000".
    if (auto* s = dynamic_cast<const ScaleConverter*>(&c))
        return "scale " + std::to_string(s->scale);
    if (dynamic_cast<const FlipX_HandednessCorrector*>(&c))
        return "flipx";
    if (dynamic_cast<const FlipYZ_ZUpCorrector*>(&c))
        return "flipyz";
    if (dynamic_cast<const RotateX_ZUpCorrector*>(&c))
        return "rotatex";
    return "?";
}

// Each case fixes a handedness, a scale factor, a Z-up setting and a direction, and lists the
// converters the built list must hold, in order. By the table: handedness 1 adds only the mirror,
// 2 only the Z-up converter, 3 both, and any other value neither. A finite, nonzero factor other
// than 1 adds a leading scale of 1/factor forward or factor inverse. Inverse lists repeat the Z-up
// converter: three swaps or seven rotations where the forward list has one.
TEST(CreateConverters, BuildsScaleMirrorAndZUpInThisOrder) {
    struct Case {
        int32_t handedness;
        float scale_factor;
        int32_t zup;
        bool inverse;
        std::vector<std::string> expected;
        float scale;  // of the leading scale converter, compared exactly
    };
    // The repeated Z-up entries that the inverse cases expect.
    const std::vector<std::string> flipyz3(3, "flipyz"), rotatex7(7, "rotatex");
    // Appends tail to a copy of head, so an expected list can be a named prefix plus a repeated
    // run.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {3, 1000, 0, false, {"scale 0.001000", "flipx", "flipyz"}, 1.0f / 1000.0f},
        {3, 1000, 0, true, with({"scale 1000.000000", "flipx"}, flipyz3), 1000.0f},
        {2, 1, 1, true, rotatex7, 0},
        {2, 1, 1, false, {"rotatex"}, 0},
        {2, 1, 0, false, {"flipyz"}, 0},
        {3, 1, 5, false, {"flipx"}, 0},
        {2, 1, -1, true, {}, 0},
        {1, 4, 0, false, {"scale 0.250000", "flipx"}, 0.25f},
        {1, 4, 1, true, {"scale 4.000000", "flipx"}, 4.0f},
        {0, 1, 0, false, {}, 0},
        {0, kNaN, 0, true, {}, 0},
        {4, 1, 0, false, {}, 0},  // only 1, 2 and 3 select converters
        // A factor of 0, an infinite one, or one whose reciprocal overflows carries no unit.
        {0, 0.0f, 0, false, {}, 0},
        {0, kInf, 0, true, {}, 0},
        {0, -kInf, 0, false, {}, 0},
        {2, 1e-39f, 0, false, {"flipyz"}, 0},
    };
    for (const Case& c : cases) {
        ConversionSettings cs;
        // Values outside the named settings (5, -1, 9 below) are cast as they are and must select
        // no Z-up converter.
        cs.zup_correction = static_cast<ZUpCorrection>(c.zup);
        // Aggregate order is handedness, then scale factor.
        const SceneSettings settings{c.handedness, c.scale_factor};
        const auto list = createConverters(cs, settings, c.inverse);
        std::vector<std::string> names;
        for (const auto& converter : list) names.push_back(describe(*converter));
        SCOPED_TRACE(::testing::Message()
                     << "handedness " << c.handedness << " scale " << c.scale_factor << " zup "
                     << c.zup << " inverse " << c.inverse);
        EXPECT_EQ(names, c.expected);
        // Cases without a leading ScaleConverter give 0 here, so the cast below only runs on a
        // list whose first entry is one.
        if (!list.empty() && c.scale != 0) {
            // Exact comparison: the forward list must hold the float 1.0f / 1000.0f itself, not a
            // value merely near 0.001.
            EXPECT_EQ(static_cast<const ScaleConverter&>(*list[0]).scale, c.scale);
        }
    }
}

TEST(CreateConverters, DefaultSettingsAreThoseOfTheConnector) {
    const ConversionSettings cs;
    EXPECT_EQ(cs.flags, 0u);
    EXPECT_EQ(cs.split_vertex_limit, -1);
    EXPECT_EQ(cs.max_bone_influence, 4);
    EXPECT_EQ(cs.zup_correction, ZUpCorrection::FlipYZ);
}

TEST(CreateConverters, ForwardListTakesAMillimetreMirroredZUpPointToTheCanonicalOne) {
    // (1000, 2000, 3000) scaled by 1/1000, mirrored, then (x, y, z) -> (x, z, -y).
    auto mesh = Mesh::create("/m");
    fill(mesh->points, {{1000, 2000, 3000}});
    // With default settings (Z-up FlipYZ), handedness 3 and factor 1000, the list is scale,
    // mirror, swap. Worked: (1000, 2000, 3000) / 1000 = (1, 2, 3), mirrored to (-1, 2, 3), swapped
    // to (-1, 3, -2).
    for (const auto& c : createConverters({}, {3, 1000}, false)) c->convertEntity(*mesh);
    EXPECT_THAT(floats(mesh->points), Pointwise(FloatNear(1e-6f), std::vector<float>{-1, 3, -2}));
}

// ---- dispatch ----

class RecordingConverter : public EntityConverter {
public:
    // Mutable because every convert method it overrides is const.
    mutable std::vector<std::string> calls;

    void convertTransform(Transform&) const override { calls.push_back("transform"); }
    void convertCamera(Camera&) const override { calls.push_back("camera"); }
    void convertLight(Light&) const override { calls.push_back("light"); }
    void convertMesh(Mesh&) const override { calls.push_back("mesh"); }
    void convertPoints(Points&) const override { calls.push_back("points"); }
    void convertCurve(Curve&) const override { calls.push_back("curve"); }
    // Records the curve's name rather than a kind, so the clip test can check visiting order.
    void convertAnimationCurve(AnimationCurve& c) const override { calls.push_back(c.name); }
};

// An entity whose type tag claims a kind its class is not.
class MislabelledEntity : public Entity {
public:
    // Claims Mesh while the object is a plain Entity, so a dispatch that trusts the tag must fail.
    EntityType getType() const override { return EntityType::Mesh; }
};

TEST(EntityConverter, ConvertEntityDispatchesOnTheTypeTag) {
    RecordingConverter recorder;
    const std::vector<std::shared_ptr<Entity>> entities = {
        Transform::create(), Camera::create(), Light::create(),       Mesh::create(),
        Points::create(),    Curve::create(),  Entity::createEntity()};
    // Seven entities go in but only six calls are expected: the plain Entity's tag matches none of
    // the overridden methods.
    for (const auto& e : entities) recorder.convertEntity(*e);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"transform", "camera", "light", "mesh",
                                                        "points", "curve"}));

    MislabelledEntity liar;
    liar.path = "/x";
    // std::bad_cast is what a failed dynamic_cast to a reference throws. The next two checks
    // require that nothing was recorded and the path was left as set.
    EXPECT_THROW(recorder.convertEntity(liar), std::bad_cast);
    EXPECT_EQ(recorder.calls.size(), 6u);
    EXPECT_EQ(liar.path, "/x");
}

TEST(EntityConverter, ClipConvertsEveryAnimationAndEveryCurveInOrder) {
    RecordingConverter recorder;
    auto clip = AnimationClip::create();
    clip->addAnimation(makeAnimation(
        EntityType::Transform, "/a",
        {makeCurve("a1", DataType::Float, 0, {}, 1), makeCurve("a2", DataType::Float, 0, {}, 1)}));
    clip->addAnimation(
        makeAnimation(EntityType::Transform, "/b", {makeCurve("b1", DataType::Float, 0, {}, 1)}));
    recorder.convertAnimationClip(*clip);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a1", "a2", "b1"}));
}

// ---- transforms ----

TEST(EntityConverter, TransformTakesEachConverterAsWorkedOutByHand) {
    // Position (1, 2, 3), rotation (1, 2, 3, 4), scale (5, 6, 7) at "/a"; see the file comment.
    struct Case {
        Kind kind;
        const char* path;
        std::vector<float> position, rotation, scale;
    };
    // Each row is the entity after one converter. FlipYZ gives the same result for a root and a
    // child, while RotateX changes only the root "/a" and leaves the child "/a/b" as it was.
    const Case cases[] = {
        {Kind::Scale, "/a", {2, 4, 6}, {1, 2, 3, 4}, {5, 6, 7}},
        {Kind::FlipX, "/a", {-1, 2, 3}, {1, -2, -3, 4}, {5, 6, 7}},
        {Kind::FlipYZ, "/a", {1, 3, -2}, {1, 3, -2, 4}, {5, 7, 6}},
        {Kind::FlipYZ, "/a/b", {1, 3, -2}, {1, 3, -2, 4}, {5, 7, 6}},
        // r * q; the local scale is kept.
        {Kind::RotateX, "/a", {1, 3, -2}, {-3 * kS, 5 * kS, kS, 5 * kS}, {5, 6, 7}},
        {Kind::RotateX, "/a/b", {1, 2, 3}, {1, 2, 3, 4}, {5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " " + c.path);
        auto t = makeEntity<Transform>(c.path);
        converter(c.kind)->convertEntity(*t);
        // Position and scale are compared exactly, since these mappings only negate, permute or
        // double small integers. The rotation carries kS and so gets a tolerance.
        EXPECT_EQ(floats(t->position), c.position);
        EXPECT_THAT(floats(t->rotation), Pointwise(FloatNear(1e-6f), c.rotation));
        EXPECT_EQ(floats(t->scale), c.scale);
    }
}

TEST(EntityConverter, TransformMatrixIsConvertedAsAWhole) {
    // Independent of the per-member formulas: the matrix of the converted transform must be
    // F M F for the mirror, P M P^-1 for the swap and P M for the rotation of a root
    // (mu's product applies its left operand first).
    const float4x4 P = matrixOf({1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1});
    const float4x4 Pinv = matrixOf({1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1});
    const float4x4 F = mu::scale44({-1, 1, 1});
    auto make = [] {
        auto t = Transform::create("/root");
        t->position = {1, -2, 3};
        // n is sqrt(0.99), so the rotation below is a unit quaternion and toMatrix describes a
        // pure rotation with scale.
        const float n = std::sqrt(0.01f + 0.25f + 0.09f + 0.64f);
        t->rotation = {0.1f / n, 0.5f / n, -0.3f / n, 0.8f / n};
        t->scale = {1, 2, 3};
        return t;
    };
    // M is taken from a fresh, unconverted transform; each case below builds its own copy to
    // convert.
    const float4x4 M = make()->toMatrix();
    const struct {
        Kind kind;
        float4x4 expected;
    } cases[] = {
        {Kind::FlipX, F * M * F},
        {Kind::FlipYZ, Pinv * M * P},
        {Kind::RotateX, M * P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        auto t = make();
        // Only convertTransform is called, so the root-only turn of RotateX must come from this
        // method alone.
        converter(c.kind)->convertTransform(*t);
        EXPECT_THAT(floats(t->toMatrix()), Pointwise(FloatNear(1e-5f), floats(c.expected)));
    }
}

TEST(EntityConverter, UnsetMembersStayUnset) {
    // A fresh transform holds +infinity everywhere: no value. Mirroring or swapping must not
    // turn it into (-inf, inf, inf) and the like, which would count as a value.
    const std::shared_ptr<EntityConverter> converters[] = {
        std::make_shared<ScaleConverter>(-2.0f), converter(Kind::FlipX), converter(Kind::FlipYZ),
        converter(Kind::RotateX)};
    for (const auto& c : converters) {
        SCOPED_TRACE(describe(*c));
        // All four kinds derive from Transform, and each starts with every member unset.
        const std::vector<std::shared_ptr<Transform>> entities = {
            Transform::create("/t"), Camera::create(), Light::create(), Mesh::create("/m")};
        for (const auto& e : entities) {
            // A root path, so RotateX's root-only turn is exercised too.
            e->path = "/e";
            // Mixing NaN and +inf checks that both are recognised as unset component by component.
            e->rotation = {kNaN, kInf, kNaN, kInf};  // NaN counts as unset too
            c->convertEntity(*e);
            expectUnset(&e->position.x, 3);
            expectUnset(&e->rotation.x, 4);
            expectUnset(&e->scale.x, 3);
            e->updateDataFlags();
            // Qualified to read the flags declared in Transform; all three Has bits must stay
            // clear after conversion.
            EXPECT_EQ(e->Transform::data_flags &
                          (Transform::HasPosition | Transform::HasRotation | Transform::HasScale),
                      0u);
        }
        auto light = Light::create();
        c->convertEntity(*light);
        // A fresh light's range is +inf, and it must come back exactly +inf, even from the -2
        // scale.
        EXPECT_EQ(light->range, kInf);
    }

    // Members that hold a value are converted beside an unset one.
    auto camera = Camera::create();
    camera->path = "/cam";
    camera->position = {1, 2, 3};
    // Only the position holds a value here: it must be swapped while the unset rotation next to it
    // stays unset.
    FlipYZ_ZUpCorrector().convertEntity(*camera);
    EXPECT_EQ(floats(camera->position), (std::vector<float>{1, 3, -2}));
    expectUnset(&camera->rotation.x, 4);
}

// ---- cameras and lights ----

TEST(EntityConverter, CameraAndLightTakeTheExtraTurnOfTheYZSwap) {
    // Position (1, 2, 3), rotation identity, scale (1, 2, 3): the swap gives (1, 3, -2),
    // scale (1, 3, 2); cameras and lights then turn by r: identity * r = r.
    auto camera = Camera::create();
    auto light = Light::create();
    auto transform = Transform::create();
    // The same members and the same swap for a camera, a light and a plain transform, so any
    // difference comes only from the type.
    for (Transform* e : {static_cast<Transform*>(camera.get()),
                         static_cast<Transform*>(light.get()), transform.get()}) {
        e->path = "/e";
        e->position = {1, 2, 3};
        e->rotation = {0, 0, 0, 1};
        e->scale = {1, 2, 3};
        FlipYZ_ZUpCorrector().convertEntity(*e);
        EXPECT_EQ(floats(e->position), (std::vector<float>{1, 3, -2}));
        EXPECT_EQ(floats(e->scale), (std::vector<float>{1, 3, 2}));
    }
    // Cameras and lights end at r = (-s, 0, 0, s), the identity turned by r. The plain transform
    // keeps the identity.
    EXPECT_EQ(floats(camera->rotation), (std::vector<float>{-kS, 0, 0, kS}));
    EXPECT_EQ(floats(light->rotation), (std::vector<float>{-kS, 0, 0, kS}));
    EXPECT_EQ(floats(transform->rotation), (std::vector<float>{0, 0, 0, 1}));

    // With rotation (1, 2, 3, 4): swapped (1, 3, -2, 4), then (1, 3, -2, 4) * r =
    // (-3s, 5s, s, 5s).
    auto turned = makeEntity<Camera>("/c");
    // Worked in the comment above: (1, 2, 3, 4) swaps to (1, 3, -2, 4), and times r gives (-3s,
    // 5s, s, 5s).
    FlipYZ_ZUpCorrector().convertEntity(*turned);
    EXPECT_THAT(floats(turned->rotation),
                Pointwise(FloatNear(1e-6f), std::vector<float>{-3 * kS, 5 * kS, kS, 5 * kS}));
}

TEST(EntityConverter, CameraParametersAndMatrices) {
    // matrix_a holds 1..16 and matrix_b 17..32 in memory order; near 0.5, far 100.
    struct Case {
        Kind kind;
        std::vector<float> a, b;
        float near_plane, far_plane;
    };
    // matrix_b is matrix_a plus 16 in every element. Conversions that only permute and negate keep
    // that relation in magnitude, so 16 is added away from zero: -13 becomes -29, 14 becomes 30.
    auto offset = [](std::vector<float> v, float by) {
        for (float& f : v) f += f < 0 ? -by : by;
        return v;
    };
    // F M F negates the entries whose row or column, but not both, is x: memory indices 1, 2, 3
    // and 4, 8, 12. Index 12 is the x of the translation column.
    const std::vector<float> mirrored = {1,  -2, -3, -4, -5,  6,  7,  8,
                                         -9, 10, 11, 12, -13, 14, 15, 16};
    const std::vector<float> swapped = {1,  3,  -2, 4,  9,  11, -10, 12,
                                        -5, -7, 6,  -8, 13, 15, -14, 16};
    const Case cases[] = {
        {Kind::Scale,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 26, 28, 30, 16},
         {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 58, 60, 62, 32},
         1,
         200},
        {Kind::FlipX, mirrored, offset(mirrored, 16), 0.5f, 100},
        {Kind::FlipYZ, swapped, offset(swapped, 16), 0.5f, 100},
        {Kind::RotateX, floats(sequence(1)), floats(sequence(17)), 0.5f, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        auto camera = makeEntity<Camera>("/cam");
        camera->matrix_a = sequence(1);
        camera->matrix_b = sequence(17);
        camera->near_plane = 0.5f;
        camera->far_plane = 100;
        camera->field_of_view = 60;
        converter(c.kind)->convertEntity(*camera);
        EXPECT_EQ(floats(camera->matrix_a), c.a);
        EXPECT_EQ(floats(camera->matrix_b), c.b);
        EXPECT_EQ(camera->near_plane, c.near_plane);
        EXPECT_EQ(camera->far_plane, c.far_plane);
        // The field of view is an angle and stays 60 under every converter.
        EXPECT_EQ(camera->field_of_view, 60);
    }
}

TEST(EntityConverter, ConvertedCameraMatricesStillMapConvertedPoints) {
    // Independent of the element lists: (converted M)(converted p) = converted (M p).
    const float4x4 m = matrixOf({0.5f, 2, -1, 0, 3, 0.25f, 4, 0, -2, 1, 1.5f, 0, 7, -8, 9, 1});
    const float3 p = {1, -3, 2};
    // Reads m.m as four columns, the last one the translation: x' = c0.x*x + c1.x*y + c2.x*z +
    // c3.x, and likewise for y and z.
    auto apply = [](const float4x4& m, float3 v) {
        const float4* c = m.m;
        return float3{c[0].x * v.x + c[1].x * v.y + c[2].x * v.z + c[3].x,
                      c[0].y * v.x + c[1].y * v.y + c[2].y * v.z + c[3].y,
                      c[0].z * v.x + c[1].z * v.y + c[2].z * v.z + c[3].z};
    };
    const struct {
        Kind kind;
        // A plain function pointer; the captureless lambdas below convert to it.
        float3 (*map)(float3);
    } cases[] = {
        {Kind::Scale, [](float3 v) { return v * 2.0f; }},
        {Kind::FlipX,
         [](float3 v) {
             return float3{-v.x, v.y, v.z};
         }},
        {Kind::FlipYZ,
         [](float3 v) {
             return float3{v.x, v.z, -v.y};
         }},
    };
    // RotateX has no row because it leaves camera matrices unchanged (see the test above).
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        auto camera = Camera::create();
        camera->matrix_a = m;
        converter(c.kind)->convertCamera(*camera);
        // Scaling the translation alone suffices for the scale: M'(2p) = L(2p) + 2t = 2 M p.
        EXPECT_THAT(floats(apply(camera->matrix_a, c.map(p))),
                    Pointwise(FloatNear(1e-5f), floats(c.map(apply(m, p)))));
    }
}

// Range scales like a length: 10 * 0.5 = 5. Intensity is not a length and stays 3, and the
// position (1, 2, 3) halves.
TEST(EntityConverter, LightRangeIsALength) {
    auto light = makeEntity<Light>("/l");
    light->range = 10;
    light->intensity = 3;
    ScaleConverter(0.5f).convertEntity(*light);
    EXPECT_EQ(light->range, 5);
    EXPECT_EQ(light->intensity, 3);
    EXPECT_EQ(floats(light->position), (std::vector<float>{0.5f, 1, 1.5f}));

    // The mirror negates y and z of the rotation but leaves the range.
    FlipX_HandednessCorrector().convertEntity(*light);
    EXPECT_EQ(light->range, 5);
    EXPECT_EQ(floats(light->rotation), (std::vector<float>{1, -2, -3, 4}));
}

// ---- round trips ----

// One object of every kind (with every converted member filled) and animations.
struct Content {
    // Kept in the order make builds them; expectSameContent pairs entities by index, and
    // entities[4] is the mesh.
    std::vector<std::shared_ptr<Transform>> entities;
    std::shared_ptr<InstanceInfo> info;
    std::vector<std::shared_ptr<Animation>> animations;

    static Content make() {
        Content c;
        auto root = Transform::create("/t");
        root->position = {10, -20, 30};
        root->rotation = {0.1f, 0.5f, -0.3f, 0.8f};
        root->scale = {1, 2, 3};
        auto child = Transform::create("/t/child");
        child->position = {-1, 2, 5};
        child->rotation = {0.6f, 0, 0.8f, 0};
        child->scale = {2, 2, 0.5f};
        auto camera = makeEntity<Camera>("/cam");
        camera->rotation = {0, 0.6f, 0, 0.8f};
        camera->matrix_a = sequence(1);
        camera->matrix_b = sequence(-7);
        camera->near_plane = 0.25f;
        camera->far_plane = 900;
        auto light = makeEntity<Light>("/t/light");
        light->rotation = {0.5f, 0.5f, 0.5f, 0.5f};
        light->range = 12;
        auto mesh = makeMesh();
        mesh->rotation = {0, 0, 0, 1};
        auto points = makeEntity<Points>("/p");
        points->rotation = {0, 0, 1, 0};
        fill(points->points, {{1, 2, 3}, {-4, 5.5f, 6}});
        fill(points->rotations, {{0.1f, 0.5f, -0.3f, 0.8f}, {0, 0, 0, 1}});
        fill(points->scales, {{1, 2, 3}, {4, 5, 6}});
        auto curve = makeEntity<Curve>("/c");
        curve->rotation = {0, 0, 0, 1};
        auto spline = CurveSpline::create();
        fill(spline->points_a, {{1, 2, 3}});
        fill(spline->points_b, {{4, -5, 6}});
        fill(spline->points_c, {{-7, 8, 9}});
        curve->splines.push_back(spline);
        c.entities = {root, child, camera, light, mesh, points, curve};

        c.info = InstanceInfo::create();
        // One instance matrix, 3..18 in memory order, for the scale converters to change.
        c.info->transforms.push_back(sequence(3));

        // The rotation, translation and f4 curves take both the scale and the axis conversion. The
        // scale curve takes the axis conversion as a scale vector but not the unit scale, and the
        // range curve takes only the unit scale.
        constexpr uint32_t kAll = AnimationCurve::ApplyScale | AnimationCurve::ApplyAxisConversion;
        // Two keys each: q holds two quaternions and v holds two float3 values.
        const std::vector<float> q = {0.1f, 0.5f, -0.3f, 0.8f, 0, 0.6f, 0, 0.8f};
        const std::vector<float> v = {1, 2, 3, -4, 5, 6};
        // The same five curves on a transform, a camera and a light, so any type-dependent
        // handling of animations is covered.
        for (auto [type, path] :
             {std::pair{EntityType::Transform, "/t"}, std::pair{EntityType::Camera, "/cam"},
              std::pair{EntityType::Light, "/t/light"}}) {
            c.animations.push_back(makeAnimation(
                type, path,
                {makeCurve("Transform.rotation", DataType::Quaternion, kAll, q, 4),
                 makeCurve("Transform.scale", DataType::Float3,
                           AnimationCurve::ApplyAxisConversion | AnimationCurve::ScaleVector, v, 3),
                 makeCurve("Transform.translation", DataType::Float3, kAll, v, 3),
                 makeCurve("f4", DataType::Float4, kAll, {1, 2, 3, 4}, 4),
                 makeCurve("range", DataType::Float, AnimationCurve::ApplyScale, {7, 8}, 1)}));
        }
        return c;
    }

    // Runs every entity through the whole list in list order, then the instance info, then every
    // animation.
    void convert(const EntityConverterList& list) {
        for (const auto& e : entities)
            for (const auto& c : list) c->convertEntity(*e);
        for (const auto& c : list)
            if (auto* scale = dynamic_cast<const ScaleConverter*>(c.get()))
                scale->convertInstanceInfo(*info);
        for (const auto& a : animations)
            for (const auto& c : list) c->convertAnimation(*a);
    }
};

// One tolerance for all round-trip comparisons except the far plane.
constexpr float kRoundTrip = 1e-4f;

// Picked for shared vectors, since the general record overload below is less specialised.
template <class T>
void expectNear(const mu::SharedAlignedVector<T>& a, const mu::SharedAlignedVector<T>& b) {
    EXPECT_THAT(floats(a), Pointwise(FloatNear(kRoundTrip), floats(b)));
}
template <class T>
void expectNear(const T& a, const T& b) {
    EXPECT_THAT(floats(a), Pointwise(FloatNear(kRoundTrip), floats(b)));
}

// Compares by index, so got and want must come from make in the same order.
void expectSameContent(const Content& got, const Content& want) {
    for (size_t i = 0; i < want.entities.size(); ++i) {
        const Transform& g = *got.entities[i];
        const Transform& w = *want.entities[i];
        SCOPED_TRACE(w.path);
        expectNear(g.position, w.position);
        // Up to sign, since a list may turn q into -q.
        expectSameRotation(g.rotation, w.rotation, kRoundTrip);
        expectNear(g.scale, w.scale);
        if (auto* gc = dynamic_cast<const Camera*>(&g)) {
            auto& wc = static_cast<const Camera&>(w);
            expectNear(gc->matrix_a, wc.matrix_a);
            expectNear(gc->matrix_b, wc.matrix_b);
            EXPECT_NEAR(gc->near_plane, wc.near_plane, kRoundTrip);
            // At 900 one float step is about 6e-5, so after a multiply and divide by 1000 the 1e-4
            // tolerance is under two steps; 1e-3 is used instead.
            EXPECT_NEAR(gc->far_plane, wc.far_plane, 1e-3f);
        }
        if (auto* gl = dynamic_cast<const Light*>(&g)) {
            EXPECT_NEAR(gl->range, static_cast<const Light&>(w).range, kRoundTrip);
        }
        if (auto* gm = dynamic_cast<const Mesh*>(&g)) {
            auto& wm = static_cast<const Mesh&>(w);
            expectNear(gm->points, wm.points);
            expectNear(gm->normals, wm.normals);
            expectNear(gm->tangents, wm.tangents);
            expectNear(gm->velocities, wm.velocities);
            expectNear(gm->bones[0]->bind_matrix, wm.bones[0]->bind_matrix);
            const auto& gf = *gm->blend_shapes[0]->frames[0];
            const auto& wf = *wm.blend_shapes[0]->frames[0];
            expectNear(gf.points, wf.points);
            expectNear(gf.normals, wf.normals);
            expectNear(gf.tangents, wf.tangents);
        }
        if (auto* gp = dynamic_cast<const Points*>(&g)) {
            auto& wp = static_cast<const Points&>(w);
            expectNear(gp->points, wp.points);
            expectNear(gp->scales, wp.scales);
            for (size_t k = 0; k < wp.rotations.size(); ++k)
                expectSameRotation(gp->rotations[k], wp.rotations[k], kRoundTrip);
        }
        if (auto* gc = dynamic_cast<const Curve*>(&g)) {
            auto& wc = static_cast<const Curve&>(w);
            expectNear(gc->splines[0]->points_a, wc.splines[0]->points_a);
            expectNear(gc->splines[0]->points_b, wc.splines[0]->points_b);
            expectNear(gc->splines[0]->points_c, wc.splines[0]->points_c);
        }
    }
    expectNear(got.info->transforms, want.info->transforms);
    for (size_t i = 0; i < want.animations.size(); ++i) {
        for (size_t k = 0; k < want.animations[i]->curves.size(); ++k) {
            const AnimationCurve& g = *got.animations[i]->curves[k];
            const AnimationCurve& w = *want.animations[i]->curves[k];
            SCOPED_TRACE(want.animations[i]->path + " " + w.name);
            // Key times must come back bit for bit: converters touch only values.
            EXPECT_EQ(keyTimes(g), keyTimes(w));
            const auto gv = keyValues(g), wv = keyValues(w);
            if (w.data_type == DataType::Quaternion) {
                ASSERT_EQ(gv.size(), wv.size());
                // Each group of four floats is one key's quaternion, compared up to sign.
                for (size_t j = 0; j + 4 <= wv.size(); j += 4)
                    expectSameRotation({gv[j], gv[j + 1], gv[j + 2], gv[j + 3]},
                                       {wv[j], wv[j + 1], wv[j + 2], wv[j + 3]}, kRoundTrip);
            } else {
                EXPECT_THAT(gv, Pointwise(FloatNear(kRoundTrip), wv));
            }
        }
    }
}

// 4 handednesses times 3 Z-up settings times 3 factors: 36 lists, each applied forward and then
// inverse to a fresh Content.
TEST(CreateConverters, ForwardThenInverseGivesBackEveryObject) {
    // Every list createConverters can build: each handedness, each Z-up method (and one
    // that selects none), and scale factors 1, 1000 (inexact reciprocal) and 0.25.
    for (int32_t handedness : {0, 1, 2, 3})
        for (int32_t zup : {0, 1, 9})
            for (float factor : {1.0f, 1000.0f, 0.25f}) {
                SCOPED_TRACE(::testing::Message() << "handedness " << handedness << " zup " << zup
                                                  << " scale " << factor);
                ConversionSettings cs;
                cs.zup_correction = static_cast<ZUpCorrection>(zup);
                const SceneSettings settings{handedness, factor};
                // want is never converted; got goes through the forward and then the inverse list.
                const Content want = Content::make();
                Content got = Content::make();
                got.convert(createConverters(cs, settings, false));
                got.convert(createConverters(cs, settings, true));
                expectSameContent(got, want);
            }
}

TEST(CreateConverters, ForwardListChangesWhatItSelects) {
    // Guards the round trip against converters that do nothing: one mirrored, Z-up,
    // millimetre list moves the mesh points.
    Content got = Content::make();
    got.convert(createConverters({}, {3, 1000}, false));
    // (1, 2, 3) / 1000, mirrored, swapped: (-0.001, 0.003, -0.002).
    const auto& mesh = static_cast<const Mesh&>(*got.entities[4]);
    // Worked: (4, 5, 6) / 1000 = (0.004, 0.005, 0.006), mirrored to (-0.004, 0.005, 0.006),
    // swapped to (-0.004, 0.006, -0.005).
    EXPECT_THAT(floats(mesh.points),
                Pointwise(FloatNear(1e-7f),
                          std::vector<float>{-0.001f, 0.003f, -0.002f, -0.004f, 0.006f, -0.005f}));
}

}  // namespace
}  // namespace ms
