// Entity converters: rewrite entities, animations and instance matrices in place so that
// content in another length unit, mirrored in X or Z-up comes out in the canonical system
// (or goes back to the other one). Each converter does one thing for every entity kind;
// createConverters builds the ordered list that takes content from one system to the other.
//
// Converters hold no mutable state and take no lock: one converter may be used from several
// threads at once, each call working on a different target object. Converting changes the
// target in place; only the inverse list undoes it.
//
// Rules every converter follows:
// - An array is made owned before it is written: a view of a message buffer (or of another
//   entity's array) is copied first, so the viewed memory is never written.
// - A transform member that is unset (every component +infinity or NaN) stays as it is, so
//   converting never turns "no value" into a value; likewise an unset light range.
// - A bone, blend-shape or spline record that the entity shares with another owner (copies
//   of meshes and curves share them) is replaced by a private copy before it is written,
//   so converting one entity never changes another one.
// - Bounds are not recomputed: callers call updateBounds after converting.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ms/scene.h"

namespace ms {

class Animation;
class AnimationClip;
class AnimationCurve;
class Camera;
class Curve;
class Entity;
class InstanceInfo;
class Light;
class Mesh;
class Points;
class Transform;

// How a Z-up scene is turned Y-up.
enum class ZUpCorrection : int32_t {
    FlipYZ = 0,   // swap Y and Z in every coordinate (FlipYZ_ZUpCorrector)
    RotateX = 1,  // rotate the root objects about X (RotateX_ZUpCorrector)
};

// The caller's conversion choices.
struct ConversionSettings {
    uint32_t flags = 0;               // carried for the caller; no conversion reads it
    int32_t split_vertex_limit = -1;  // copied by the scene import into refine options
    int32_t max_bone_influence = 4;   // copied by the scene import into refine options
    // FlipYZ or RotateX; any other value selects no Z-up conversion.
    ZUpCorrection zup_correction = ZUpCorrection::FlipYZ;
};

class EntityConverter {
public:
    virtual ~EntityConverter();

    // convertAnimationCurve on every curve, in list order.
    virtual void convertAnimation(Animation& animation) const;
    // convertAnimation on every animation of the clip, in list order.
    virtual void convertAnimationClip(AnimationClip& clip) const;
    // Dispatches on getType to the operation of that kind (Transform 1 to Curve 6); any
    // other type changes nothing. Throws std::bad_cast, having changed nothing, when the
    // entity's class does not match its type tag.
    virtual void convertEntity(Entity& entity) const;
    virtual void convertTransform(Transform& transform) const = 0;
    virtual void convertCamera(Camera& camera) const = 0;
    virtual void convertLight(Light& light) const = 0;
    virtual void convertMesh(Mesh& mesh) const = 0;
    virtual void convertPoints(Points& points) const = 0;
    virtual void convertCurve(Curve& curve) const = 0;
    // Nothing here; converters that change key values override it. Key times never change.
    virtual void convertAnimationCurve(AnimationCurve& curve) const;
};

using EntityConverterList = std::vector<std::shared_ptr<EntityConverter>>;

// Multiplies every length by `scale`: positions, points and point deltas, curve points,
// translations of bind, camera and instance matrices, near and far planes, light range, and
// the keys of curves flagged ApplyScale (every component). Rotations, scales, normals,
// tangents and velocities are left alone.
class ScaleConverter : public EntityConverter {
public:
    const float scale;

    explicit ScaleConverter(float scale);
    ~ScaleConverter() override;

    void convertTransform(Transform& transform) const override;
    void convertCamera(Camera& camera) const override;
    void convertLight(Light& light) const override;
    void convertMesh(Mesh& mesh) const override;
    void convertPoints(Points& points) const override;
    void convertCurve(Curve& curve) const override;
    void convertAnimationCurve(AnimationCurve& curve) const override;

    // Multiplies the translation (m12, m13, m14) of every instance matrix.
    void convertInstanceInfo(InstanceInfo& info) const;
};

// Mirrors in X: x of positions and directions negated, quaternions (x, -y, -z, w),
// matrices conjugated by the mirror (m1, m2, m3, m4, m8, m12 negated). Tangent w and scales
// are kept. Curves flagged ApplyAxisConversion are mirrored unless flagged ScaleVector.
class FlipX_HandednessCorrector : public EntityConverter {
public:
    ~FlipX_HandednessCorrector() override;

    void convertTransform(Transform& transform) const override;
    void convertCamera(Camera& camera) const override;
    void convertLight(Light& light) const override;
    void convertMesh(Mesh& mesh) const override;
    void convertPoints(Points& points) const override;
    void convertCurve(Curve& curve) const override;
    void convertAnimationCurve(AnimationCurve& curve) const override;
};

// Turns Z-up into Y-up by the rotation (x, y, z) -> (x, z, -y) applied to every coordinate:
// positions, points and directions rotated, quaternions and matrices conjugated, scales
// permuted (x, z, y). Cameras and lights, which look along a different local axis in the two
// systems, are also turned by r = (-s, 0, 0, s) (s = sqrt(1/2)) after their own rotation.
// Four applications give back the starting coordinates (the camera rotation up to sign).
// Curves are converted only through their animation, which knows the entity type.
class FlipYZ_ZUpCorrector : public EntityConverter {
public:
    ~FlipYZ_ZUpCorrector() override;

    void convertAnimation(Animation& animation) const override;
    void convertTransform(Transform& transform) const override;
    void convertCamera(Camera& camera) const override;
    void convertLight(Light& light) const override;
    void convertMesh(Mesh& mesh) const override;
    void convertPoints(Points& points) const override;
    void convertCurve(Curve& curve) const override;
};

// Turns Z-up into Y-up by rotating only the root objects (path "/name") about X: their
// position goes (x, y, z) -> (x, z, -y) and the rotation r = (-s, 0, 0, s) is applied
// after their own (r * q); children follow through the hierarchy, and no geometry, matrix
// or camera value changes. The local scale is kept: the rotation acts in the parent's
// space, so the object's own axes, and the scale along them, stay what they were. Eight
// applications give back the starting values.
class RotateX_ZUpCorrector : public EntityConverter {
public:
    ~RotateX_ZUpCorrector() override;

    // Root animations only: convertAnimationCurve on every curve.
    void convertAnimation(Animation& animation) const override;
    void convertTransform(Transform& transform) const override;
    void convertCamera(Camera& camera) const override;
    void convertLight(Light& light) const override;
    void convertMesh(Mesh& mesh) const override;
    void convertPoints(Points& points) const override;
    void convertCurve(Curve& curve) const override;
    // Curves flagged ApplyAxisConversion: Float3 and Float4 rotated (x, z, -y), quaternions
    // r * q; curves also flagged ScaleVector are kept, like the transform's scale.
    void convertAnimationCurve(AnimationCurve& curve) const override;
};

// The converters, in application order, that take content from the system described by
// `settings` to the canonical one, or back when `inverse` is true:
// 1. a ScaleConverter of 1 / scale_factor (scale_factor itself when inverse) when the scale
//    factor differs from 1. A factor that is NaN, 0, infinite, or whose reciprocal is not
//    finite, would destroy every length and selects no scale converter;
// 2. a FlipX_HandednessCorrector when handedness is 1 or 3;
// 3. when handedness is 2 or 3, by cs.zup_correction: one FlipYZ_ZUpCorrector (three when
//    inverse) or one RotateX_ZUpCorrector (seven when inverse); none for other values.
// The converters commute, so the inverse list keeps the same order.
EntityConverterList createConverters(const ConversionSettings& cs, const SceneSettings& settings,
                                     bool inverse);

}  // namespace ms
