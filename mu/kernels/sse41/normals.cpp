/*
 * Supplies the SSE4.1 load and store helpers for the generic normals algorithm: one float3 read as
 * a zero-padded vector, four 16-float records transposed into x, y and z vectors, and x, y, z
 * vectors written back as interleaved triples.
 */
#include "mu/kernels/normals.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/aligned_memory.h"

namespace mu::kernels::sse41 {

#include "mu/kernels/sse41/simd.inc"

namespace {

// x, y, z, 0 of one point, without touching the 4 bytes that follow it.
inline __m128 LoadPoint(const float3* p) {
    // Reads only x and y (8 bytes) into the low half; the upper half stays zero.
    const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
    return _mm_movelh_ps(xy, _mm_load_ss(&p->z));
}

inline void LoadSums(const float* s, int32_t, V& x, V& y, V& z) {
    // w is loaded only to complete the 4x4 transpose and is then dropped.
    V w = LoadAligned(s + 12);
    x = LoadAligned(s);
    y = LoadAligned(s + 4);
    z = LoadAligned(s + 8);
    Transpose4(x, y, z, w);
}

inline void StoreSums(float* o, int32_t, V x, V y, V z) {
    V a, b, c;
    Interleave3(x, y, z, a, b, c);
    Store(o, a);
    Store(o + 4, b);
    Store(o + 8, c);
}

}  // namespace

#include "mu/kernels/generic/normals.inc"

}  // namespace mu::kernels::sse41
