#include "mu/kernels/tangents.h"

#include <immintrin.h>

namespace mu::kernels::avx512 {

namespace {

constexpr int kLanes = 16;

using V = __m512;
using M = __mmask16;

// Whole groups of 16 use the 14-bit estimates; the trailing triangles and points
// the 12-bit estimates of SSE, taken on both 256-bit halves.
enum class Estimate { Bits14, Bits12 };

inline V Set(float x) {
    return _mm512_set1_ps(x);
}
inline V Add(V a, V b) {
    return _mm512_add_ps(a, b);
}
inline V Sub(V a, V b) {
    return _mm512_sub_ps(a, b);
}
inline V Mul(V a, V b) {
    return _mm512_mul_ps(a, b);
}
inline V Abs(V a) {
    return _mm512_abs_ps(a);
}
inline V Select(M mask, V a, V b) {
    return _mm512_mask_blend_ps(mask, b, a);
}  // mask ? a : b
inline M IsFinite(V a) {
    return _mm512_cmp_ps_mask(Abs(a), Set(__builtin_inff()), _CMP_LT_OQ);
}

// a*b - (c*d rounded), one rounding for the rest.
inline V MulSub(V a, V b, V c, V d) {
    return _mm512_fmsub_ps(a, b, Mul(c, d));
}
// x - a*b, fused.
inline V SubMul(V x, V a, V b) {
    return _mm512_fnmadd_ps(a, b, x);
}
// a*b + c, fused.
inline V MulAdd(V a, V b, V c) {
    return _mm512_fmadd_ps(a, b, c);
}

struct V3 {
    V x, y, z;
};

inline V3 operator-(V3 a, V3 b) {
    return {Sub(a.x, b.x), Sub(a.y, b.y), Sub(a.z, b.z)};
}
inline V3 operator*(V3 a, V s) {
    return {Mul(a.x, s), Mul(a.y, s), Mul(a.z, s)};
}
inline V3 Select(M mask, V3 a, V3 b) {
    return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)};
}
inline V3 SubMul(V3 x, V3 a, V b) {
    return {SubMul(x.x, a.x, b), SubMul(x.y, a.y, b), SubMul(x.z, a.z, b)};
}

// y*y rounded, then x and z fused onto it.
inline V Dot(V3 a, V3 b) {
    return MulAdd(a.z, b.z, MulAdd(a.x, b.x, Mul(a.y, b.y)));
}
// x*x rounded, then y and z fused onto it (the fallback frame's dot with h).
inline V DotXyz(V3 a, V3 b) {
    return MulAdd(a.z, b.z, MulAdd(a.y, b.y, Mul(a.x, b.x)));
}

inline V3 Cross(V3 a, V3 b) {
    return {MulSub(a.y, b.z, a.z, b.y), MulSub(a.z, b.x, a.x, b.z), MulSub(a.x, b.y, a.y, b.x)};
}

template <Estimate E>
inline V RcpEstimate(V x) {
    if (E == Estimate::Bits14)
        return _mm512_rcp14_ps(x);
    const __m256 lo = _mm256_rcp_ps(_mm512_castps512_ps256(x));
    const __m256 hi = _mm256_rcp_ps(_mm512_extractf32x8_ps(x, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

template <Estimate E>
inline V RsqEstimate(V x) {
    if (E == Estimate::Bits14)
        return _mm512_rsqrt14_ps(x);
    const __m256 lo = _mm256_rsqrt_ps(_mm512_castps512_ps256(x));
    const __m256 hi = _mm256_rsqrt_ps(_mm512_extractf32x8_ps(x, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

// r0 * (2 - x*r0) with the inner part fused.
template <Estimate E>
inline V Rcp(V x) {
    const V r0 = RcpEstimate<E>(x);
    return Mul(r0, _mm512_fnmadd_ps(x, r0, Set(2.0f)));
}

// ((3 - (s*y0)*y0) * y0) * 0.5 with s*y0 rounded and 3 - (..)*y0 fused.
template <Estimate E>
inline V Rsq(V s) {
    const V y0 = RsqEstimate<E>(s);
    return Mul(Mul(_mm512_fnmadd_ps(Mul(s, y0), y0, Set(3.0f)), y0), Set(0.5f));
}

template <Estimate E>
inline V3 Unit(V3 v) {
    return v * Rsq<E>(Dot(v, v));
}

// Arc cosine of the cosine clamped to [-1, 1] (a NaN passes the clamp and the max).
inline V AcosApprox(V c) {
    static const float k[11] = {1.57079637f,   -0.214605018f,  0.0891167745f, -0.0514609367f,
                                0.0372693762f, -0.0358824059f, 0.04149298f,   -0.0425077491f,
                                0.0305023305f, -0.0128974253f, 0.00238926825f};
    c = _mm512_max_ps(Set(-1.0f), _mm512_min_ps(Set(1.0f), c));
    const V a = Abs(c);
    V p = Set(k[10]);
    for (int i = 9; i >= 0; --i) p = MulAdd(p, a, Set(k[i]));
    const V s =
        _mm512_max_ps(_mm512_setzero_ps(), SubMul(Set(k[0]), _mm512_sqrt_ps(Sub(Set(1.0f), a)), p));
    return Select(_mm512_cmp_ps_mask(c, _mm512_setzero_ps(), _CMP_GE_OQ), Sub(Set(k[0]), s),
                  Add(Set(k[0]), s));
}

// Lane indices for _mm512_permutex2var that split 16 interleaved triples (48 values
// in three vectors) into one vector per component. Component c of element k is
// value 3k + c: stage 1 gathers the values below 32 from the first two vectors,
// stage 2 keeps those and brings the rest from the third.
struct LaneIndex {
    alignas(64) int32_t lane[16];
};

constexpr LaneIndex GatherIndex(int c, int stage) {
    LaneIndex idx{};
    for (int k = 0; k < 16; ++k) {
        const int f = 3 * k + c;
        idx.lane[k] = stage == 1 ? (f < 32 ? f : 0) : (f < 32 ? k : 16 + f - 32);
    }
    return idx;
}

constexpr LaneIndex kGather[3][2] = {{GatherIndex(0, 1), GatherIndex(0, 2)},
                                     {GatherIndex(1, 1), GatherIndex(1, 2)},
                                     {GatherIndex(2, 1), GatherIndex(2, 2)}};

inline __m512i Index(const LaneIndex& idx) {
    return _mm512_load_si512(idx.lane);
}

inline V3 Deinterleave(V m0, V m1, V m2) {
    V r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = _mm512_permutex2var_ps(_mm512_permutex2var_ps(m0, Index(kGather[c][0]), m1),
                                      Index(kGather[c][1]), m2);
    return {r[0], r[1], r[2]};
}

inline __m512i Corner(const int32_t* idx, int c) {
    const __m512i m0 = _mm512_loadu_si512(idx), m1 = _mm512_loadu_si512(idx + 16),
                  m2 = _mm512_loadu_si512(idx + 32);
    return _mm512_permutex2var_epi32(_mm512_permutex2var_epi32(m0, Index(kGather[c][0]), m1),
                                     Index(kGather[c][1]), m2);
}

// base[index] per lane (the masked form with a zeroed source: GCC's unmasked form
// warns about its undefined source vector).
inline V Gather(__m512i index, const float* base) {
    return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, index, base, 4);
}

// c * x + s with one rounding.
inline float FusedAdd(float c, float x, float s) {
    return _mm_cvtss_f32(
        _mm_fmadd_round_ss(_mm_set_ss(c), _mm_set_ss(x), _mm_set_ss(s), _MM_FROUND_CUR_DIRECTION));
}

// 16 triangles (48 indices): their weighted contributions are added to the sums lane
// after lane, in triangle order. Lanes outside lane_mask add nothing. The trailing
// triangles (Bits12) add each product fused into the sums.
template <Estimate E>
void AddTriangles(float* const sums[6], const float3* points, const float2* uv, const int32_t* idx,
                  M lane_mask) {
    const float* p = reinterpret_cast<const float*>(points);
    const float* t = reinterpret_cast<const float*>(uv);
    __m512i pi[3], ti[3];
    for (int k = 0; k < 3; ++k) {
        const __m512i i = Corner(idx, k);
        pi[k] = _mm512_mullo_epi32(i, _mm512_set1_epi32(3));
        ti[k] = _mm512_add_epi32(i, i);
    }
    const V u0 = Gather(ti[0], t), v0 = Gather(ti[0], t + 1);
    const V u1 = Gather(ti[1], t), v1 = Gather(ti[1], t + 1);
    const V u2 = Gather(ti[2], t), v2 = Gather(ti[2], t + 1);
    const V du1 = Sub(u1, u0), dv1 = Sub(v1, v0), du2 = Sub(u2, u0), dv2 = Sub(v2, v0);
    const V d = MulSub(du1, dv2, dv1, du2);
    const V abs_d = Abs(d);
    lane_mask &= _mm512_cmp_ps_mask(abs_d, Set(1e-8f), _CMP_GT_OQ);
    if (!lane_mask)
        return;  // a degenerate triangle adds nothing: no lane has work
    V3 q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = {Gather(pi[k], p), Gather(pi[k], p + 1), Gather(pi[k], p + 2)};
    const V3 e1 = q[1] - q[0], e2 = q[2] - q[0];
    // Zero area (a repeated index, a zero-length edge, parallel edges), tested with
    // rounded products as in the other builds so that all skip the same triangles.
    const V3 area{Sub(Mul(e1.y, e2.z), Mul(e1.z, e2.y)), Sub(Mul(e1.z, e2.x), Mul(e1.x, e2.z)),
                  Sub(Mul(e1.x, e2.y), Mul(e1.y, e2.x))};
    const V zero = _mm512_setzero_ps();
    lane_mask &= ~(_mm512_cmp_ps_mask(area.x, zero, _CMP_EQ_OQ) &
                   _mm512_cmp_ps_mask(area.y, zero, _CMP_EQ_OQ) &
                   _mm512_cmp_ps_mask(area.z, zero, _CMP_EQ_OQ));
    const V r = Rcp<E>(d);
    const V a1 = Mul(dv2, r), a2 = Mul(dv1, r), b1 = Mul(du1, r), b2 = Mul(du2, r);
    const V3 gu{MulSub(e1.x, a1, e2.x, a2), MulSub(e1.y, a1, e2.y, a2), MulSub(e1.z, a1, e2.z, a2)};
    const V3 gv{MulSub(e2.x, b1, e1.x, b2), MulSub(e2.y, b1, e1.y, b2), MulSub(e2.z, b1, e1.z, b2)};
    const V3 tt = Unit<E>(gu) * abs_d, bt = Unit<E>(gv) * abs_d;
    const V3 u01 = Unit<E>(e1), u02 = Unit<E>(e2), u12 = Unit<E>(q[2] - q[1]);
    const V theta[3] = {AcosApprox(Dot(u01, u02)), AcosApprox(Sub(zero, Dot(u01, u12))),
                        AcosApprox(Dot(u12, u02))};
    lane_mask &= IsFinite(theta[0]) & IsFinite(theta[1]) & IsFinite(theta[2]) & IsFinite(tt.x) &
                 IsFinite(tt.y) & IsFinite(tt.z) & IsFinite(bt.x) & IsFinite(bt.y) & IsFinite(bt.z);
    const V cv[6] = {tt.x, tt.y, tt.z, bt.x, bt.y, bt.z};
    if constexpr (E == Estimate::Bits14) {
        // The rounded products, per corner and component, added lane after lane.
        alignas(64) float prod[3][6][kLanes];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 6; ++j) _mm512_store_ps(prod[k][j], Mul(cv[j], theta[k]));
        for (int lane = 0; lane < kLanes; ++lane) {
            if (!(lane_mask >> lane & 1))
                continue;
            for (int k = 0; k < 3; ++k) {
                const int32_t point = idx[3 * lane + k];
                for (int j = 0; j < 6; ++j) sums[j][point] += prod[k][j][lane];
            }
        }
    } else {
        // Trailing triangles: each product fused into its sum.
        alignas(64) float c[6][kLanes], w[3][kLanes];
        for (int j = 0; j < 6; ++j) _mm512_store_ps(c[j], cv[j]);
        for (int k = 0; k < 3; ++k) _mm512_store_ps(w[k], theta[k]);
        for (int lane = 0; lane < kLanes; ++lane) {
            if (!(lane_mask >> lane & 1))
                continue;
            for (int k = 0; k < 3; ++k) {
                const int32_t point = idx[3 * lane + k];
                for (int j = 0; j < 6; ++j)
                    sums[j][point] = FusedAdd(c[j][lane], w[k][lane], sums[j][point]);
            }
        }
    }
}

// Tangent and bitangent from the normal alone; negative marks the lanes whose
// secondary vector is the primary axis (their w is -1).
template <Estimate E>
inline void FallbackFrame(V3 n, V3& t, V3& b, M& negative) {
    const V ax = Abs(n.x), ay = Abs(n.y), az = Abs(n.z);
    const V one = Set(1.0f), zero = _mm512_setzero_ps();
    const M x_le_y = _mm512_cmp_ps_mask(ax, ay, _CMP_LE_OQ);
    const M x_le_z = _mm512_cmp_ps_mask(ax, az, _CMP_LE_OQ);
    const M sel_x = x_le_y & x_le_z;
    const M sel_y = ~sel_x & _mm512_cmp_ps_mask(ay, az, _CMP_LE_OQ);
    const M sel_z = ~(sel_x | sel_y);
    const V3 a{Select(sel_x, one, zero), Select(sel_y, one, zero), Select(sel_z, one, zero)};
    const M hx = (sel_y & x_le_z) | (sel_z & x_le_y);
    const V3 h{Select(hx, one, zero), Select(sel_x | sel_y, one, zero), one};
    negative = sel_z & ~x_le_y;
    t = Unit<E>(SubMul(a, n, Dot(n, a)));
    const V3 ut = t * Rsq<E>(Dot(t, t));
    b = Unit<E>(SubMul(SubMul(h, n, DotXyz(n, h)), ut, Dot(h, t)));
}

// Tangents of 16 points from their normals and sums; out[k] holds points 4k to 4k + 3
// as (x, y, z, w).
template <Estimate E>
inline void PointTangents(V3 n, V3 s, V3 q, V out[4]) {
    const V3 s1 = SubMul(s, n, Dot(n, s));
    const V lambda = _mm512_sqrt_ps(Dot(s1, s1));
    V3 t = s1 * Rcp<E>(lambda);
    const V3 q1 = SubMul(SubMul(q, n, Dot(n, q)), t, Mul(Dot(q, t), lambda));
    const V mu = _mm512_sqrt_ps(Dot(q1, q1));
    V3 b = q1 * Rcp<E>(mu);
    const V limit = Set(1e-6f);
    const M use_frame =
        _mm512_cmp_ps_mask(lambda, limit, _CMP_LE_OQ) | _mm512_cmp_ps_mask(mu, limit, _CMP_LE_OQ);
    M negative = 0;
    if (use_frame) {
        V3 ft, fb;
        FallbackFrame<E>(n, ft, fb, negative);
        t = Select(use_frame, ft, t);
        b = Select(use_frame, fb, b);
        negative &= use_frame;
    }
    const M positive =
        ~negative & _mm512_cmp_ps_mask(Dot(Cross(n, t), b), _mm512_setzero_ps(), _CMP_GT_OQ);
    const V w = Select(positive, Set(1.0f), Set(-1.0f));
    // 4x4 transposes within each 128-bit lane give points (r, 4 + r, 8 + r, 12 + r)
    // in o_r; two rounds of 128-bit lane shuffles put them in order.
    const V t0 = _mm512_unpacklo_ps(t.x, t.y), t1 = _mm512_unpackhi_ps(t.x, t.y);
    const V t2 = _mm512_unpacklo_ps(t.z, w), t3 = _mm512_unpackhi_ps(t.z, w);
    const V o0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const V o1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const V o2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const V o3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const V u0 = _mm512_shuffle_f32x4(o0, o1, _MM_SHUFFLE(1, 0, 1, 0));  // 0 4 1 5
    const V u1 = _mm512_shuffle_f32x4(o2, o3, _MM_SHUFFLE(1, 0, 1, 0));  // 2 6 3 7
    const V u2 = _mm512_shuffle_f32x4(o0, o1, _MM_SHUFFLE(3, 2, 3, 2));  // 8 12 9 13
    const V u3 = _mm512_shuffle_f32x4(o2, o3, _MM_SHUFFLE(3, 2, 3, 2));  // 10 14 11 15
    out[0] = _mm512_shuffle_f32x4(u0, u1, _MM_SHUFFLE(2, 0, 2, 0));
    out[1] = _mm512_shuffle_f32x4(u0, u1, _MM_SHUFFLE(3, 1, 3, 1));
    out[2] = _mm512_shuffle_f32x4(u2, u3, _MM_SHUFFLE(2, 0, 2, 0));
    out[3] = _mm512_shuffle_f32x4(u2, u3, _MM_SHUFFLE(3, 1, 3, 1));
}

// Tangents of the count (at most 16) points from point i on. Lanes past the count
// load no normal and store nothing.
template <Estimate E>
inline void StoreTangents(float4* dst, const float3* normals, float* const sums[6], int32_t i,
                          int32_t count) {
    const float* f = reinterpret_cast<const float*>(normals + i);
    V3 n;
    if (count == kLanes) {
        n = Deinterleave(_mm512_loadu_ps(f), _mm512_loadu_ps(f + 16), _mm512_loadu_ps(f + 32));
    } else {
        const uint64_t bits = (uint64_t{1} << (3 * count)) - 1;  // 3 * count <= 45 floats
        n = Deinterleave(_mm512_maskz_loadu_ps(static_cast<M>(bits), f),
                         _mm512_maskz_loadu_ps(static_cast<M>(bits >> 16), f + 16),
                         _mm512_maskz_loadu_ps(static_cast<M>(bits >> 32), f + 32));
    }
    const V3 s{_mm512_load_ps(sums[0] + i), _mm512_load_ps(sums[1] + i),
               _mm512_load_ps(sums[2] + i)};
    const V3 q{_mm512_load_ps(sums[3] + i), _mm512_load_ps(sums[4] + i),
               _mm512_load_ps(sums[5] + i)};
    V out[4];
    PointTangents<E>(n, s, q, out);
    float* d = reinterpret_cast<float*>(dst + i);
    const uint64_t floats = count == kLanes ? ~uint64_t{0} : (uint64_t{1} << (4 * count)) - 1;
    for (int k = 0; k < 4; ++k)
        _mm512_mask_storeu_ps(d + 16 * k, static_cast<M>(floats >> (16 * k)), out[k]);
}

}  // namespace

void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count) {
    if (point_count <= 0)
        return;
    TangentSums scratch;
    if (!AllocateTangentSums(point_count, kLanes, &scratch))
        return;
    float* const* sums = scratch.s;

    const int32_t tri_blocks = triangle_count > 0 ? triangle_count & ~(kLanes - 1) : 0;
    for (int32_t j = 0; j < tri_blocks; j += kLanes)
        AddTriangles<Estimate::Bits14>(sums, points, uv, indices + 3 * int64_t{j}, 0xFFFF);
    if (const int32_t rest = triangle_count - tri_blocks; rest > 0) {
        // The last triangles as one group; the unused lanes repeat the first of them
        // (valid indices) and add nothing.
        int32_t idx[3 * kLanes];
        const int32_t* tail = indices + 3 * int64_t{tri_blocks};
        for (int i = 0; i < 3 * kLanes; ++i) idx[i] = i < 3 * rest ? tail[i] : tail[i % 3];
        AddTriangles<Estimate::Bits12>(sums, points, uv, idx, static_cast<M>((1u << rest) - 1));
    }

    const int32_t pt_blocks = point_count & ~(kLanes - 1);
    for (int32_t i = 0; i < pt_blocks; i += kLanes)
        StoreTangents<Estimate::Bits14>(dst, normals, sums, i, kLanes);
    if (const int32_t rest = point_count - pt_blocks)
        StoreTangents<Estimate::Bits12>(dst, normals, sums, pt_blocks, rest);
    FreeTangentSums(scratch);
}

}  // namespace mu::kernels::avx512
