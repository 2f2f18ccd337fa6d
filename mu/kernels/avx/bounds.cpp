#include "mu/kernels/bounds.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::avx {

namespace {

constexpr int32_t kLanes = 8;

// VMINPS and VMAXPS return their second operand unless the comparison holds: they
// are exactly the picks lt and gt with the running value as the first operand.
struct FloatOps {
    using T = float;
    using V = __m256;
    static constexpr int32_t kWidth = 8;
    static V Load(const T* p) { return _mm256_loadu_ps(p); }
    static void Store(T* p, V v) { _mm256_storeu_ps(p, v); }
    static V Min(V a, V b) { return _mm256_min_ps(a, b); }
    static V Max(V a, V b) { return _mm256_max_ps(a, b); }
};

// AVX has no 256-bit integer compares: a block of 8 integers is two 128-bit halves.
// Integer picks are exact, so their operand order changes nothing.
struct IntOps {
    using T = int32_t;
    using V = __m128i;
    static constexpr int32_t kWidth = 4;
    static V Load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(T* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V Min(V a, V b) { return _mm_min_epi32(a, b); }
    static V Max(V a, V b) { return _mm_max_epi32(a, b); }
};

// A block of 8 elements of C components is N consecutive vectors; every lane of an
// accumulator keeps the same component of the same slot for the whole pass.
template <class Ops, int32_t C>
void MinMax(const typename Ops::T* src, int32_t count, typename Ops::T* min, typename Ops::T* max) {
    using T = typename Ops::T;
    constexpr int32_t N = kLanes * C / Ops::kWidth;
    if (count <= 0)
        return;
    if (count < kLanes) {
        detail::FinishMinMax(src, src, 1, C, src, count, true, min, max);
        return;
    }
    // The accumulators must stay in registers: every loop over them is unrolled.
    typename Ops::V m[N], M[N];
#pragma GCC unroll 16
    for (int32_t j = 0; j < N; ++j) m[j] = M[j] = Ops::Load(src + Ops::kWidth * j);
    const int32_t blocks = count / kLanes;
    const T* block = src;
    for (int32_t b = 1; b < blocks; ++b) {
        block += kLanes * C;
#pragma GCC unroll 16
        for (int32_t j = 0; j < N; ++j) {
            const auto v = Ops::Load(block + Ops::kWidth * j);
            m[j] = Ops::Min(m[j], v);
            M[j] = Ops::Max(M[j], v);
        }
    }
    T slot_min[kLanes * C], slot_max[kLanes * C];
#pragma GCC unroll 16
    for (int32_t j = 0; j < N; ++j) {
        Ops::Store(slot_min + Ops::kWidth * j, m[j]);
        Ops::Store(slot_max + Ops::kWidth * j, M[j]);
    }
    detail::FinishMinMax(slot_min, slot_max, kLanes, C, block + kLanes * C, count - blocks * kLanes,
                         true, min, max);
}

}  // namespace

void FindMinMaxInt(const int32_t* src, int32_t count, int32_t* min, int32_t* max) {
    MinMax<IntOps, 1>(src, count, min, max);
}

void FindMinMaxFloat(const float* src, int32_t count, float* min, float* max) {
    MinMax<FloatOps, 1>(src, count, min, max);
}

void FindMinMaxFloat2(const float2* src, int32_t count, float2* min, float2* max) {
    MinMax<FloatOps, 2>(reinterpret_cast<const float*>(src), count, reinterpret_cast<float*>(min),
                        reinterpret_cast<float*>(max));
}

void FindMinMaxFloat3(const float3* src, int32_t count, float3* min, float3* max) {
    MinMax<FloatOps, 3>(reinterpret_cast<const float*>(src), count, reinterpret_cast<float*>(min),
                        reinterpret_cast<float*>(max));
}

void FindMinMaxFloat4(const float4* src, int32_t count, float4* min, float4* max) {
    MinMax<FloatOps, 4>(reinterpret_cast<const float*>(src), count, reinterpret_cast<float*>(min),
                        reinterpret_cast<float*>(max));
}

bool NearlyEqual(const float* a, const float* b, int32_t count, float eps) {
    if (count <= 0)
        return true;
    const __m256 e = _mm256_set1_ps(eps);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const __m256 d =
            _mm256_and_ps(_mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)), magnitude);
        if (_mm256_movemask_ps(_mm256_cmp_ps(e, d, _CMP_LE_OQ)) != 0)
            return false;
    }
    for (int32_t i = blocks; i < count; ++i) {
        if (eps <= __builtin_fabsf(a[i] - b[i]))
            return false;
    }
    return true;
}

}  // namespace mu::kernels::avx
