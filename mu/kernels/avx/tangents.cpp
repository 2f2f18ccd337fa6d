#include "mu/kernels/tangents.h"

#include <immintrin.h>

namespace mu::kernels::avx {

namespace {

constexpr int kLanes = 8;

using V = __m256;

inline V Set(float x) {
    return _mm256_set1_ps(x);
}
inline V Add(V a, V b) {
    return _mm256_add_ps(a, b);
}
inline V Sub(V a, V b) {
    return _mm256_sub_ps(a, b);
}
inline V Mul(V a, V b) {
    return _mm256_mul_ps(a, b);
}
inline V Abs(V a) {
    return _mm256_andnot_ps(Set(-0.0f), a);
}
inline V Select(V mask, V a, V b) {
    return _mm256_blendv_ps(b, a, mask);
}  // mask ? a : b
inline int Bits(V mask) {
    return _mm256_movemask_ps(mask);
}
inline V IsFinite(V a) {
    return _mm256_cmp_ps(Abs(a), Set(__builtin_inff()), _CMP_LT_OQ);
}

// a*b - c*d, both products rounded.
inline V MulSub(V a, V b, V c, V d) {
    return Sub(Mul(a, b), Mul(c, d));
}
// x - a*b, product rounded.
inline V SubMul(V x, V a, V b) {
    return Sub(x, Mul(a, b));
}
// a*b + c, product rounded.
inline V MulAdd(V a, V b, V c) {
    return Add(Mul(a, b), c);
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
inline V3 Select(V mask, V3 a, V3 b) {
    return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)};
}
inline V3 SubMul(V3 x, V3 a, V b) {
    return {SubMul(x.x, a.x, b), SubMul(x.y, a.y, b), SubMul(x.z, a.z, b)};
}

// (a.x*b.x + a.y*b.y) + a.z*b.z, every operation rounded.
inline V Dot(V3 a, V3 b) {
    return Add(Add(Mul(a.x, b.x), Mul(a.y, b.y)), Mul(a.z, b.z));
}

inline V3 Cross(V3 a, V3 b) {
    return {MulSub(a.y, b.z, a.z, b.y), MulSub(a.z, b.x, a.x, b.z), MulSub(a.x, b.y, a.y, b.x)};
}

// One Newton step on the 12-bit estimates.
inline V Rcp(V x) {
    const V r0 = _mm256_rcp_ps(x);
    return Mul(r0, Sub(Set(2.0f), Mul(x, r0)));
}
inline V Rsq(V s) {
    const V y0 = _mm256_rsqrt_ps(s);
    return Mul(Mul(Sub(Set(3.0f), Mul(Mul(s, y0), y0)), y0), Set(0.5f));
}
inline V3 Unit(V3 v) {
    return v * Rsq(Dot(v, v));
}

// Arc cosine of the cosine clamped to [-1, 1] (a NaN passes the clamp and the max).
inline V AcosApprox(V c) {
    static const float k[11] = {1.57079637f,   -0.214605018f,  0.0891167745f, -0.0514609367f,
                                0.0372693762f, -0.0358824059f, 0.04149298f,   -0.0425077491f,
                                0.0305023305f, -0.0128974253f, 0.00238926825f};
    c = _mm256_max_ps(Set(-1.0f), _mm256_min_ps(Set(1.0f), c));
    const V a = Abs(c);
    V p = Set(k[10]);
    for (int i = 9; i >= 0; --i) p = MulAdd(p, a, Set(k[i]));
    const V s =
        _mm256_max_ps(_mm256_setzero_ps(), SubMul(Set(k[0]), _mm256_sqrt_ps(Sub(Set(1.0f), a)), p));
    return Select(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_GE_OQ), Sub(Set(k[0]), s),
                  Add(Set(k[0]), s));
}

// One component of kLanes elements picked through an index per lane.
inline V Pick(const float* base, int stride, const int32_t* idx, int corner) {
    return _mm256_setr_ps(base[stride * idx[corner]], base[stride * idx[3 + corner]],
                          base[stride * idx[6 + corner]], base[stride * idx[9 + corner]],
                          base[stride * idx[12 + corner]], base[stride * idx[15 + corner]],
                          base[stride * idx[18 + corner]], base[stride * idx[21 + corner]]);
}

// kLanes triangles (3 * kLanes indices): their weighted contributions are added to
// the sums lane after lane, in triangle order. Lanes outside lane_mask add nothing.
void AddTriangles(float* const sums[6], const float3* points, const float2* uv, const int32_t* idx,
                  int lane_mask) {
    const float* p = reinterpret_cast<const float*>(points);
    const float* t = reinterpret_cast<const float*>(uv);
    const V u0 = Pick(t, 2, idx, 0), v0 = Pick(t + 1, 2, idx, 0);
    const V u1 = Pick(t, 2, idx, 1), v1 = Pick(t + 1, 2, idx, 1);
    const V u2 = Pick(t, 2, idx, 2), v2 = Pick(t + 1, 2, idx, 2);
    const V du1 = Sub(u1, u0), dv1 = Sub(v1, v0), du2 = Sub(u2, u0), dv2 = Sub(v2, v0);
    const V d = MulSub(du1, dv2, dv1, du2);
    const V abs_d = Abs(d);
    lane_mask &= Bits(_mm256_cmp_ps(abs_d, Set(1e-8f), _CMP_GT_OQ));
    if (!lane_mask)
        return;  // a degenerate triangle adds nothing: no lane has work
    V3 q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = {Pick(p, 3, idx, k), Pick(p + 1, 3, idx, k), Pick(p + 2, 3, idx, k)};
    const V3 e1 = q[1] - q[0], e2 = q[2] - q[0];
    const V3 area = Cross(e1, e2);  // zero: a repeated index, a zero-length edge, parallel edges
    const V zero = _mm256_setzero_ps();
    lane_mask &= ~Bits(_mm256_and_ps(_mm256_cmp_ps(area.x, zero, _CMP_EQ_OQ),
                                     _mm256_and_ps(_mm256_cmp_ps(area.y, zero, _CMP_EQ_OQ),
                                                   _mm256_cmp_ps(area.z, zero, _CMP_EQ_OQ))));
    const V r = Rcp(d);
    const V a1 = Mul(dv2, r), a2 = Mul(dv1, r), b1 = Mul(du1, r), b2 = Mul(du2, r);
    const V3 gu{MulSub(e1.x, a1, e2.x, a2), MulSub(e1.y, a1, e2.y, a2), MulSub(e1.z, a1, e2.z, a2)};
    const V3 gv{MulSub(e2.x, b1, e1.x, b2), MulSub(e2.y, b1, e1.y, b2), MulSub(e2.z, b1, e1.z, b2)};
    const V3 tt = Unit(gu) * abs_d, bt = Unit(gv) * abs_d;
    const V3 u01 = Unit(e1), u02 = Unit(e2), u12 = Unit(q[2] - q[1]);
    const V theta[3] = {AcosApprox(Dot(u01, u02)), AcosApprox(Sub(zero, Dot(u01, u12))),
                        AcosApprox(Dot(u12, u02))};
    const V finite = _mm256_and_ps(
        _mm256_and_ps(_mm256_and_ps(IsFinite(theta[0]), IsFinite(theta[1])), IsFinite(theta[2])),
        _mm256_and_ps(
            _mm256_and_ps(_mm256_and_ps(IsFinite(tt.x), IsFinite(tt.y)), IsFinite(tt.z)),
            _mm256_and_ps(_mm256_and_ps(IsFinite(bt.x), IsFinite(bt.y)), IsFinite(bt.z))));
    lane_mask &= Bits(finite);
    // The rounded products, per corner and component, added lane after lane.
    alignas(32) float prod[3][6][kLanes];
    const V cv[6] = {tt.x, tt.y, tt.z, bt.x, bt.y, bt.z};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 6; ++j) _mm256_store_ps(prod[k][j], Mul(cv[j], theta[k]));
    for (int lane = 0; lane < kLanes; ++lane) {
        if (!(lane_mask >> lane & 1))
            continue;
        for (int k = 0; k < 3; ++k) {
            const int32_t point = idx[3 * lane + k];
            for (int j = 0; j < 6; ++j) sums[j][point] += prod[k][j][lane];
        }
    }
}

// Eight interleaved float3 as one vector per component: the 128-bit halves are
// regrouped so that each holds four elements, then deinterleaved as in the 4-lane build.
inline V3 LoadNormals(const float3* src) {
    const float* f = reinterpret_cast<const float*>(src);
    const V m0 = _mm256_loadu_ps(f), m1 = _mm256_loadu_ps(f + 8), m2 = _mm256_loadu_ps(f + 16);
    const V a = _mm256_permute2f128_ps(m0, m1, 0x30);
    const V b = _mm256_permute2f128_ps(m0, m2, 0x21);
    const V c = _mm256_permute2f128_ps(m1, m2, 0x30);
    const V x = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x44), c, 0x22);
    const V y = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x99), c, 0x44);
    const V z = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x22), c, 0x99);
    return {_mm256_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0)),
            _mm256_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1)),
            _mm256_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 1, 2))};
}

// Tangent and bitangent from the normal alone; negative marks the lanes whose
// secondary vector is the primary axis (their w is -1).
inline void FallbackFrame(V3 n, V3& t, V3& b, V& negative) {
    const V ax = Abs(n.x), ay = Abs(n.y), az = Abs(n.z);
    const V one = Set(1.0f);
    const V sel_x =
        _mm256_and_ps(_mm256_cmp_ps(ax, ay, _CMP_LE_OQ), _mm256_cmp_ps(ax, az, _CMP_LE_OQ));
    const V sel_y = _mm256_andnot_ps(sel_x, _mm256_cmp_ps(ay, az, _CMP_LE_OQ));
    const V sel_z =
        _mm256_andnot_ps(_mm256_or_ps(sel_x, sel_y), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
    const V3 a{_mm256_and_ps(sel_x, one), _mm256_and_ps(sel_y, one), _mm256_and_ps(sel_z, one)};
    const V x_le_y = _mm256_cmp_ps(ax, ay, _CMP_LE_OQ);
    const V hx = _mm256_or_ps(_mm256_and_ps(sel_y, _mm256_cmp_ps(ax, az, _CMP_LE_OQ)),
                              _mm256_and_ps(sel_z, x_le_y));
    const V3 h{_mm256_and_ps(hx, one), _mm256_and_ps(_mm256_or_ps(sel_x, sel_y), one), one};
    negative = _mm256_andnot_ps(x_le_y, sel_z);
    t = Unit(SubMul(a, n, Dot(n, a)));
    const V3 ut = t * Rsq(Dot(t, t));
    b = Unit(SubMul(SubMul(h, n, Dot(n, h)), ut, Dot(h, t)));
}

// Tangents of kLanes points from their normals and sums, transposed to (x, y, z, w).
inline void PointTangents(V3 n, V3 s, V3 q, V out[kLanes / 2]) {
    const V3 s1 = SubMul(s, n, Dot(n, s));
    const V lambda = _mm256_sqrt_ps(Dot(s1, s1));
    V3 t = s1 * Rcp(lambda);
    const V3 q1 = SubMul(SubMul(q, n, Dot(n, q)), t, Mul(Dot(q, t), lambda));
    const V mu = _mm256_sqrt_ps(Dot(q1, q1));
    V3 b = q1 * Rcp(mu);
    const V limit = Set(1e-6f);
    const V use_frame = _mm256_or_ps(_mm256_cmp_ps(lambda, limit, _CMP_LE_OQ),
                                     _mm256_cmp_ps(mu, limit, _CMP_LE_OQ));
    V negative = _mm256_setzero_ps();
    if (Bits(use_frame)) {
        V3 ft, fb;
        FallbackFrame(n, ft, fb, negative);
        t = Select(use_frame, ft, t);
        b = Select(use_frame, fb, b);
        negative = _mm256_and_ps(negative, use_frame);
    }
    const V positive = _mm256_andnot_ps(
        negative, _mm256_cmp_ps(Dot(Cross(n, t), b), _mm256_setzero_ps(), _CMP_GT_OQ));
    const V w = Select(positive, Set(1.0f), Set(-1.0f));
    // 4x4 transposes within each 128-bit half, then the halves paired up: out[k]
    // holds points 2k and 2k + 1, each as (x, y, z, w).
    const V t0 = _mm256_unpacklo_ps(t.x, t.y), t1 = _mm256_unpackhi_ps(t.x, t.y);
    const V t2 = _mm256_unpacklo_ps(t.z, w), t3 = _mm256_unpackhi_ps(t.z, w);
    const V o0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // points 0 and 4
    const V o1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // points 1 and 5
    const V o2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // points 2 and 6
    const V o3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // points 3 and 7
    out[0] = _mm256_permute2f128_ps(o0, o1, 0x20);
    out[1] = _mm256_permute2f128_ps(o2, o3, 0x20);
    out[2] = _mm256_permute2f128_ps(o0, o1, 0x31);
    out[3] = _mm256_permute2f128_ps(o2, o3, 0x31);
}

// Tangents of the count (at most kLanes) points from point i on, whose normals are n.
inline void StoreTangents(float4* dst, V3 n, float* const sums[6], int32_t i, int32_t count) {
    const V3 s{_mm256_load_ps(sums[0] + i), _mm256_load_ps(sums[1] + i),
               _mm256_load_ps(sums[2] + i)};
    const V3 q{_mm256_load_ps(sums[3] + i), _mm256_load_ps(sums[4] + i),
               _mm256_load_ps(sums[5] + i)};
    V out[kLanes / 2];
    PointTangents(n, s, q, out);
    float* d = reinterpret_cast<float*>(dst + i);
    if (count == kLanes) {
        for (int k = 0; k < kLanes / 2; ++k) _mm256_storeu_ps(d + 8 * k, out[k]);
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const V pair = out[k / 2];
        _mm_store_ps(d + 4 * k,
                     k % 2 ? _mm256_extractf128_ps(pair, 1) : _mm256_castps256_ps128(pair));
    }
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
        AddTriangles(sums, points, uv, indices + 3 * int64_t{j}, (1 << kLanes) - 1);
    if (const int32_t rest = triangle_count - tri_blocks; rest > 0) {
        // The last triangles as one group; the unused lanes repeat the first of them
        // (valid indices) and add nothing.
        int32_t idx[3 * kLanes];
        const int32_t* tail = indices + 3 * int64_t{tri_blocks};
        for (int i = 0; i < 3 * kLanes; ++i) idx[i] = i < 3 * rest ? tail[i] : tail[i % 3];
        AddTriangles(sums, points, uv, idx, (1 << rest) - 1);
    }

    const int32_t pt_blocks = point_count & ~(kLanes - 1);
    for (int32_t i = 0; i < pt_blocks; i += kLanes)
        StoreTangents(dst, LoadNormals(normals + i), sums, i, kLanes);
    if (const int32_t rest = point_count - pt_blocks) {
        // The sums are padded to whole groups; the normals are copied.
        float3 tail[kLanes] = {};
        for (int32_t k = 0; k < rest; ++k) tail[k] = normals[pt_blocks + k];
        StoreTangents(dst, LoadNormals(tail), sums, pt_blocks, rest);
    }
    FreeTangentSums(scratch);
}

}  // namespace mu::kernels::avx
