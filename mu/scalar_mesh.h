// One-triangle-at-a-time normal and tangent generation, for indexed triangles,
// per-corner positions, separate coordinate arrays and (normals only) polygons.
//
// Triangle j has corners k = 0, 1, 2 and receives into point indices[3j + k].
// Counts are signed and must be 0 or more; every index must be below the point
// count. Arithmetic is IEEE single precision without fused multiply-add, with
// correctly rounded square roots and divisions; unit(v) = v * (1 / sqrt(dot(v, v))).
// Nothing is validated.
#pragma once

#include <cstdint>

#include "mu/types.h"

namespace mu::scalar {

// Selects the layouts with one position (and texture coordinate) per triangle
// corner, three consecutive elements per triangle.
struct PerCorner {};

// Area-weighted smooth normals of a polygon mesh: face f has counts[f] >= 3
// vertices indices[offsets[f]] .. indices[offsets[f] + counts[f] - 1]; its normal
// comes from its first three vertices and is added to every vertex. The sums are
// normalised with mu::NormalizeVectors (reciprocal estimate and one Newton
// step). A point no face touches gets NaN. Returns true.
bool ComputeNormals(float3* dst, const float3* points, const int32_t* counts,
                    const int32_t* offsets, const int32_t* indices, int32_t face_count,
                    int32_t point_count);

// Area-weighted smooth normals of indexed triangles: each triangle's
// (p1 - p0) x (p2 - p0) is added to its three points in corner order, then each
// sum is made unit length. A point no triangle touches, or whose sum cancels,
// gets NaN components.
void ComputeNormals(float3* dst, const float3* points, const int32_t* indices,
                    int32_t triangle_count, int32_t point_count);

// The same with corner k of triangle j at corners[3j + k].
void ComputeNormals(PerCorner, float3* dst, const float3* corners, const int32_t* indices,
                    int32_t triangle_count, int32_t point_count);

// The same with corner k of triangle j at (xk[j], yk[j], zk[j]).
void ComputeNormals(float3* dst, const float* x0, const float* y0, const float* z0, const float* x1,
                    const float* y1, const float* z1, const float* x2, const float* y2,
                    const float* z2, const int32_t* indices, int32_t triangle_count,
                    int32_t point_count);

// Angle- and uv-area-weighted tangents with handedness: per triangle
// ComputeTriangleTangents, summed per point in corner order, then
// OrthonormalizeTangent against normals[i] (one normal per point). w is exactly
// +1 or -1. Points with zero, NaN or too short sums get their fallback frame.
// Allocates two point-count scratch arrays; if that fails, dst is not written.
void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count);

// The same with per-corner positions corners[3j + k] and coordinates corner_uv[3j + k].
void ComputeTangents(PerCorner, float4* dst, const float3* corners, const float2* corner_uv,
                     const float3* normals, const int32_t* indices, int32_t triangle_count,
                     int32_t point_count);

// The same with corner k of triangle j at (xk[j], yk[j], zk[j]), (uk[j], vk[j]).
void ComputeTangents(float4* dst, const float* x0, const float* y0, const float* z0,
                     const float* x1, const float* y1, const float* z1, const float* x2,
                     const float* y2, const float* z2, const float* u0, const float* v0,
                     const float* u1, const float* v1, const float* u2, const float* v2,
                     const float3* normals, const int32_t* indices, int32_t triangle_count,
                     int32_t point_count);

// The angle at o between a - o and b - o, from the cosine clamped to [0, 1]
// (NaN counts as 0), so it lies in [0, pi/2]: an obtuse corner, or one with an
// edge of zero length, weighs pi/2.
float CornerAngle(const float3& a, const float3& b, const float3& o);

// The contributions of one triangle (corners p0, p1, p2 with texture coordinates
// uv0, uv1, uv2) to the tangent and bitangent sums of its three corners:
// tangent[k] = angle_k * |D| * unit(direction of growing u), bitangent[k] the
// same for v, D the uv determinant. |D| <= 1e-8 gives zero contributions.
void ComputeTriangleTangents(const float3& p0, const float3& p1, const float3& p2,
                             const float2& uv0, const float2& uv1, const float2& uv2,
                             float3 tangent[3], float3 bitangent[3]);

// Gram-Schmidt of the tangent sum s and bitangent sum q against the unit normal
// n. When either orthogonalised length is not above 1e-6 (NaN included) a
// frame built from n alone is used. s and q are overwritten with the unit
// tangent and bitangent; returns (tangent, w), w = +1 when (n x t) . b > 0,
// else -1.
float4 OrthonormalizeTangent(float3& s, float3& q, const float3& n);

}  // namespace mu::scalar
