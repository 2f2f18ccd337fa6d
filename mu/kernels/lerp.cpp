/*
 * Hands each interpolation kernel to Dispatch with its four builds, avx512, avx, sse41 and
 * fallback, in that order, and passes the arguments through unchanged. The header's rules on
 * aliasing, alignment and counts hold for whichever build runs.
 */
#include "mu/kernels/lerp.h"

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

void Lerp(float* dst, const float* a, const float* b, int32_t count, float t) {
    Dispatch<avx512::Lerp, avx::Lerp, sse41::Lerp, fallback::Lerp>(dst, a, b, count, t);
}

void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t) {
    Dispatch<avx512::LerpNormals, avx::LerpNormals, sse41::LerpNormals, fallback::LerpNormals>(
        dst, a, b, count, t);
}

void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t) {
    Dispatch<avx512::LerpTangents, avx::LerpTangents, sse41::LerpTangents, fallback::LerpTangents>(
        dst, a, b, count, t);
}

}  // namespace mu::kernels
