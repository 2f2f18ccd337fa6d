/*
 * Builds smooth per-point normals and tangent frames. Each triangle or face adds a contribution
 * into a per-point sum, and the sums are then normalised. For normals, the sums are kept in dst
 * itself, which is zero-filled first, and they are normalised with Unit or, for polygons, with
 * mu::NormalizeVectors. For tangents, SumAndOrthonormalize allocates two scratch sum arrays and
 * fills them through ComputeTriangleTangents. It then turns each point's pair of sums into a frame
 * with OrthonormalizeTangent, which uses FallbackFrame when a sum is unusable. The overloads
 * differ only in the lambda that fetches corner positions and texture coordinates.
 */
#include "mu/scalar_mesh.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "mu/kernels/transform.h"
#include "mu/polygon_normals.h"
#include "mu/vector_math.h"

namespace mu::scalar {
namespace {

// v * (1 / sqrt(dot(v, v))), one factor for the three components.
float3 Unit(const float3& v) {
    // One reciprocal followed by three multiplies. A zero vector gives 1/0 = inf and 0*inf = NaN.
    return v * (1.0f / std::sqrt(dot(v, v)));
}

void ZeroFill(float3* dst, int32_t point_count) {
    // Required because the callers accumulate into dst with +=.
    for (int32_t i = 0; i < point_count; ++i) dst[i] = {0.0f, 0.0f, 0.0f};
}

// position(j, k) returns corner k of triangle j.
template <class Position>
void SumAndNormalize(float3* dst, Position position, const int32_t* indices, int32_t triangle_count,
                     int32_t point_count) {
    ZeroFill(dst, point_count);
    for (int32_t j = 0; j < triangle_count; ++j) {
        const float3 p0 = position(j, 0);
        // The unnormalised cross product has a length of twice the triangle's area, which is what
        // makes the sums area-weighted.
        const float3 n = cross(position(j, 1) - p0, position(j, 2) - p0);
        const int32_t* corner = indices + 3 * size_t(j);
        // A triangle that repeats an index adds n to that point more than once.
        dst[corner[0]] += n;
        dst[corner[1]] += n;
        dst[corner[2]] += n;
    }
    for (int32_t i = 0; i < point_count; ++i) dst[i] = Unit(dst[i]);
}

// mu::NormalizeVectors writes whole blocks with aligned 16-byte stores, while
// these routines take any float-aligned array: the (at most three) vectors before
// the first 16-byte boundary go through the kernel's one-at-a-time path first.
void NormalizeAnyAlignment(float3* dst, int32_t point_count) {
    // Also prevents a negative count from being converted to a huge size_t.
    if (point_count <= 0)
        return;
    size_t lead = 0;
    while (lead < size_t(point_count) && reinterpret_cast<uintptr_t>(dst + lead) % 16 != 0) ++lead;
    mu::NormalizeVectors(dst, lead);
    mu::NormalizeVectors(dst + lead, size_t(point_count) - lead);
}

// The frame for a normal whose sums give no usable tangent: t from the axis of
// n's smallest component, b from the smaller of the two others (the earlier axis
// on ties), each made orthogonal to n (and b to t).
void FallbackFrame(const float3& n, float3& t, float3& b) {
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    constexpr float3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
    float3 primary, secondary;
    // Takes the axis of n's smallest component as least parallel to n. For n = (0,0,1): ax = ay =
    // 0, so primary is X, secondary is Y, and t = X, b = Y.
    if (ax <= ay && ax <= az) {
        primary = kX;
        secondary = ay <= az ? kY : kZ;
    } else if (ay <= ax && ay <= az) {
        primary = kY;
        secondary = ax <= az ? kX : kZ;
    } else {
        primary = kZ;
        secondary = ax <= ay ? kX : kY;
    }
    t = Unit(primary - n * dot(n, primary));
    // b has both its n and its t components removed before it is made unit length.
    b = Unit((secondary - n * dot(n, secondary)) - Unit(t) * dot(t, secondary));
}

// corner(j, k, p, uv) fetches corner k of triangle j.
template <class Corner>
void SumAndOrthonormalize(float4* dst, Corner corner, const float3* normals, const int32_t* indices,
                          int32_t triangle_count, int32_t point_count) {
    if (point_count <= 0)
        return;
    // The () value-initialises the sums to zero. With nothrow, a failed allocation gives null
    // instead of throwing.
    const std::unique_ptr<float3[]> s(new (std::nothrow) float3[size_t(point_count)]());
    const std::unique_ptr<float3[]> q(new (std::nothrow) float3[size_t(point_count)]());
    if (!s || !q)
        return;

    for (int32_t j = 0; j < triangle_count; ++j) {
        float3 p[3];
        float2 uv[3];
        for (int k = 0; k < 3; ++k) corner(j, k, p[k], uv[k]);
        float3 t[3], b[3];
        ComputeTriangleTangents(p[0], p[1], p[2], uv[0], uv[1], uv[2], t, b);
        const int32_t* index = indices + 3 * size_t(j);
        for (int k = 0; k < 3; ++k) {
            // Sums are always indexed through indices, even in the PerCorner layout where
            // positions come from corners.
            s[index[k]] += t[k];
            q[index[k]] += b[k];
        }
    }
    for (int32_t i = 0; i < point_count; ++i) {
        // Copies are made because OrthonormalizeTangent overwrites its s and q arguments.
        float3 si = s[i], qi = q[i];
        dst[i] = OrthonormalizeTangent(si, qi, normals[i]);
    }
}

}  // namespace

bool ComputeNormals(float3* dst, const float3* points, const int32_t* counts,
                    const int32_t* offsets, const int32_t* indices, int32_t face_count,
                    int32_t point_count) {
    ZeroFill(dst, point_count);
    for (int32_t f = 0; f < face_count; ++f) {
        const int32_t* face = indices + offsets[f];
        // The face normal is added unchanged to each of the face's counts[f] vertices.
        const float3 n = PolygonFaceNormal(points, face, false);
        for (int32_t k = 0; k < counts[f]; ++k) dst[face[k]] += n;
    }
    NormalizeAnyAlignment(dst, point_count);
    // No path reports failure.
    return true;
}

void ComputeNormals(float3* dst, const float3* points, const int32_t* indices,
                    int32_t triangle_count, int32_t point_count) {
    SumAndNormalize(
        dst, [=](int32_t j, int k) { return points[indices[3 * size_t(j) + k]]; }, indices,
        triangle_count, point_count);
}

void ComputeNormals(PerCorner, float3* dst, const float3* corners, const int32_t* indices,
                    int32_t triangle_count, int32_t point_count) {
    SumAndNormalize(
        dst, [=](int32_t j, int k) { return corners[3 * size_t(j) + k]; }, indices, triangle_count,
        point_count);
}

void ComputeNormals(float3* dst, const float* x0, const float* y0, const float* z0, const float* x1,
                    const float* y1, const float* z1, const float* x2, const float* y2,
                    const float* z2, const int32_t* indices, int32_t triangle_count,
                    int32_t point_count) {
    // Pointer tables let the lambda pick corner k by index.
    const float* x[3] = {x0, x1, x2};
    const float* y[3] = {y0, y1, y2};
    const float* z[3] = {z0, z1, z2};
    SumAndNormalize(
        dst,
        [&](int32_t j, int k) {
            return float3{x[k][j], y[k][j], z[k][j]};
        },
        indices, triangle_count, point_count);
}

void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count) {
    SumAndOrthonormalize(
        dst,
        [=](int32_t j, int k, float3& p, float2& c) {
            const int32_t i = indices[3 * size_t(j) + k];
            p = points[i];
            c = uv[i];
        },
        normals, indices, triangle_count, point_count);
}

void ComputeTangents(PerCorner, float4* dst, const float3* corners, const float2* corner_uv,
                     const float3* normals, const int32_t* indices, int32_t triangle_count,
                     int32_t point_count) {
    SumAndOrthonormalize(
        dst,
        [=](int32_t j, int k, float3& p, float2& c) {
            p = corners[3 * size_t(j) + k];
            c = corner_uv[3 * size_t(j) + k];
        },
        normals, indices, triangle_count, point_count);
}

void ComputeTangents(float4* dst, const float* x0, const float* y0, const float* z0,
                     const float* x1, const float* y1, const float* z1, const float* x2,
                     const float* y2, const float* z2, const float* u0, const float* v0,
                     const float* u1, const float* v1, const float* u2, const float* v2,
                     const float3* normals, const int32_t* indices, int32_t triangle_count,
                     int32_t point_count) {
    const float* x[3] = {x0, x1, x2};
    const float* y[3] = {y0, y1, y2};
    const float* z[3] = {z0, z1, z2};
    const float* u[3] = {u0, u1, u2};
    const float* v[3] = {v0, v1, v2};
    SumAndOrthonormalize(
        dst,
        [&](int32_t j, int k, float3& p, float2& c) {
            p = {x[k][j], y[k][j], z[k][j]};
            c = {u[k][j], v[k][j]};
        },
        normals, indices, triangle_count, point_count);
}

float CornerAngle(const float3& a, const float3& b, const float3& o) {
    float c = dot(Unit(a - o), Unit(b - o));
    // A NaN fails c > 0 and becomes 0, giving acos(0) = pi/2.
    c = c > 0.0f ? c : 0.0f;  // a NaN cosine counts as 0
    // Caps rounding above 1, which would make acos return NaN.
    c = c < 1.0f ? c : 1.0f;
    return std::acos(c);
}

void ComputeTriangleTangents(const float3& p0, const float3& p1, const float3& p2,
                             const float2& uv0, const float2& uv1, const float2& uv2,
                             float3 tangent[3], float3 bitangent[3]) {
    const float du1 = uv1.x - uv0.x, dv1 = uv1.y - uv0.y;
    const float du2 = uv2.x - uv0.x, dv2 = uv2.y - uv0.y;
    // D is the signed area factor of the uv triangle. For uv (0,0), (1,0), (0,1): du1 = 1, dv2 =
    // 1, dv1 = du2 = 0, so D = 1.
    const float d = dv2 * du1 - dv1 * du2;
    float3 tt{0, 0, 0}, bt{0, 0, 0};
    // A NaN D fails this test and leaves the contributions zero.
    if (std::fabs(d) > 1e-8f) {
        const float r = 1.0f / d;
        const float3 e1 = p1 - p0, e2 = p2 - p0;
        // g = (dv2*e1 - dv1*e2)/D points where u grows, and h the same for v. With the uv example
        // above, g = e1 and h = e2.
        const float3 g = e1 * (dv2 * r) - e2 * (dv1 * r);
        const float3 h = e2 * (du1 * r) - e1 * (du2 * r);
        // Scaling by |D| gives triangles with a larger uv area more weight.
        tt = Unit(g) * std::fabs(d);
        bt = Unit(h) * std::fabs(d);
    }
    // Element k is the angle at corner k: p0 between p2 and p1, then p1, then p2.
    const float angle[3] = {CornerAngle(p2, p1, p0), CornerAngle(p0, p2, p1),
                            CornerAngle(p1, p0, p2)};
    for (int k = 0; k < 3; ++k) {
        tangent[k] = tt * angle[k];
        bitangent[k] = bt * angle[k];
    }
}

float4 OrthonormalizeTangent(float3& s, float3& q, const float3& n) {
    const float3 s1 = s - n * dot(n, s);
    const float lambda = std::sqrt(dot(s1, s1));
    // When lambda is 0 this gives inf and NaN components; the check below replaces them.
    float3 t = s1 * (1.0f / lambda);
    // The last term scales by lambda, the length of s1 before normalising.
    const float3 q1 = (q - n * dot(n, q)) - t * (dot(t, q) * lambda);
    const float mu = std::sqrt(dot(q1, q1));
    float3 b = q1 * (1.0f / mu);
    // The negated comparison also catches a NaN length.
    if (!(lambda > 1e-6f && mu > 1e-6f))
        FallbackFrame(n, t, b);
    // For n = (0,0,1) and t = (1,0,0), n x t = (0,1,0); with b = (0,1,0) the dot product is 1, so
    // w = +1.
    const float w = dot(cross(n, t), b) > 0.0f ? 1.0f : -1.0f;
    s = t;
    q = b;
    return {t.x, t.y, t.z, w};
}

}  // namespace mu::scalar
