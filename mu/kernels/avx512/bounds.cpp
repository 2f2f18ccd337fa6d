#include "mu/kernels/bounds.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace mu::kernels::avx512 {

#include "mu/kernels/avx512/simd.inc"

namespace {

using VI = __m512i;
constexpr int32_t kIntLanes = 16;

inline VI Load(const int32_t* p) {
    return _mm512_loadu_si512(p);
}
inline void Store(int32_t* p, VI v) {
    _mm512_storeu_si512(p, v);
}
inline VI Min(VI a, VI b) {
    return _mm512_min_epi32(a, b);
}
inline VI Max(VI a, VI b) {
    return _mm512_max_epi32(a, b);
}

// Operand order of the maximum in detail::FinishMinMax for this build.
constexpr bool kWide = true;

}  // namespace

#include "mu/kernels/generic/bounds.inc"

}  // namespace mu::kernels::avx512
