#include "mu/kernels/tangents.h"

#include <cmath>

// Scalar form of the tangent kernel in the SSE4.1 order of operations; where the
// SIMD builds take a reciprocal or reciprocal-square-root estimate, this one takes
// the correctly rounded value (computed in double and rounded once) and still runs
// the Newton step, so zero and infinite inputs meet 0 * inf as they do there.
namespace mu::kernels::fallback {

namespace {

struct Vec {
    float x, y, z;
};

Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(Vec a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

// (a.x*b.x + a.y*b.y) + a.z*b.z, every operation rounded.
float Dot(Vec a, Vec b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

float Rcp(float x) {
    const float r0 = static_cast<float>(1.0 / static_cast<double>(x));
    return r0 * (2.0f - x * r0);
}

float Rsq(float s) {
    const float y0 = static_cast<float>(1.0 / std::sqrt(static_cast<double>(s)));
    return ((3.0f - (s * y0) * y0) * y0) * 0.5f;
}

Vec Unit(Vec v) {
    return v * Rsq(Dot(v, v));
}

bool Finite(float x) {
    return std::fabs(x) < INFINITY;
}

// Arc cosine of a cosine clamped to [-1, 1] (a NaN stays NaN): sqrt(1 - |c|) times a
// degree-10 polynomial in |c|, mirrored for negative c.
float AcosApprox(float c) {
    static const float k[11] = {1.57079637f,   -0.214605018f,  0.0891167745f, -0.0514609367f,
                                0.0372693762f, -0.0358824059f, 0.04149298f,   -0.0425077491f,
                                0.0305023305f, -0.0128974253f, 0.00238926825f};
    c = c > 1.0f ? 1.0f : c;
    c = c < -1.0f ? -1.0f : c;
    const float a = std::fabs(c);
    float p = k[10];
    for (int i = 9; i >= 0; --i) p = p * a + k[i];
    float s = k[0] - std::sqrt(1.0f - a) * p;
    s = s > 0.0f || std::isnan(s) ? s : 0.0f;
    return c >= 0.0f ? k[0] - s : k[0] + s;
}

// Adds one triangle's weighted tangent and bitangent to its three points; a
// degenerate triangle adds nothing.
void AddTriangle(const TangentSums& sums, const float3* points, const float2* uv,
                 const int32_t* idx) {
    const float3 q0 = points[idx[0]], q1 = points[idx[1]], q2 = points[idx[2]];
    const Vec p0{q0.x, q0.y, q0.z}, p1{q1.x, q1.y, q1.z}, p2{q2.x, q2.y, q2.z};
    const float2 t0 = uv[idx[0]], t1 = uv[idx[1]], t2 = uv[idx[2]];
    const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y, du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
    const float d = du1 * dv2 - dv1 * du2;
    const float abs_d = std::fabs(d);
    if (!(abs_d > 1e-8f))
        return;
    const Vec e1 = p1 - p0, e2 = p2 - p0;
    // Zero area: a repeated index, a zero-length edge or parallel edges.
    const Vec area{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    if (area.x == 0.0f && area.y == 0.0f && area.z == 0.0f)
        return;
    const float r = Rcp(d);
    const float a1 = dv2 * r, a2 = dv1 * r, b1 = du1 * r, b2 = du2 * r;
    const Vec gu{e1.x * a1 - e2.x * a2, e1.y * a1 - e2.y * a2, e1.z * a1 - e2.z * a2};
    const Vec gv{e2.x * b1 - e1.x * b2, e2.y * b1 - e1.y * b2, e2.z * b1 - e1.z * b2};
    const Vec tt = Unit(gu) * abs_d, bt = Unit(gv) * abs_d;
    const Vec u01 = Unit(e1), u02 = Unit(e2), u12 = Unit(p2 - p1);
    const float theta[3] = {AcosApprox(Dot(u01, u02)), AcosApprox(-Dot(u01, u12)),
                            AcosApprox(Dot(u12, u02))};
    const float c[6] = {tt.x, tt.y, tt.z, bt.x, bt.y, bt.z};
    for (float v : c)
        if (!Finite(v))
            return;
    for (float w : theta)
        if (!Finite(w))
            return;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 6; ++j) sums.s[j][idx[k]] += c[j] * theta[k];
}

// Tangent and bitangent from the normal alone.
void FallbackFrame(Vec n, Vec& t, Vec& b, bool& negative) {
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vec a, h;
    negative = false;
    if (ax <= ay && ax <= az) {
        a = {1, 0, 0};
        h = {0, 1, 1};
    } else if (ay <= az) {
        a = {0, 1, 0};
        h = ax <= az ? Vec{1, 1, 1} : Vec{0, 1, 1};
    } else {
        a = {0, 0, 1};
        h = ax <= ay ? Vec{1, 0, 1} : Vec{0, 0, 1};
        negative = !(ax <= ay);  // h is the primary axis: no usable bitangent
    }
    t = Unit(a - n * Dot(n, a));
    const Vec ut = t * Rsq(Dot(t, t));
    b = Unit((h - n * Dot(n, h)) - ut * Dot(h, t));
}

float4 PointTangent(Vec n, Vec s, Vec q) {
    const Vec s1 = s - n * Dot(n, s);
    const float lambda = std::sqrt(Dot(s1, s1));
    Vec t = s1 * Rcp(lambda);
    const Vec q1 = (q - n * Dot(n, q)) - t * (Dot(q, t) * lambda);
    const float mu = std::sqrt(Dot(q1, q1));
    Vec b = q1 * Rcp(mu);
    bool negative = false;
    if (lambda <= 1e-6f || mu <= 1e-6f)
        FallbackFrame(n, t, b, negative);
    const Vec c{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
    const float w = !negative && Dot(c, b) > 0.0f ? 1.0f : -1.0f;
    return {t.x, t.y, t.z, w};
}

}  // namespace

void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count) {
    if (point_count <= 0)
        return;
    TangentSums sums;
    if (!AllocateTangentSums(point_count, 4, &sums))
        return;
    for (int64_t j = 0; j < triangle_count; ++j) AddTriangle(sums, points, uv, indices + 3 * j);
    for (int32_t i = 0; i < point_count; ++i) {
        const float3 n = normals[i];
        dst[i] = PointTangent({n.x, n.y, n.z}, {sums.s[0][i], sums.s[1][i], sums.s[2][i]},
                              {sums.s[3][i], sums.s[4][i], sums.s[5][i]});
    }
    FreeTangentSums(sums);
}

}  // namespace mu::kernels::fallback
