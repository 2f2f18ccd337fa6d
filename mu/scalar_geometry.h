// Texture-coordinate flips, the 2-D point-in-polygon test and the nearest ray
// hit over a list of triangles. Plain scalar code with no kernel counterpart.
//
// Arrays need no alignment; counts are signed and a count of 0 or less reads
// nothing. Arithmetic is IEEE single precision without fused multiply-add.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mu/types.h"

namespace mu {

// u = 1 - u (the x of each element) in place; v unchanged.
void FlipU(float2* uv, size_t n);

// v = 1 - v (the y of each element) in place; u unchanged.
void FlipV(float2* uv, size_t n);

// Even-odd test of point p against the polygon of n vertices (closed by the
// edge from the last vertex to the first). The polygon's bounds are found first;
// n < 3 gives false. Points on a left or lower edge are inside, on a right edge
// outside, and on the polygon's highest horizontal line inside. Only the first
// 64 crossings of the horizontal line through p, in edge order, are counted.
bool IsPointInPolygon(const float2* polygon, int32_t n, float2 p);

// The same with the caller's bounds: a point outside the closed box
// [bounds_min, bounds_max] (or with a NaN coordinate) is outside.
bool IsPointInPolygon(const float2* polygon, int32_t n, float2 bounds_min, float2 bounds_max,
                      float2 p);

// The same with vertex k at (x[k], y[k]).
bool IsPointInPolygon(const float* x, const float* y, int32_t n, float2 bounds_min,
                      float2 bounds_max, float2 p);

// Casts the ray origin + t * direction (t >= 0, in units of the direction's
// length) against count triangles and returns the number hit. distance is set to
// 3.4028235e38 and then to the nearest hit's t; index to that triangle's number
// (the lower number on equal distances) and left unchanged when nothing is hit.
// Triangles nearly parallel to the ray (|det| < 1e-10) never hit; the
// barycentric tolerance of 1e-4 lets a ray along a shared edge hit both sides.
// Corners of triangle i: corners[3i], corners[3i+1], corners[3i+2].
int32_t RayTrianglesIntersect(const float3& origin, const float3& direction, const float3* corners,
                              int32_t count, int32_t& index, float& distance);

// Corners of triangle i: points[indices[3i]], points[indices[3i+1]], points[indices[3i+2]].
int32_t RayTrianglesIntersect(const float3& origin, const float3& direction, const float3* points,
                              const int32_t* indices, int32_t count, int32_t& index,
                              float& distance);

// Corner k of triangle i: (xk[i], yk[i], zk[i]).
int32_t RayTrianglesIntersect(const float3& origin, const float3& direction, const float* x0,
                              const float* y0, const float* z0, const float* x1, const float* y1,
                              const float* z1, const float* x2, const float* y2, const float* z2,
                              int32_t count, int32_t& index, float& distance);

}  // namespace mu
