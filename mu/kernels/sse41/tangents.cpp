#include "mu/kernels/tangents.h"

#include <immintrin.h>

namespace mu::kernels::sse41 {

namespace {

constexpr int kLanes = 4;

using V = __m128;

inline V Set(float x) {
    return _mm_set1_ps(x);
}
inline V Add(V a, V b) {
    return _mm_add_ps(a, b);
}
inline V Sub(V a, V b) {
    return _mm_sub_ps(a, b);
}
inline V Mul(V a, V b) {
    return _mm_mul_ps(a, b);
}
inline V Abs(V a) {
    return _mm_andnot_ps(Set(-0.0f), a);
}
inline V Select(V mask, V a, V b) {
    return _mm_blendv_ps(b, a, mask);
}  // mask ? a : b
inline int Bits(V mask) {
    return _mm_movemask_ps(mask);
}
inline V IsFinite(V a) {
    return _mm_cmplt_ps(Abs(a), Set(__builtin_inff()));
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
    const V r0 = _mm_rcp_ps(x);
    return Mul(r0, Sub(Set(2.0f), Mul(x, r0)));
}
inline V Rsq(V s) {
    const V y0 = _mm_rsqrt_ps(s);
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
    c = _mm_max_ps(Set(-1.0f), _mm_min_ps(Set(1.0f), c));
    const V a = Abs(c);
    V p = Set(k[10]);
    for (int i = 9; i >= 0; --i) p = MulAdd(p, a, Set(k[i]));
    const V s = _mm_max_ps(_mm_setzero_ps(), SubMul(Set(k[0]), _mm_sqrt_ps(Sub(Set(1.0f), a)), p));
    return Select(_mm_cmpge_ps(c, _mm_setzero_ps()), Sub(Set(k[0]), s), Add(Set(k[0]), s));
}

// One component of kLanes elements picked through an index per lane.
inline V Pick(const float* base, int stride, const int32_t* idx, int corner) {
    return _mm_setr_ps(base[stride * idx[corner]], base[stride * idx[3 + corner]],
                       base[stride * idx[6 + corner]], base[stride * idx[9 + corner]]);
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
    lane_mask &= Bits(_mm_cmpgt_ps(abs_d, Set(1e-8f)));
    if (!lane_mask)
        return;  // a degenerate triangle adds nothing: no lane has work
    V3 q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = {Pick(p, 3, idx, k), Pick(p + 1, 3, idx, k), Pick(p + 2, 3, idx, k)};
    const V3 e1 = q[1] - q[0], e2 = q[2] - q[0];
    const V3 area = Cross(e1, e2);  // zero: a repeated index, a zero-length edge, parallel edges
    const V zero = _mm_setzero_ps();
    lane_mask &=
        ~Bits(_mm_and_ps(_mm_cmpeq_ps(area.x, zero),
                         _mm_and_ps(_mm_cmpeq_ps(area.y, zero), _mm_cmpeq_ps(area.z, zero))));
    const V r = Rcp(d);
    const V a1 = Mul(dv2, r), a2 = Mul(dv1, r), b1 = Mul(du1, r), b2 = Mul(du2, r);
    const V3 gu{MulSub(e1.x, a1, e2.x, a2), MulSub(e1.y, a1, e2.y, a2), MulSub(e1.z, a1, e2.z, a2)};
    const V3 gv{MulSub(e2.x, b1, e1.x, b2), MulSub(e2.y, b1, e1.y, b2), MulSub(e2.z, b1, e1.z, b2)};
    const V3 tt = Unit(gu) * abs_d, bt = Unit(gv) * abs_d;
    const V3 u01 = Unit(e1), u02 = Unit(e2), u12 = Unit(q[2] - q[1]);
    const V theta[3] = {AcosApprox(Dot(u01, u02)), AcosApprox(Sub(zero, Dot(u01, u12))),
                        AcosApprox(Dot(u12, u02))};
    const V finite = _mm_and_ps(
        _mm_and_ps(_mm_and_ps(IsFinite(theta[0]), IsFinite(theta[1])), IsFinite(theta[2])),
        _mm_and_ps(_mm_and_ps(_mm_and_ps(IsFinite(tt.x), IsFinite(tt.y)), IsFinite(tt.z)),
                   _mm_and_ps(_mm_and_ps(IsFinite(bt.x), IsFinite(bt.y)), IsFinite(bt.z))));
    lane_mask &= Bits(finite);
    // The rounded products, per corner and component, added lane after lane.
    alignas(16) float prod[3][6][kLanes];
    const V cv[6] = {tt.x, tt.y, tt.z, bt.x, bt.y, bt.z};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 6; ++j) _mm_store_ps(prod[k][j], Mul(cv[j], theta[k]));
    for (int lane = 0; lane < kLanes; ++lane) {
        if (!(lane_mask >> lane & 1))
            continue;
        for (int k = 0; k < 3; ++k) {
            const int32_t point = idx[3 * lane + k];
            for (int j = 0; j < 6; ++j) sums[j][point] += prod[k][j][lane];
        }
    }
}

// Four interleaved float3 as one vector per component.
inline V3 LoadNormals(const float3* src) {
    const float* f = reinterpret_cast<const float*>(src);
    const V a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8);
    const V x = _mm_blend_ps(_mm_blend_ps(a, b, 0x4), c, 0x2);
    const V y = _mm_blend_ps(_mm_blend_ps(a, b, 0x9), c, 0x4);
    const V z = _mm_blend_ps(_mm_blend_ps(a, b, 0x2), c, 0x9);
    return {_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0)),
            _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1)),
            _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 1, 2))};
}

// Tangent and bitangent from the normal alone; negative marks the lanes whose
// secondary vector is the primary axis (their w is -1).
inline void FallbackFrame(V3 n, V3& t, V3& b, V& negative) {
    const V ax = Abs(n.x), ay = Abs(n.y), az = Abs(n.z);
    const V one = Set(1.0f);
    const V sel_x = _mm_and_ps(_mm_cmple_ps(ax, ay), _mm_cmple_ps(ax, az));
    const V sel_y = _mm_andnot_ps(sel_x, _mm_cmple_ps(ay, az));
    const V sel_z = _mm_andnot_ps(_mm_or_ps(sel_x, sel_y), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const V3 a{_mm_and_ps(sel_x, one), _mm_and_ps(sel_y, one), _mm_and_ps(sel_z, one)};
    const V x_le_y = _mm_cmple_ps(ax, ay);
    const V hx = _mm_or_ps(_mm_and_ps(sel_y, _mm_cmple_ps(ax, az)), _mm_and_ps(sel_z, x_le_y));
    const V3 h{_mm_and_ps(hx, one), _mm_and_ps(_mm_or_ps(sel_x, sel_y), one), one};
    negative = _mm_andnot_ps(x_le_y, sel_z);
    t = Unit(SubMul(a, n, Dot(n, a)));
    const V3 ut = t * Rsq(Dot(t, t));
    b = Unit(SubMul(SubMul(h, n, Dot(n, h)), ut, Dot(h, t)));
}

// Tangents of kLanes points from their normals and sums, transposed to (x, y, z, w).
inline void PointTangents(V3 n, V3 s, V3 q, V out[kLanes]) {
    const V3 s1 = SubMul(s, n, Dot(n, s));
    const V lambda = _mm_sqrt_ps(Dot(s1, s1));
    V3 t = s1 * Rcp(lambda);
    const V3 q1 = SubMul(SubMul(q, n, Dot(n, q)), t, Mul(Dot(q, t), lambda));
    const V mu = _mm_sqrt_ps(Dot(q1, q1));
    V3 b = q1 * Rcp(mu);
    const V limit = Set(1e-6f);
    const V use_frame = _mm_or_ps(_mm_cmple_ps(lambda, limit), _mm_cmple_ps(mu, limit));
    V negative = _mm_setzero_ps();
    if (Bits(use_frame)) {
        V3 ft, fb;
        FallbackFrame(n, ft, fb, negative);
        t = Select(use_frame, ft, t);
        b = Select(use_frame, fb, b);
        negative = _mm_and_ps(negative, use_frame);
    }
    const V positive = _mm_andnot_ps(negative, _mm_cmpgt_ps(Dot(Cross(n, t), b), _mm_setzero_ps()));
    V w = Select(positive, Set(1.0f), Set(-1.0f));
    V x = t.x, y = t.y, z = t.z;
    _MM_TRANSPOSE4_PS(x, y, z, w);
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

// Tangents of the count (at most kLanes) points from point i on, whose normals are n.
inline void StoreTangents(float4* dst, V3 n, float* const sums[6], int32_t i, int32_t count) {
    const V3 s{_mm_load_ps(sums[0] + i), _mm_load_ps(sums[1] + i), _mm_load_ps(sums[2] + i)};
    const V3 q{_mm_load_ps(sums[3] + i), _mm_load_ps(sums[4] + i), _mm_load_ps(sums[5] + i)};
    V out[kLanes];
    PointTangents(n, s, q, out);
    for (int32_t k = 0; k < count; ++k) _mm_store_ps(reinterpret_cast<float*>(dst + i + k), out[k]);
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

}  // namespace mu::kernels::sse41
