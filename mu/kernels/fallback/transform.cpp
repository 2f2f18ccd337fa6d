#include "mu/kernels/transform.h"

#include <cmath>

#include "mu/kernels/fallback/elements.h"
#include "mu/scalar.h"

// Plain scalar loops in the SSE4.1 order of operations. The project compiles with
// -ffp-contract=off, so no product is fused with a sum here. Where the portable
// reference mu::scalar computes the same thing (directions, negation, scaling), the
// build calls it.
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
    scalar::TransformVectors(m, src, dst, Elements(count));
}

void NegateXFloat3(float3* data, int32_t count) {
    scalar::NegateX(data, Elements(count));
}

void NegateXFloat4(float4* data, int32_t count) {
    scalar::NegateX(data, Elements(count));
}

void ScaleValues(float* data, float s, int32_t count) {
    scalar::ScaleValues(data, s, Elements(count));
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
