// Arithmetic on the value types of mu/types.h: component-wise operators, dot and
// cross products, lengths, and the 4x4 matrix helpers of the scene model.
// Kept apart from mu/types.h so the kernel builds include layout only.
#pragma once

#include <cmath>

#include "mu/types.h"

namespace mu {

// Component-wise operators. Every operation is one rounded IEEE operation per
// component, in the written order (the project compiles with -ffp-contract=off).
template <class T>
constexpr tvec2<T> operator+(tvec2<T> a, tvec2<T> b) {
    return {a.x + b.x, a.y + b.y};
}
template <class T>
constexpr tvec2<T> operator-(tvec2<T> a, tvec2<T> b) {
    return {a.x - b.x, a.y - b.y};
}
template <class T>
constexpr tvec2<T> operator*(tvec2<T> a, T s) {
    return {a.x * s, a.y * s};
}
template <class T>
constexpr tvec2<T> operator-(tvec2<T> a) {
    return {-a.x, -a.y};
}
template <class T>
constexpr bool operator==(tvec2<T> a, tvec2<T> b) {
    return a.x == b.x && a.y == b.y;
}

template <class T>
constexpr tvec3<T> operator+(tvec3<T> a, tvec3<T> b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class T>
constexpr tvec3<T> operator-(tvec3<T> a, tvec3<T> b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class T>
constexpr tvec3<T> operator*(tvec3<T> a, tvec3<T> b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
template <class T>
constexpr tvec3<T> operator*(tvec3<T> a, T s) {
    return {a.x * s, a.y * s, a.z * s};
}
template <class T>
constexpr tvec3<T> operator/(tvec3<T> a, T s) {
    return {a.x / s, a.y / s, a.z / s};
}
template <class T>
constexpr tvec3<T> operator-(tvec3<T> a) {
    return {-a.x, -a.y, -a.z};
}
template <class T>
constexpr tvec3<T>& operator+=(tvec3<T>& a, tvec3<T> b) {
    return a = a + b;
}
template <class T>
constexpr bool operator==(tvec3<T> a, tvec3<T> b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <class T>
constexpr tvec4<T> operator+(tvec4<T> a, tvec4<T> b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
template <class T>
constexpr tvec4<T> operator-(tvec4<T> a, tvec4<T> b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
template <class T>
constexpr tvec4<T> operator*(tvec4<T> a, T s) {
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}
template <class T>
constexpr bool operator==(tvec4<T> a, tvec4<T> b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

constexpr bool operator==(quatf a, quatf b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

template <class T>
constexpr T dot(tvec2<T> a, tvec2<T> b) {
    return a.x * b.x + a.y * b.y;
}
template <class T>
constexpr T dot(tvec3<T> a, tvec3<T> b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class T>
constexpr T dot(tvec4<T> a, tvec4<T> b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

template <class T>
constexpr tvec3<T> cross(tvec3<T> a, tvec3<T> b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class T>
inline T length(tvec3<T> v) {
    return std::sqrt(dot(v, v));
}

// v divided by its correctly rounded length; a zero vector gives NaN components.
template <class T>
inline tvec3<T> normalize(tvec3<T> v) {
    return v / length(v);
}

template <class T>
constexpr tvec3<T> xyz(tvec4<T> v) {
    return {v.x, v.y, v.z};
}

constexpr quatf quatf_identity() {
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

constexpr float4x4 float4x4_identity() {
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// Element j of column i.
constexpr float at(const float4x4& m, int i, int j) {
    const float4& c = m.m[i];
    return j == 0 ? c.x : j == 1 ? c.y : j == 2 ? c.z : c.w;
}

constexpr float4x4 transpose(const float4x4& m) {
    float4x4 t{};
    for (int i = 0; i < 4; ++i) t.m[i] = {at(m, 0, i), at(m, 1, i), at(m, 2, i), at(m, 3, i)};
    return t;
}

constexpr bool operator==(const float4x4& a, const float4x4& b) {
    return a.m[0] == b.m[0] && a.m[1] == b.m[1] && a.m[2] == b.m[2] && a.m[3] == b.m[3];
}

// s.x, s.y, s.z and 1 on the diagonal.
constexpr float4x4 scale44(float3 s) {
    return {{{s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1}}};
}

// Rotation matrix of q, which is not normalised first.
constexpr float4x4 to_mat4x4(quatf q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w, 0},
             {2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w, 0},
             {2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y, 0},
             {0, 0, 0, 1}}};
}

// r[i][j] = sum over k of a[i][k] * b[k][j]: r applies a first, then b.
constexpr float4x4 operator*(const float4x4& a, const float4x4& b) {
    float4x4 r{};
    for (int i = 0; i < 4; ++i) {
        float c[4];
        for (int j = 0; j < 4; ++j)
            c[j] = at(a, i, 0) * at(b, 0, j) + at(a, i, 1) * at(b, 1, j) +
                   at(a, i, 2) * at(b, 2, j) + at(a, i, 3) * at(b, 3, j);
        r.m[i] = {c[0], c[1], c[2], c[3]};
    }
    return r;
}

}  // namespace mu
