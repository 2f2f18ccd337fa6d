// Small value types of the mesh utilities. They are plain structures with no
// padding: arrays of them travel as raw little-endian bytes inside the scene
// protocol, so widths and component order are part of the wire format.
//
// This header holds layout only (no functions), so the instruction-set builds of
// the kernels may include it without compiling any shared code for their ISA.
#pragma once

#include <cstdint>

namespace mu {

template <class T>
struct tvec2 {
    T x, y;
};

template <class T>
struct tvec3 {
    T x, y, z;
};

template <class T>
struct tvec4 {
    T x, y, z, w;
};

using float2 = tvec2<float>;
using float3 = tvec3<float>;
using float4 = tvec4<float>;

// Rotation quaternion; w, the real part, is the last component.
struct quatf {
    float x, y, z, w;
};

// Four columns: m[0..2] are the images of the x, y and z axes, m[3].xyz the
// translation. A point p maps to m[0].xyz*p.x + m[1].xyz*p.y + m[2].xyz*p.z + m[3].xyz;
// the w components take no part and there is no projective division.
struct float4x4 {
    float4 m[4];
};

// Square matrices of two and three columns, same column layout as float4x4.
struct float2x2 {
    float2 m[2];
};

struct float3x3 {
    float3 m[3];
};

static_assert(sizeof(float2) == 8 && sizeof(float3) == 12 && sizeof(float4) == 16);
static_assert(sizeof(quatf) == 16 && sizeof(float4x4) == 64);
static_assert(sizeof(float2x2) == 16 && sizeof(float3x3) == 36);

}  // namespace mu
