#include "mu/kernels/transform.h"

#include <cmath>
#include <cstring>

// Plain scalar loops in the SSE4.1 order of operations. The project compiles with
// -ffp-contract=off, so no product is fused with a sum here.
namespace mu::kernels::fallback {

void TransformPoints(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    const float4 a = m.m[0], b = m.m[1], c = m.m[2], t = m.m[3];
    for (int32_t i = 0; i < count; ++i) {
        const float3 p = src[i];  // read whole before writing: dst may be src
        dst[i] = {((a.x * p.x + b.x * p.y) + c.x * p.z) + t.x,
                  ((a.y * p.x + b.y * p.y) + c.y * p.z) + t.y,
                  ((a.z * p.x + b.z * p.y) + c.z * p.z) + t.z};
    }
}

void TransformVectors(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    const float4 a = m.m[0], b = m.m[1], c = m.m[2];
    for (int32_t i = 0; i < count; ++i) {
        const float3 v = src[i];
        dst[i] = {(a.x * v.x + b.x * v.y) + c.x * v.z, (a.y * v.x + b.y * v.y) + c.y * v.z,
                  (a.z * v.x + b.z * v.y) + c.z * v.z};
    }
}

namespace {

// Flips the sign bit, so every value (NaN included) keeps its other bits.
float FlipSign(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    bits ^= 0x80000000u;
    std::memcpy(&x, &bits, 4);
    return x;
}

}  // namespace

void NegateXFloat3(float3* data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) data[i].x = FlipSign(data[i].x);
}

void NegateXFloat4(float4* data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) data[i].x = FlipSign(data[i].x);
}

void ScaleValues(float* data, float s, int32_t count) {
    for (int32_t i = 0; i < count; ++i) data[i] *= s;
}

// The SIMD builds' reciprocal estimate is replaced by the correctly rounded 1 / len;
// the Newton step is kept so that a zero, infinite or NaN length still yields NaN in
// every component (0 * inf or inf * 0 in len * r0), as in the other builds.
void NormalizeVectors(float3* data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const float3 v = data[i];
        const float len = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
        const float r0 = 1.0f / len;
        const float r = r0 * (2.0f - len * r0);
        data[i] = {v.x * r, v.y * r, v.z * r};
    }
}

}  // namespace mu::kernels::fallback
