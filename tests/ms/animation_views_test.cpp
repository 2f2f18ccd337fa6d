/*
 * Checks the typed views over an Animation host. A view made without a host builds one of its
 * entity kind holding the view's fixed set of named curves with set types and flags, while a view
 * over an existing host sets the kind but binds only curves whose name and type both match and
 * adds none. Mesh views add blend shape curves on demand. Animation::validate removes, for each
 * kind, bound curves that carry no animation and any curve without keys, and turns Points into
 * Transform.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "animation_helpers.h"
#include "ms/animation.h"

namespace ms {
namespace {

using namespace test;

// ---- Views ----

struct CurveRow {
    // Expected name, value type and flags of one curve, in host list order.
    const char* name;
    DT type;
    uint32_t flags;
};

// Rows are compared by index, so they must follow the host's sorted name order; the size ASSERT
// stops the loop before any out-of-range index.
void expectCurves(const Animation& anim, std::vector<CurveRow> rows) {
    ASSERT_EQ(anim.curves.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(anim.curves[i]->name, rows[i].name);
        EXPECT_EQ(anim.curves[i]->data_type, rows[i].type);
        EXPECT_EQ(anim.curves[i]->flags, rows[i].flags);
    }
}

TEST(AnimationViews, NewViewsCreateTheirCurveSets) {
    // The transform set every view kind carries; it is appended after each kind's own rows because
    // "Camera." and "Light." sort before "Transform.".
    const std::vector<CurveRow> transform = {
        {"Transform.rotation", DT::Quaternion, 2},
        {"Transform.scale", DT::Float3, 6},
        {"Transform.translation", DT::Float3, 3},
        {"Transform.visible", DT::Int, 8},
    };
    auto t = TransformAnimation::create();
    EXPECT_EQ(t->host->entity_type, EntityType::Transform);
    expectCurves(*t->host, transform);
    // The view's handle points at the same object the host lists, not a copy.
    EXPECT_EQ(t->translation.curve(), t->host->findCurve("Transform.translation").get());
    // The view's path follows the host's, so a change made through the host shows through the
    // view.
    t->host->path = "/moved";
    EXPECT_EQ(t->path, "/moved");

    auto camera = CameraAnimation::create();
    EXPECT_EQ(camera->host->entity_type, EntityType::Camera);
    std::vector<CurveRow> rows = {
        {"Camera.farPlane", DT::Float, 1},    {"Camera.fieldOfView", DT::Float, 0},
        {"Camera.focalLength", DT::Float, 0}, {"Camera.lensShift", DT::Float2, 0},
        {"Camera.nearPlane", DT::Float, 1},   {"Camera.sensorSize", DT::Float2, 0},
    };
    rows.insert(rows.end(), transform.begin(), transform.end());
    expectCurves(*camera->host, rows);
    // lens_shift is valid because its Float2 curve was created with the type the handle expects.
    EXPECT_TRUE(camera->lens_shift.valid());

    auto light = LightAnimation::create();
    EXPECT_EQ(light->host->entity_type, EntityType::Light);
    rows = {
        {"Light.color", DT::Float4, 0},
        {"Light.intensity", DT::Float, 0},
        {"Light.range", DT::Float, 1},
        {"Light.spotAngle", DT::Float, 0},
    };
    rows.insert(rows.end(), transform.begin(), transform.end());
    expectCurves(*light->host, rows);

    auto mesh = MeshAnimation::create();
    EXPECT_EQ(mesh->host->entity_type, EntityType::Mesh);
    // A mesh view starts with only the transform set; blend shape curves come later on demand.
    expectCurves(*mesh->host, transform);
}

TEST(AnimationViews, ViewsOverAHostBindOnlyCurvesOfTheirType) {
    auto anim = Animation::create();
    anim->getOrAddCurve("Transform.translation", DT::Float3);
    // The scale name exists but as Float, not Float3, so the view must leave it unbound.
    anim->getOrAddCurve("Transform.scale", DT::Float);  // wrong type
    anim->getOrAddCurve("Other", DT::Float);
    auto view = TransformAnimation::create(anim);
    // Binding over a host still stamps the host's kind.
    EXPECT_EQ(anim->entity_type, EntityType::Transform);
    EXPECT_EQ(anim->curves.size(), 3u);  // nothing added
    EXPECT_TRUE(view->translation.valid());
    EXPECT_EQ(view->scale.curve(), nullptr);
    EXPECT_EQ(view->rotation.curve(), nullptr);
    EXPECT_EQ(view->visible.curve(), nullptr);
    // Room is made on every curve of the host, bound or not.
    view->reserveKeyframes(4);
    // Other is Float: 4 keys of 8 bytes need 32; translation is Float3: 4 of 16 need 64.
    EXPECT_GE(anim->findCurve("Other")->data.capacity(), 32u);
    EXPECT_GE(anim->findCurve("Transform.translation")->data.capacity(), 64u);
}

TEST(AnimationViews, BlendShapeCurvesAreAddedOnceAndKeepTheirType) {
    // Over an empty host the mesh view adds no curves of its own.
    auto mesh = MeshAnimation::create(Animation::create());
    EXPECT_TRUE(mesh->host->empty());
    // The blend shape name gets the "Mesh.blendShape." prefix and the curve starts with flags 0.
    auto smile = mesh->getBlendShapeCurve("smile");
    ASSERT_TRUE(smile.valid());
    EXPECT_EQ(smile.curve()->name, "Mesh.blendShape.smile");
    EXPECT_EQ(smile.curve()->flags, 0u);
    EXPECT_EQ(mesh->host->curves.size(), 1u);
    // Asking again, through the std::string overload, returns the existing curve and adds nothing.
    EXPECT_EQ(mesh->getBlendShapeCurve(std::string("smile")).curve(), smile.curve());

    // A prior Float3 curve under the blend shape name is kept as is.
    mesh->host->getOrAddCurve("Mesh.blendShape.blink", DT::Float3);
    auto blink = mesh->getBlendShapeCurve("blink");
    ASSERT_NE(blink.curve(), nullptr);
    EXPECT_EQ(blink.curve()->data_type, DT::Float3);
    // The handle holds that curve but is invalid since its type differs from the one it expects.
    EXPECT_FALSE(blink.valid());
}

// ---- Validation ----

// One case: an animation of `kind` with one curve; whether validation keeps it.
struct ValidateCase {
    const char* what;
    EntityType kind;
    // Builds the single curve on a fresh animation of the case's kind.
    std::function<void(Animation&)> fill;
    // Whether validation leaves that one curve in place.
    bool kept;
};

TEST(AnimationValidate, DropsCurvesThatCarryNoAnimation) {
    using F3 = mu::float3;
    const ValidateCase cases[] = {
        {"translation all unset", EntityType::Transform,
         [](Animation& a) {
             // Every component infinite counts as unset, so the curve is dropped.
             setKeys<F3>(*a.getOrAddCurve("Transform.translation", DT::Float3),
                         {{0, {kInf, kInf, kInf}}, {1, {kInf, kInf, kInf}}});
         },
         false},
        {"translation one finite component", EntityType::Transform,
         [](Animation& a) {
             // One finite component in any key is enough to keep the curve.
             setKeys<F3>(*a.getOrAddCurve("Transform.translation", DT::Float3),
                         {{0, {kInf, kInf, kInf}}, {1, {kInf, 0, kInf}}});
         },
         true},
        {"rotation all unset", EntityType::Mesh,
         [](Animation& a) {
             // Rotation is checked for a Mesh kind as well, through its transform curves.
             setKeys<mu::quatf>(*a.getOrAddCurve("Transform.rotation", DT::Quaternion),
                                {{0, {kInf, kInf, kInf, kInf}}});
         },
         false},
        {"scale set", EntityType::Points,
         [](Animation& a) {
             // Points are validated with transform rules here.
             setKeys<F3>(*a.getOrAddCurve("Transform.scale", DT::Float3), {{0, {1, 1, 1}}});
         },
         true},
        {"visibility constant", EntityType::Transform,
         [](Animation& a) {
             // Visibility that never changes is dropped; a single change keeps it.
             setKeys<int32_t>(*a.getOrAddCurve("Transform.visible", DT::Int),
                              {{0, 1}, {1, 1}, {2, 1}});
         },
         false},
        {"visibility changes", EntityType::Transform,
         [](Animation& a) {
             setKeys<int32_t>(*a.getOrAddCurve("Transform.visible", DT::Int), {{0, 1}, {1, 0}});
         },
         true},
        {"visibility empty", EntityType::Transform,
         [](Animation& a) { a.getOrAddCurve("Transform.visible", DT::Int); }, false},
        {"camera near plane zero", EntityType::Camera,
         [](Animation& a) {
             // A near plane that stays zero carries nothing and goes.
             setKeys<float>(*a.getOrAddCurve("Camera.nearPlane", DT::Float), {{0, 0}, {1, 0}});
         },
         false},
        {"camera near plane set", EntityType::Camera,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Camera.nearPlane", DT::Float), {{0, 0}, {1, 0.1f}});
         },
         true},
        {"camera lens shift zero", EntityType::Camera,
         [](Animation& a) {
             // A lens shift of all zeros is dropped too.
             setKeys<mu::float2>(*a.getOrAddCurve("Camera.lensShift", DT::Float2), {{0, {0, 0}}});
         },
         false},
        {"light color unset", EntityType::Light,
         [](Animation& a) {
             setKeys<mu::float4>(*a.getOrAddCurve("Light.color", DT::Float4),
                                 {{0, {kInf, kInf, kInf, kInf}}});
         },
         false},
        {"light range set", EntityType::Light,
         [](Animation& a) {
             // One finite range value among unset ones keeps the curve.
             setKeys<float>(*a.getOrAddCurve("Light.range", DT::Float), {{0, kInf}, {1, 5}});
         },
         true},
        // Curves of other kinds are not examined by a transform view.
        {"near plane on a transform", EntityType::Transform,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Camera.nearPlane", DT::Float), {{0, 0}});
         },
         true},
        {"blend shape constant", EntityType::Mesh,
         [](Animation& a) {
             // A constant blend shape curve still stays.
             setKeys<float>(*a.getOrAddCurve("Mesh.blendShape.x", DT::Float), {{0, 0}, {1, 0}});
         },
         true},
        // A curve of the right name and another type is not bound and so not tested.
        {"translation of another type", EntityType::Transform,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Transform.translation", DT::Float), {{0, kInf}});
         },
         true},
        // No view for an unknown kind; only curves without keys go.
        {"no kind, keys", EntityType::Unknown,
         [](Animation& a) {
             // An unknown kind has no view, so even all-infinite keys survive.
             setKeys<F3>(*a.getOrAddCurve("Transform.translation", DT::Float3),
                         {{0, {kInf, kInf, kInf}}});
         },
         true},
        {"no kind, no keys", EntityType::Unknown,
         [](Animation& a) { a.getOrAddCurve("Transform.translation", DT::Float3); }, false},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto anim = Animation::create();
        anim->entity_type = c.kind;
        c.fill(*anim);
        // validate works on the shared host in place.
        Animation::validate(anim);
        EXPECT_EQ(anim->curves.size(), c.kept ? 1u : 0u);
    }
}

TEST(AnimationValidate, BindsWhatThereIsAndLeavesPointsAsTransform) {
    auto anim = Animation::create();
    anim->entity_type = EntityType::Points;
    setKeys<mu::float3>(*anim->getOrAddCurve("Transform.translation", DT::Float3),
                        {{0, {1, 2, 3}}});
    Animation::validate(anim);
    // Validation turns a Points animation into a Transform one.
    EXPECT_EQ(anim->entity_type, EntityType::Transform);
    EXPECT_EQ(anim->curves.size(), 1u);
    // A null animation must be accepted without effect.
    Animation::validate(nullptr);
}

TEST(AnimationValidate, FullCameraSetKeepsOnlyAnimatedCurves) {
    auto camera = CameraAnimation::create();
    // Translation moves, field of view holds a finite value, far plane stays zero and visibility
    // changes.
    setKeys<mu::float3>(*camera->translation.curve(), {{0, {0, 0, 0}}, {1, {1, 0, 0}}});
    setKeys<float>(*camera->field_of_view.curve(), {{0, 60}});
    setKeys<float>(*camera->far_plane.curve(), {{0, 0}});
    setKeys<int32_t>(*camera->visible.curve(), {{0, 1}, {1, 0}});
    std::shared_ptr<Animation> host = camera->host;
    // Only the host is kept, so validate works from it alone after the view is gone.
    camera.reset();
    Animation::validate(host);
    // The far plane and every camera or transform curve left without keys are removed.
    EXPECT_EQ(namesOf(*host),
              (std::vector<std::string>{"Camera.fieldOfView", "Transform.translation",
                                        "Transform.visible"}));
    // Unlike Points, the camera kind stays as it was.
    EXPECT_EQ(host->entity_type, EntityType::Camera);
}

}  // namespace
}  // namespace ms
