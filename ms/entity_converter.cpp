#include "ms/entity_converter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "ms/animation.h"
#include "ms/animation_clip.h"
#include "ms/camera.h"
#include "ms/curve.h"
#include "ms/instance_info.h"
#include "ms/light.h"
#include "ms/mesh.h"
#include "ms/points.h"
#include "ms/transform.h"
#include "mu/kernels/transform.h"
#include "mu/vector_math.h"

namespace ms {

namespace {

using mu::float3;
using mu::float4;
using mu::float4x4;
using mu::quatf;
using DataType = AnimationCurve::DataType;

// The float nearest sqrt(1/2), and r, the quarter turn about X that takes Z-up to Y-up:
// (x, y, z) -> (x, z, -y).
constexpr float kS = std::bit_cast<float>(0x3F3504F3u);
constexpr quatf kR = {-kS, 0.0f, 0.0f, kS};

// ---- values ----

// True when no component holds a value: each is +infinity or NaN (the unset sentinel).
template <class V>
bool isUnset(const V& v) {
    const auto* c = reinterpret_cast<const float*>(&v);
    for (size_t i = 0; i < sizeof(V) / sizeof(float); ++i)
        if (!std::isnan(c[i]) && c[i] != std::numeric_limits<float>::infinity())
            return false;
    return true;
}

// a * b, applying b first and then a, evaluated in this order.
quatf multiply(quatf a, quatf b) {
    return {
        b.x * a.w + a.x * b.w + b.z * a.y - b.y * a.z,
        b.y * a.w + a.y * b.w + a.z * b.x - b.z * a.x,
        b.z * a.w + a.z * b.w + b.y * a.x - a.y * b.x,
        a.w * b.w - b.x * a.x - b.y * a.y - a.z * b.z,
    };
}

// r * q, written out for r's two nonzero components.
quatf rotateX(quatf q) {
    return {q.x * kS - q.w * kS, (q.z + q.y) * kS, q.y * (-kS) - q.z * (-kS),
            q.w * kS - q.x * (-kS)};
}

float3 mirrorX(float3 v) {
    return {-v.x, v.y, v.z};
}
float4 mirrorX(float4 v) {
    return {-v.x, v.y, v.z, v.w};
}
quatf mirrorX(quatf q) {
    return {q.x, -q.y, -q.z, q.w};
}
// The matrix conjugated by the mirror: every element that pairs x with another axis negated.
float4x4 mirrorX(const float4x4& m) {
    float4x4 r = m;
    r.m[0].y = -r.m[0].y;
    r.m[0].z = -r.m[0].z;
    r.m[0].w = -r.m[0].w;
    r.m[1].x = -r.m[1].x;
    r.m[2].x = -r.m[2].x;
    r.m[3].x = -r.m[3].x;
    return r;
}

float3 swapYZ(float3 v) {
    return {v.x, v.z, -v.y};
}
float4 swapYZ(float4 v) {
    return {v.x, v.z, -v.y, v.w};
}
quatf swapYZ(quatf q) {
    return {q.x, q.z, -q.y, q.w};
}
// The matrix conjugated by the Y/Z rotation: column y becomes column z and column z the
// negated column y, each column rotated itself.
float4x4 swapYZ(const float4x4& m) {
    const float4* c = m.m;
    return {{
        {c[0].x, c[0].z, -c[0].y, c[0].w},
        {c[2].x, c[2].z, -c[2].y, c[2].w},
        {-c[1].x, -c[1].z, c[1].y, -c[1].w},
        {c[3].x, c[3].z, -c[3].y, c[3].w},
    }};
}
// Scale factors are permuted, never negated.
float3 swapScaleYZ(float3 v) {
    return {v.x, v.z, v.y};
}
float4 swapScaleYZ(float4 v) {
    return {v.x, v.z, v.y, v.w};
}

void scaleTranslation(float4x4& m, float s) {
    m.m[3].x *= s;
    m.m[3].y *= s;
    m.m[3].z *= s;
}

// ---- arrays and records ----

// Element count per kernel call: the kernels take 32-bit counts (ScaleValues at most 2^29
// floats, NegateX at most 2^31 bytes), which larger arrays would overflow.
constexpr size_t kKernelChunk = size_t(1) << 24;

template <class T, class Kernel>
void runChunked(mu::SharedAlignedVector<T>& v, Kernel kernel) {
    if (v.empty())
        return;
    T* data = v.data();  // copies a view into owned storage first
    for (size_t done = 0; done < v.size(); done += kKernelChunk)
        kernel(data + done, std::min(kKernelChunk, v.size() - done));
}

template <class T>
void negateX(mu::SharedAlignedVector<T>& v) {
    runChunked(v, [](T* p, size_t n) { mu::NegateX(p, n); });
}

void scaleValues(mu::SharedAlignedVector<float3>& v, float s) {
    runChunked(v, [s](float3* p, size_t n) { mu::ScaleValues(p, s, n); });
}

// Every element replaced by op(element), in owned storage.
template <class T, class Op>
void transformElements(mu::SharedAlignedVector<T>& v, Op op) {
    if (v.empty())
        return;
    T* data = v.data();
    for (size_t i = 0; i < v.size(); ++i) data[i] = op(data[i]);
}

std::shared_ptr<BoneData> copyRecord(const BoneData& bone) {
    return bone.clone();
}
std::shared_ptr<BlendShapeData> copyRecord(const BlendShapeData& shape) {
    return shape.clone();
}
std::shared_ptr<CurveSpline> copyRecord(const CurveSpline& spline) {
    std::shared_ptr<CurveSpline> copy = CurveSpline::create();
    *copy = spline;
    return copy;
}

// The record, made private to this owner first when another owner shares it, so that the
// caller may write it. The copy owns all its arrays: it must not view memory of a record
// whose other owner may release it.
template <class R>
R& ownRecord(std::shared_ptr<R>& record) {
    if (record.use_count() > 1) {
        std::shared_ptr<R> copy = copyRecord(*record);
        copy->detach();
        record = std::move(copy);
    }
    // When another owner dropped its reference just before the count was read, its last
    // reads of the record happen before our writes.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
// ThreadSanitizer says it does not model fences; the ordering holds all the same.
#pragma GCC diagnostic ignored "-Wtsan"
#endif
    std::atomic_thread_fence(std::memory_order_acquire);
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif
    return *record;
}

// Calls f on every non-null record of the list, each made private first.
template <class R, class F>
void forEachOwnRecord(std::vector<std::shared_ptr<R>>& records, F f) {
    for (auto& record : records)
        if (record)
            f(ownRecord(record));
}

template <class F>
void forEachFrame(Mesh& mesh, F f) {
    forEachOwnRecord(mesh.blend_shapes, [&](BlendShapeData& shape) {
        for (const auto& frame : shape.frames)
            if (frame)
                f(*frame);
    });
}

template <class F>
void forEachSplineArray(Curve& curve, F f) {
    forEachOwnRecord(curve.splines, [&](CurveSpline& spline) {
        f(spline.points_a);
        f(spline.points_b);
        f(spline.points_c);
    });
}

// ---- animation keys ----

// Every key value of a curve whose keys are of type T replaced by op(value); times kept.
// The caller has checked the curve's data type.
template <class T, class Op>
void transformKeys(AnimationCurve& curve, Op op) {
    const size_t n = curve.size();
    for (size_t i = 0; i < n; ++i) {
        auto* key = static_cast<Keyframe<T>*>(curve.at(i));  // copies viewed keys first
        key->value = op(key->value);
    }
}

bool hasFlags(const AnimationCurve& curve, uint32_t flags) {
    return (curve.flags & flags) == flags;
}

// Cameras and lights look along another local axis in a Z-up system.
bool turnsWithAxes(EntityType type) {
    return type == EntityType::Camera || type == EntityType::Light;
}

}  // namespace

// ---- base ----

EntityConverter::~EntityConverter() = default;

void EntityConverter::convertAnimation(Animation& animation) const {
    for (const auto& curve : animation.curves)
        if (curve)
            convertAnimationCurve(*curve);
}

void EntityConverter::convertAnimationClip(AnimationClip& clip) const {
    for (const auto& animation : clip.animations)
        if (animation)
            convertAnimation(*animation);
}

void EntityConverter::convertEntity(Entity& entity) const {
    switch (entity.getType()) {
        case EntityType::Transform:
            convertTransform(dynamic_cast<Transform&>(entity));
            break;
        case EntityType::Camera:
            convertCamera(dynamic_cast<Camera&>(entity));
            break;
        case EntityType::Light:
            convertLight(dynamic_cast<Light&>(entity));
            break;
        case EntityType::Mesh:
            convertMesh(dynamic_cast<Mesh&>(entity));
            break;
        case EntityType::Points:
            convertPoints(dynamic_cast<Points&>(entity));
            break;
        case EntityType::Curve:
            convertCurve(dynamic_cast<Curve&>(entity));
            break;
        default:
            break;
    }
}

void EntityConverter::convertAnimationCurve(AnimationCurve&) const {}

// ---- unit scale ----

ScaleConverter::ScaleConverter(float s) : scale(s) {}
ScaleConverter::~ScaleConverter() = default;

void ScaleConverter::convertTransform(Transform& transform) const {
    if (!isUnset(transform.position))
        transform.position = transform.position * scale;
}

void ScaleConverter::convertCamera(Camera& camera) const {
    convertTransform(camera);
    camera.near_plane *= scale;
    camera.far_plane *= scale;
    scaleTranslation(camera.matrix_a, scale);
    scaleTranslation(camera.matrix_b, scale);
}

void ScaleConverter::convertLight(Light& light) const {
    convertTransform(light);
    if (!isUnset(light.range))
        light.range *= scale;
}

void ScaleConverter::convertMesh(Mesh& mesh) const {
    convertTransform(mesh);
    scaleValues(mesh.points, scale);
    forEachOwnRecord(mesh.bones,
                     [this](BoneData& bone) { scaleTranslation(bone.bind_matrix, scale); });
    forEachFrame(mesh, [this](BlendShapeFrameData& frame) { scaleValues(frame.points, scale); });
}

void ScaleConverter::convertPoints(Points& points) const {
    convertTransform(points);
    scaleValues(points.points, scale);
}

void ScaleConverter::convertCurve(Curve& curve) const {
    convertTransform(curve);
    forEachSplineArray(curve, [this](auto& array) { scaleValues(array, scale); });
}

void ScaleConverter::convertAnimationCurve(AnimationCurve& curve) const {
    if (!hasFlags(curve, AnimationCurve::ApplyScale))
        return;
    const float s = scale;
    switch (curve.data_type) {
        case DataType::Float:
            transformKeys<float>(curve, [s](float v) { return v * s; });
            break;
        case DataType::Float2:
            transformKeys<mu::float2>(curve, [s](mu::float2 v) { return v * s; });
            break;
        case DataType::Float3:
            transformKeys<float3>(curve, [s](float3 v) { return v * s; });
            break;
        case DataType::Float4:
            transformKeys<float4>(curve, [s](float4 v) { return v * s; });
            break;
        default:
            break;
    }
}

void ScaleConverter::convertInstanceInfo(InstanceInfo& info) const {
    transformElements(info.transforms, [this](float4x4 m) {
        scaleTranslation(m, scale);
        return m;
    });
}

// ---- X mirror ----

FlipX_HandednessCorrector::~FlipX_HandednessCorrector() = default;

void FlipX_HandednessCorrector::convertTransform(Transform& transform) const {
    if (!isUnset(transform.position))
        transform.position = mirrorX(transform.position);
    if (!isUnset(transform.rotation))
        transform.rotation = mirrorX(transform.rotation);
}

void FlipX_HandednessCorrector::convertCamera(Camera& camera) const {
    convertTransform(camera);
    camera.matrix_a = mirrorX(camera.matrix_a);
    camera.matrix_b = mirrorX(camera.matrix_b);
}

void FlipX_HandednessCorrector::convertLight(Light& light) const {
    convertTransform(light);
}

void FlipX_HandednessCorrector::convertMesh(Mesh& mesh) const {
    convertTransform(mesh);
    negateX(mesh.points);
    negateX(mesh.normals);
    negateX(mesh.tangents);
    negateX(mesh.velocities);
    forEachOwnRecord(mesh.bones,
                     [](BoneData& bone) { bone.bind_matrix = mirrorX(bone.bind_matrix); });
    forEachFrame(mesh, [](BlendShapeFrameData& frame) {
        negateX(frame.points);
        negateX(frame.normals);
        negateX(frame.tangents);
    });
}

void FlipX_HandednessCorrector::convertPoints(Points& points) const {
    convertTransform(points);
    negateX(points.points);
    transformElements(points.rotations, [](quatf q) { return mirrorX(q); });
}

void FlipX_HandednessCorrector::convertCurve(Curve& curve) const {
    convertTransform(curve);
    forEachSplineArray(curve, [](auto& array) { negateX(array); });
}

void FlipX_HandednessCorrector::convertAnimationCurve(AnimationCurve& curve) const {
    if (!hasFlags(curve, AnimationCurve::ApplyAxisConversion) ||
        hasFlags(curve, AnimationCurve::ScaleVector))
        return;
    switch (curve.data_type) {
        case DataType::Float3:
            transformKeys<float3>(curve, [](float3 v) { return mirrorX(v); });
            break;
        case DataType::Float4:
            transformKeys<float4>(curve, [](float4 v) { return mirrorX(v); });
            break;
        case DataType::Quaternion:
            transformKeys<quatf>(curve, [](quatf q) { return mirrorX(q); });
            break;
        default:
            break;
    }
}

// ---- Z-up by swapping Y and Z ----

FlipYZ_ZUpCorrector::~FlipYZ_ZUpCorrector() = default;

void FlipYZ_ZUpCorrector::convertAnimation(Animation& animation) const {
    const bool turn = turnsWithAxes(animation.entity_type);
    for (const auto& curve : animation.curves) {
        if (!curve || !hasFlags(*curve, AnimationCurve::ApplyAxisConversion))
            continue;
        const bool scale_vector = hasFlags(*curve, AnimationCurve::ScaleVector);
        switch (curve->data_type) {
            case DataType::Float3:
                transformKeys<float3>(*curve, [scale_vector](float3 v) {
                    return scale_vector ? swapScaleYZ(v) : swapYZ(v);
                });
                break;
            case DataType::Float4:
                transformKeys<float4>(*curve, [scale_vector](float4 v) {
                    return scale_vector ? swapScaleYZ(v) : swapYZ(v);
                });
                break;
            case DataType::Quaternion:
                if (turn && curve->name == "Transform.rotation")
                    transformKeys<quatf>(*curve, [](quatf q) { return multiply(swapYZ(q), kR); });
                else
                    transformKeys<quatf>(*curve, [](quatf q) { return swapYZ(q); });
                break;
            default:
                break;
        }
    }
}

void FlipYZ_ZUpCorrector::convertTransform(Transform& transform) const {
    if (!isUnset(transform.position))
        transform.position = swapYZ(transform.position);
    if (!isUnset(transform.scale))
        transform.scale = swapScaleYZ(transform.scale);
    if (!isUnset(transform.rotation)) {
        transform.rotation = swapYZ(transform.rotation);
        if (turnsWithAxes(transform.getType()))
            transform.rotation = multiply(transform.rotation, kR);
    }
}

void FlipYZ_ZUpCorrector::convertCamera(Camera& camera) const {
    convertTransform(camera);
    camera.matrix_a = swapYZ(camera.matrix_a);
    camera.matrix_b = swapYZ(camera.matrix_b);
}

void FlipYZ_ZUpCorrector::convertLight(Light& light) const {
    convertTransform(light);
}

void FlipYZ_ZUpCorrector::convertMesh(Mesh& mesh) const {
    const auto swap3 = [](float3 v) { return swapYZ(v); };
    convertTransform(mesh);
    transformElements(mesh.points, swap3);
    transformElements(mesh.normals, swap3);
    transformElements(mesh.tangents, [](float4 v) { return swapYZ(v); });
    transformElements(mesh.velocities, swap3);
    forEachOwnRecord(mesh.bones,
                     [](BoneData& bone) { bone.bind_matrix = swapYZ(bone.bind_matrix); });
    forEachFrame(mesh, [&](BlendShapeFrameData& frame) {
        transformElements(frame.points, swap3);
        transformElements(frame.normals, swap3);
        transformElements(frame.tangents, swap3);
    });
}

void FlipYZ_ZUpCorrector::convertPoints(Points& points) const {
    convertTransform(points);
    transformElements(points.points, [](float3 v) { return swapYZ(v); });
    transformElements(points.rotations, [](quatf q) { return swapYZ(q); });
    transformElements(points.scales, [](float3 v) { return swapScaleYZ(v); });
}

void FlipYZ_ZUpCorrector::convertCurve(Curve& curve) const {
    convertTransform(curve);
    forEachSplineArray(
        curve, [](auto& array) { transformElements(array, [](float3 v) { return swapYZ(v); }); });
}

// ---- Z-up by rotating the roots about X ----

RotateX_ZUpCorrector::~RotateX_ZUpCorrector() = default;

void RotateX_ZUpCorrector::convertAnimation(Animation& animation) const {
    if (animation.isRoot())
        EntityConverter::convertAnimation(animation);
}

void RotateX_ZUpCorrector::convertTransform(Transform& transform) const {
    if (!transform.isRoot())
        return;
    if (!isUnset(transform.position))
        transform.position = swapYZ(transform.position);
    if (!isUnset(transform.rotation))
        transform.rotation = rotateX(transform.rotation);
    // The scale stays: it acts along the object's own axes, which turn with the rotation.
}

void RotateX_ZUpCorrector::convertCamera(Camera& camera) const {
    convertTransform(camera);
}

void RotateX_ZUpCorrector::convertLight(Light& light) const {
    convertTransform(light);
}

void RotateX_ZUpCorrector::convertMesh(Mesh& mesh) const {
    convertTransform(mesh);
}

void RotateX_ZUpCorrector::convertPoints(Points& points) const {
    convertTransform(points);
}

void RotateX_ZUpCorrector::convertCurve(Curve& curve) const {
    convertTransform(curve);
}

void RotateX_ZUpCorrector::convertAnimationCurve(AnimationCurve& curve) const {
    if (!hasFlags(curve, AnimationCurve::ApplyAxisConversion))
        return;
    // Scale factors act along the object's own axes, which the rotation leaves alone.
    const bool scale_vector = hasFlags(curve, AnimationCurve::ScaleVector);
    switch (curve.data_type) {
        case DataType::Float3:
            if (!scale_vector)
                transformKeys<float3>(curve, [](float3 v) { return swapYZ(v); });
            break;
        case DataType::Float4:
            if (!scale_vector)
                transformKeys<float4>(curve, [](float4 v) { return swapYZ(v); });
            break;
        case DataType::Quaternion:
            transformKeys<quatf>(curve, [](quatf q) { return rotateX(q); });
            break;
        default:
            break;
    }
}

// ---- the list ----

EntityConverterList createConverters(const ConversionSettings& cs, const SceneSettings& settings,
                                     bool inverse) {
    EntityConverterList list;
    const float factor = settings.scale_factor;
    const float reciprocal = 1.0f / factor;
    // NaN, 0 and infinity (and factors whose reciprocal overflows) carry no usable unit.
    const bool usable = std::isfinite(factor) && factor != 0.0f && std::isfinite(reciprocal);
    if (usable && factor != 1.0f)
        list.push_back(std::make_shared<ScaleConverter>(inverse ? factor : reciprocal));

    const int32_t handedness = settings.handedness;
    if (handedness == 1 || handedness == 3)
        list.push_back(std::make_shared<FlipX_HandednessCorrector>());

    if (handedness == 2 || handedness == 3) {
        // Four Y/Z swaps, and eight quarter turns about X, give the identity.
        switch (cs.zup_correction) {
            case ZUpCorrection::FlipYZ:
                for (int i = 0; i < (inverse ? 3 : 1); ++i)
                    list.push_back(std::make_shared<FlipYZ_ZUpCorrector>());
                break;
            case ZUpCorrection::RotateX:
                for (int i = 0; i < (inverse ? 7 : 1); ++i)
                    list.push_back(std::make_shared<RotateX_ZUpCorrector>());
                break;
            default:
                break;
        }
    }
    return list;
}

}  // namespace ms
