#include "mu/kernels/bounds.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::avx512 {

namespace {

constexpr int32_t kLanes = 16;

// VMINPS and VMAXPS return their second operand unless the comparison holds: they
// are exactly the picks lt and gt with the running value as the first operand.
struct FloatOps {
    using T = float;
    using V = __m512;
    static constexpr int32_t kWidth = 16;
    static V Load(const T* p) { return _mm512_loadu_ps(p); }
    static void Store(T* p, V v) { _mm512_storeu_ps(p, v); }
    static V Min(V a, V b) { return _mm512_min_ps(a, b); }
    static V Max(V a, V b) { return _mm512_max_ps(a, b); }
};

struct IntOps {
    using T = int32_t;
    using V = __m512i;
    static constexpr int32_t kWidth = 16;
    static V Load(const T* p) { return _mm512_loadu_si512(p); }
    static void Store(T* p, V v) { _mm512_storeu_si512(p, v); }
    static V Min(V a, V b) { return _mm512_min_epi32(a, b); }
    static V Max(V a, V b) { return _mm512_max_epi32(a, b); }
};

// Operand order of the maximum in detail::FinishMinMax for this build.
constexpr bool kWide = true;

}  // namespace

#include "mu/kernels/generic/bounds_minmax.inc"

bool NearlyEqual(const float* a, const float* b, int32_t count, float eps) {
    if (count <= 0)
        return true;
    const __m512 e = _mm512_set1_ps(eps);
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const __m512 d =
            _mm512_abs_ps(_mm512_sub_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
        if (_mm512_cmp_ps_mask(e, d, _CMP_LE_OQ) != 0)
            return false;
    }
    for (int32_t i = blocks; i < count; ++i) {
        if (eps <= __builtin_fabsf(a[i] - b[i]))
            return false;
    }
    return true;
}

}  // namespace mu::kernels::avx512
