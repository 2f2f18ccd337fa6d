#include "mu/kernels/lerp.h"

#include <cmath>

#include "mu/kernels/fallback/elements.h"
#include "mu/scalar.h"

namespace mu::kernels::fallback {

namespace {

// x, y, z of one element blended and scaled to unit length the way the 4-lane build
// does it, except that the reciprocal "estimate" is the correctly rounded 1 / len:
// plain scalar code has no access to the processor's estimate. A zero length gives
// 0 * inf = NaN.
void LerpUnit(const float* a, const float* b, float s, float t, float* dst) {
    const float x = a[0] * s + b[0] * t;
    const float y = a[1] * s + b[1] * t;
    const float z = a[2] * s + b[2] * t;
    const float len = std::sqrt((x * x + y * y) + z * z);
    const float r0 = 1.0f / len;
    const float r = r0 * (2.0f - len * r0);
    dst[0] = x * r;
    dst[1] = y * r;
    dst[2] = z * r;
}

}  // namespace

// The plain blend is the portable reference's.
void Lerp(float* dst, const float* a, const float* b, int32_t count, float t) {
    scalar::Lerp(dst, a, b, Elements(count), t);
}

void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t) {
    const float s = 1.0f - t;
    for (int32_t i = 0; i < count; ++i) LerpUnit(&a[i].x, &b[i].x, s, t, &dst[i].x);
}

void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t) {
    const float s = 1.0f - t;
    for (int32_t i = 0; i < count; ++i) {
        const float w = a[i].w;  // read first: dst may be a
        LerpUnit(&a[i].x, &b[i].x, s, t, &dst[i].x);
        dst[i].w = w;
    }
}

}  // namespace mu::kernels::fallback
