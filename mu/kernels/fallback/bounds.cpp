/*
 * Finds the per-component minimum and maximum of int32, float and float2/3/4 arrays. Vector arrays
 * are read as flat float runs of C components per element. MinMax keeps four element slots of C
 * floats each, then detail::FinishMinMax folds them together with the leftover elements.
 * NearlyEqual goes straight to the scalar reference, with the count clamped at zero.
 */
#include "mu/kernels/bounds.h"

#include "mu/kernels/fallback/elements.h"
#include "mu/scalar.h"

namespace mu::kernels::fallback {

namespace {

// Plain loops that follow the 4-lane build exactly: four slot accumulators over
// whole blocks of four elements, then the shared fold and tail, so NaN and
// signed-zero operands give what the 4-lane build gives.
constexpr int32_t kLanes = 4;

template <class T, int32_t C>
void MinMax(const T* src, int32_t count, T* min, T* max) {
    // A count of 0 or below leaves min and max unwritten.
    if (count <= 0)
        return;
    // With less than one whole block, the first element is the only slot and every element goes
    // through the tail.
    if (count < kLanes) {
        detail::FinishMinMax(src, src, 1, C, src, count, false, min, max);
        return;
    }
    T m[kLanes * C], M[kLanes * C];
    for (int32_t i = 0; i < kLanes * C; ++i) m[i] = M[i] = src[i];
    // The slots start as block 0, so the loop begins at block 1. With count 10, blocks is 2 and
    // elements 8 and 9 form the tail.
    const int32_t blocks = count / kLanes;
    for (int32_t b = 1; b < blocks; ++b) {
        const T* block = src + b * kLanes * C;
        for (int32_t i = 0; i < kLanes * C; ++i) {
            m[i] = m[i] < block[i] ? m[i] : block[i];
            M[i] = M[i] > block[i] ? M[i] : block[i];
        }
    }
    detail::FinishMinMax(m, M, kLanes, C, src + blocks * kLanes * C, count - blocks * kLanes, false,
                         min, max);
}

}  // namespace

void FindMinMaxInt(const int32_t* src, int32_t count, int32_t* min, int32_t* max) {
    MinMax<int32_t, 1>(src, count, min, max);
}

void FindMinMaxFloat(const float* src, int32_t count, float* min, float* max) {
    MinMax<float, 1>(src, count, min, max);
}

void FindMinMaxFloat2(const float2* src, int32_t count, float2* min, float2* max) {
    MinMax<float, 2>(reinterpret_cast<const float*>(src), count, reinterpret_cast<float*>(min),
                     reinterpret_cast<float*>(max));
}

void FindMinMaxFloat3(const float3* src, int32_t count, float3* min, float3* max) {
    MinMax<float, 3>(reinterpret_cast<const float*>(src), count, reinterpret_cast<float*>(min),
                     reinterpret_cast<float*>(max));
}

void FindMinMaxFloat4(const float4* src, int32_t count, float4* min, float4* max) {
    MinMax<float, 4>(reinterpret_cast<const float*>(src), count, reinterpret_cast<float*>(min),
                     reinterpret_cast<float*>(max));
}

bool NearlyEqual(const float* a, const float* b, int32_t count, float eps) {
    return scalar::NearlyEqual(a, b, Elements(count), eps);
}

}  // namespace mu::kernels::fallback
