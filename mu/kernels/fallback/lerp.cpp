#include "mu/kernels/lerp.h"

#include <cmath>

namespace mu::kernels::fallback {

namespace {

// (x, y, z) scaled to unit length the way the 4-lane build does it, except that the
// reciprocal "estimate" is the correctly rounded 1 / len: plain scalar code has no
// access to the processor's estimate. A zero length gives 0 * inf = NaN.
void Renormalize(float& x, float& y, float& z) {
    const float len = std::sqrt((x * x + y * y) + z * z);
    const float r0 = 1.0f / len;
    const float r = r0 * (2.0f - len * r0);
    x *= r;
    y *= r;
    z *= r;
}

}  // namespace

void Lerp(float* dst, const float* a, const float* b, int32_t count, float t) {
    const float s = 1.0f - t;
    for (int32_t i = 0; i < count; ++i) dst[i] = a[i] * s + b[i] * t;
}

void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t) {
    const float s = 1.0f - t;
    for (int32_t i = 0; i < count; ++i) {
        float x = a[i].x * s + b[i].x * t;
        float y = a[i].y * s + b[i].y * t;
        float z = a[i].z * s + b[i].z * t;
        Renormalize(x, y, z);
        dst[i] = {x, y, z};
    }
}

void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t) {
    const float s = 1.0f - t;
    for (int32_t i = 0; i < count; ++i) {
        float x = a[i].x * s + b[i].x * t;
        float y = a[i].y * s + b[i].y * t;
        float z = a[i].z * s + b[i].z * t;
        const float w = a[i].w;
        Renormalize(x, y, z);
        dst[i] = {x, y, z, w};
    }
}

}  // namespace mu::kernels::fallback
