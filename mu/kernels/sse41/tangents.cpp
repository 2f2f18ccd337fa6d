#include "mu/kernels/tangents.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace mu::kernels::sse41 {

#include "mu/kernels/sse41/simd.inc"

namespace {

constexpr bool kFusedTailSums = false;

// One component of kLanes elements picked through an index per lane.
inline V Pick(const float* base, int stride, const int32_t* idx, int corner) {
    return _mm_setr_ps(base[stride * idx[corner]], base[stride * idx[3 + corner]],
                       base[stride * idx[6 + corner]], base[stride * idx[9 + corner]]);
}

// Transposed to (x, y, z, w) per point.
inline void StoreFrames(float4* dst, V3 t, V w, int32_t n) {
    V x = t.x, y = t.y, z = t.z;
    Transpose4(x, y, z, w);
    const V out[4] = {x, y, z, w};
    for (int32_t k = 0; k < n; ++k) _mm_store_ps(&dst[k].x, out[k]);
}

}  // namespace

#include "mu/kernels/generic/tangents.inc"

}  // namespace mu::kernels::sse41
