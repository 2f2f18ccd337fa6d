#include "mu/kernels/bounds.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::sse41 {

namespace {

constexpr int32_t kLanes = 4;

// MINPS and MAXPS return their second operand unless the comparison holds: they
// are exactly the picks lt and gt with the running value as the first operand.
struct FloatOps {
    using T = float;
    using V = __m128;
    static constexpr int32_t kWidth = 4;
    static V Load(const T* p) { return _mm_loadu_ps(p); }
    static void Store(T* p, V v) { _mm_storeu_ps(p, v); }
    static V Min(V a, V b) { return _mm_min_ps(a, b); }
    static V Max(V a, V b) { return _mm_max_ps(a, b); }
};

struct IntOps {
    using T = int32_t;
    using V = __m128i;
    static constexpr int32_t kWidth = 4;
    static V Load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(T* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V Min(V a, V b) { return _mm_min_epi32(a, b); }
    static V Max(V a, V b) { return _mm_max_epi32(a, b); }
};

// Operand order of the maximum in detail::FinishMinMax for this build.
constexpr bool kWide = false;

}  // namespace

#include "mu/kernels/generic/bounds_minmax.inc"

bool NearlyEqual(const float* a, const float* b, int32_t count, float eps) {
    if (count <= 0)
        return true;
    const __m128 e = _mm_set1_ps(eps);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const __m128 d =
            _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)), magnitude);
        if (_mm_movemask_ps(_mm_cmple_ps(e, d)) != 0)
            return false;
    }
    for (int32_t i = blocks; i < count; ++i) {
        if (eps <= __builtin_fabsf(a[i] - b[i]))
            return false;
    }
    return true;
}

}  // namespace mu::kernels::sse41
