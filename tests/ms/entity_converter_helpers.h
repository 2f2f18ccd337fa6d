// Helpers of the entity converter tests. Expected values are worked out by hand from the
// mappings each converter stands for: the unit scale multiplies lengths; the X mirror F = diag(-1,
// 1, 1) negates x of vectors, maps a quaternion to (x, -y, -z, w) and conjugates matrices (F M F);
// the Y/Z swap is the rotation P: (x, y, z) -> (x, z, -y) (P e_y = -e_z, P e_z = e_y), which
// conjugates quaternions to (x, z, -y, w) and matrices to P M P^-1, and permutes scales to
// (x, z, y); r = (-s, 0, 0, s), s = sqrt(1/2), is P as a quaternion, and the Hamilton product
// r * (1, 2, 3, 4) = (-3s, 5s, s, 5s) (checked with a short python script).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ms/animation.h"
#include "ms/animation_clip.h"
#include "ms/array_delta.h"
#include "ms/camera.h"
#include "ms/curve.h"
#include "ms/entity_converter.h"
#include "ms/instance_info.h"
#include "ms/light.h"
#include "ms/mesh.h"
#include "ms/points.h"
#include "ms/transform.h"
#include "mu/vector_math.h"

namespace ms::converter_test {

using mu::float3;
using mu::float4;
using mu::float4x4;
using mu::quatf;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;
using DataType = AnimationCurve::DataType;

constexpr float kS = 0.70710677f;  // the float of bit pattern 3F3504F3
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The floats of a record of floats, for readable comparisons.
template <class T>
std::vector<float> floats(const T& v) {
    static_assert(sizeof(T) % sizeof(float) == 0);
    const auto* p = reinterpret_cast<const float*>(&v);
    return {p, p + sizeof(T) / sizeof(float)};
}

// The floats of every element, read without detaching a view.
template <class T>
std::vector<float> floats(const mu::SharedAlignedVector<T>& v) {
    const auto* p = reinterpret_cast<const float*>(v.data());
    return {p, p + v.size() * sizeof(T) / sizeof(float)};
}

template <class T>
void fill(mu::SharedAlignedVector<T>& v, std::initializer_list<T> values) {
    v.assign(values.begin(), values.size());
}

// m_i = first + i for the 16 floats in memory order.
inline float4x4 sequence(float first) {
    float4x4 m;
    auto* f = reinterpret_cast<float*>(&m);
    for (int i = 0; i < 16; ++i) f[i] = first + float(i);
    return m;
}

inline float4x4 matrixOf(std::initializer_list<float> values) {
    float4x4 m;
    std::memcpy(&m, values.begin(), sizeof(m));
    return m;
}

// Quaternions compared up to sign: q and -q are the same rotation.
inline void expectSameRotation(quatf actual, quatf expected, float tolerance) {
    const float d = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z +
                    actual.w * expected.w;
    if (d < 0)
        expected = {-expected.x, -expected.y, -expected.z, -expected.w};
    EXPECT_THAT(floats(actual), Pointwise(FloatNear(tolerance), floats(expected)));
}

inline void expectUnset(const float* c, int n) {
    for (int i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(c[i]) || c[i] == kInf) << "component " << i;
}

// A curve with keys at times 0.5, 1.5, ... whose values are `values`, `components` floats
// each (for Int curves the values are stored as int32).
inline std::shared_ptr<AnimationCurve> makeCurve(std::string name, DataType type, uint32_t flags,
                                                 const std::vector<float>& values,
                                                 size_t components) {
    auto curve = AnimationCurve::create();
    curve->name = std::move(name);
    curve->data_type = type;
    curve->flags = flags;
    std::vector<char> bytes;
    for (size_t k = 0; k * components < values.size(); ++k) {
        const float time = 0.5f + float(k);
        bytes.insert(bytes.end(), reinterpret_cast<const char*>(&time),
                     reinterpret_cast<const char*>(&time) + 4);
        for (size_t c = 0; c < components; ++c) {
            const float v = values[k * components + c];
            char raw[4];
            if (type == DataType::Int) {
                const auto i = static_cast<int32_t>(v);
                std::memcpy(raw, &i, 4);
            } else {
                std::memcpy(raw, &v, 4);
            }
            bytes.insert(bytes.end(), raw, raw + 4);
        }
    }
    curve->data.assign(bytes.data(), bytes.size());
    return curve;
}

// Key times and values of a curve, read without copying viewed keys.
inline std::vector<float> keyTimes(const AnimationCurve& curve) {
    const size_t key = AnimationCurve::keySize(curve.data_type);
    std::vector<float> times;
    for (size_t at = 0; at + key <= curve.data.size(); at += key) {
        float t;
        std::memcpy(&t, curve.data.data() + at, 4);
        times.push_back(t);
    }
    return times;
}

inline std::vector<float> keyValues(const AnimationCurve& curve) {
    const size_t key = AnimationCurve::keySize(curve.data_type);
    std::vector<float> values;
    for (size_t at = 0; at + key <= curve.data.size(); at += key)
        for (size_t c = 4; c < key; c += 4) {
            float v;
            std::memcpy(&v, curve.data.data() + at + c, 4);
            values.push_back(v);
        }
    return values;
}

inline std::shared_ptr<Animation> makeAnimation(
    EntityType type, std::string path, std::vector<std::shared_ptr<AnimationCurve>> curves) {
    auto animation = Animation::create();
    animation->entity_type = type;
    animation->path = std::move(path);
    animation->curves = std::move(curves);
    return animation;
}

template <class E>
std::shared_ptr<E> makeEntity(const char* path) {
    auto e = E::create();
    e->path = path;
    e->position = {1, 2, 3};
    e->rotation = {1, 2, 3, 4};
    e->scale = {5, 6, 7};
    return e;
}

// The converters by name, one object each; Scale doubles.
enum class Kind { Scale, FlipX, FlipYZ, RotateX };

inline std::shared_ptr<EntityConverter> converter(Kind kind) {
    switch (kind) {
        case Kind::Scale:
            return std::make_shared<ScaleConverter>(2.0f);
        case Kind::FlipX:
            return std::make_shared<FlipX_HandednessCorrector>();
        case Kind::FlipYZ:
            return std::make_shared<FlipYZ_ZUpCorrector>();
        case Kind::RotateX:
            return std::make_shared<RotateX_ZUpCorrector>();
    }
    return nullptr;
}

inline const char* kindName(Kind kind) {
    static const char* const names[] = {"Scale", "FlipX", "FlipYZ", "RotateX"};
    return names[int(kind)];
}

inline std::shared_ptr<Mesh> makeMesh() {
    auto mesh = makeEntity<Mesh>("/m");
    fill(mesh->points, {{1, 2, 3}, {4, 5, 6}});
    fill(mesh->normals, {{7, 8, 9}, {10, 11, 12}});
    fill(mesh->tangents, {{13, 14, 15, 1}, {16, 17, 18, -1}});
    fill(mesh->velocities, {{19, 20, 21}, {22, 23, 24}});
    auto bone = mesh->addBone("/bone");
    bone->bind_matrix = sequence(1);
    fill(bone->weights, {1.0f, 0.5f});
    auto shape = mesh->addBlendShape("smile");
    auto frame = BlendShapeFrameData::create();
    frame->weight = 100;
    fill(frame->points, {{1, -2, 3}});
    fill(frame->normals, {{4, -5, 6}});
    fill(frame->tangents, {{7, -8, 9}});
    shape->frames.push_back(frame);
    return mesh;
}

}  // namespace ms::converter_test
