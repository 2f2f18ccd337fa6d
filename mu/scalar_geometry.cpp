/*
 * Implements the texture-coordinate flips, an even-odd point-in-polygon test and a nearest
 * ray-triangle search. Each public overload differs only in how it fetches a vertex or corner: it
 * wraps that fetch in a small lambda and passes it to one shared template, PointInBoundedPolygon
 * or NearestHit, so the test itself exists once. The bounds-free polygon overload first computes
 * the bounding box with scalar::FindMinMax and then forwards to the bounded overload. No state
 * persists between calls.
 */
#include "mu/scalar_geometry.h"

#include <cfloat>
#include <cmath>

#include "mu/scalar.h"
#include "mu/vector_math.h"

namespace mu {
namespace {

// Crossings go into a fixed stack array, and the edge loop stops once 64 are stored, so any later
// edges are ignored.
constexpr int kMaxCrossings = 64;

// Insertion sort by less-than: safe with NaN crossings, where std::sort's
// ordering requirement would not hold, and cheap for at most 64 values.
void SortAscending(float* values, int count) {
    for (int i = 1; i < count; ++i) {
        const float v = values[i];
        int j = i;
        // A comparison with NaN is false, so a NaN stops the shift for the value being placed, and
        // the sort still ends after at most count*(count-1)/2 moves.
        for (; j > 0 && v < values[j - 1]; --j) values[j] = values[j - 1];
        values[j] = v;
    }
}

// vertex(k) returns vertex k as a float2.
template <class Vertex>
bool PointInBoundedPolygon(Vertex vertex, int32_t n, float2 lo, float2 hi, float2 p) {
    // The negated >= tests send a NaN coordinate of p (or a NaN bound) to the outside branch. For
    // example, p.x = NaN makes !(p.x >= lo.x) true.
    if (!(p.x >= lo.x) || p.x > hi.x || !(p.y >= lo.y) || p.y > hi.y)
        return false;
    // With the usual [low, high) rule, no edge would count a point lying exactly on the highest
    // line, so the top edge would test outside; (low, high] is used there instead.
    const bool top = p.y == hi.y;

    float crossings[kMaxCrossings];
    int count = 0;
    for (int32_t k = 0; k < n && count < kMaxCrossings; ++k) {
        const float2 a = vertex(k);
        // The last vertex pairs with vertex 0, which closes the polygon.
        const float2 b = vertex(k + 1 == n ? 0 : k + 1);
        if (!(a.y < b.y) && !(b.y < a.y))
            continue;  // horizontal, or a NaN y
        const float2 low = a.y < b.y ? a : b;
        const float2 high = a.y < b.y ? b : a;
        // Half-open at the upper end, except on the top line, where the lower end is open.
        const bool crosses = top ? (low.y < p.y && p.y <= high.y) : (low.y <= p.y && p.y < high.y);
        if (crosses)
            crossings[count++] = low.x + ((high.x - low.x) * (p.y - low.y)) / (high.y - low.y);
    }

    SortAscending(crossings, count);
    // Sorted crossings pair into spans [c0, c1), [c2, c3) and so on. For crossings 1 and 3, p.x =
    // 1 is inside and p.x = 3 is outside. When the count is odd, the last crossing has no partner.
    for (int j = 0; j + 1 < count; j += 2)
        if (crossings[j] <= p.x && p.x < crossings[j + 1])
            return true;
    return false;
}

// corner(i, k) returns corner k of triangle i.
template <class Corner>
int32_t NearestHit(const float3& o, const float3& d, Corner corner, int32_t count, int32_t& index,
                   float& distance) {
    // Set before the loop, so it holds FLT_MAX when nothing is hit; index is written only on a
    // hit.
    distance = FLT_MAX;
    int32_t hits = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float3 p0 = corner(i, 0);
        const float3 e1 = corner(i, 1) - p0;
        const float3 e2 = corner(i, 2) - p0;
        const float3 h = cross(d, e2);
        const float det = dot(h, e1);
        // The negated test also skips a NaN determinant.
        if (!(std::fabs(det) >= 1e-10f))
            continue;  // parallel to the plane, or NaN
        const float inv = 1.0f / det;
        const float3 s = o - p0;
        const float u = dot(s, h) * inv;
        // The 1e-4 slack on the barycentric coordinates lets a ray along a shared edge hit both
        // neighbouring triangles.
        if (!(u >= -1e-4f && u <= 1.0001f))
            continue;
        const float3 q = cross(s, e1);
        const float v = dot(q, d) * inv;
        if (!(v >= -1e-4f && u + v <= 1.0001f))
            continue;
        const float t = dot(q, e2) * inv;
        // Rejects hits behind the origin, and a NaN t.
        if (!(t >= 0.0f))
            continue;
        ++hits;
        // The strict comparison keeps the lower triangle number when distances are equal.
        if (t < distance) {
            distance = t;
            index = i;
        }
    }
    // Counts every accepted triangle, not only the nearest one.
    return hits;
}

}  // namespace

void FlipU(float2* uv, size_t n) {
    for (size_t i = 0; i < n; ++i) uv[i].x = 1.0f - uv[i].x;
}

void FlipV(float2* uv, size_t n) {
    for (size_t i = 0; i < n; ++i) uv[i].y = 1.0f - uv[i].y;
}

bool IsPointInPolygon(const float2* polygon, int32_t n, float2 p) {
    // Fewer than three vertices cannot enclose an area, so the bounds are not computed.
    if (n < 3)
        return false;
    float2 lo, hi;
    scalar::FindMinMax(polygon, size_t(n), lo, hi);
    return IsPointInPolygon(polygon, n, lo, hi, p);
}

bool IsPointInPolygon(const float2* polygon, int32_t n, float2 bounds_min, float2 bounds_max,
                      float2 p) {
    return PointInBoundedPolygon([polygon](int32_t k) { return polygon[k]; }, n, bounds_min,
                                 bounds_max, p);
}

bool IsPointInPolygon(const float* x, const float* y, int32_t n, float2 bounds_min,
                      float2 bounds_max, float2 p) {
    return PointInBoundedPolygon(
        [x, y](int32_t k) {
            return float2{x[k], y[k]};
        },
        n, bounds_min, bounds_max, p);
}

int32_t RayTrianglesIntersect(const float3& origin, const float3& direction, const float3* corners,
                              int32_t count, int32_t& index, float& distance) {
    // The multiply is done in size_t, so 3*i cannot overflow int32_t for large counts.
    return NearestHit(
        origin, direction, [corners](int32_t i, int k) { return corners[3 * size_t(i) + k]; },
        count, index, distance);
}

int32_t RayTrianglesIntersect(const float3& origin, const float3& direction, const float3* points,
                              const int32_t* indices, int32_t count, int32_t& index,
                              float& distance) {
    return NearestHit(
        origin, direction,
        [points, indices](int32_t i, int k) { return points[indices[3 * size_t(i) + k]]; }, count,
        index, distance);
}

int32_t RayTrianglesIntersect(const float3& origin, const float3& direction, const float* x0,
                              const float* y0, const float* z0, const float* x1, const float* y1,
                              const float* z1, const float* x2, const float* y2, const float* z2,
                              int32_t count, int32_t& index, float& distance) {
    // The pointer tables let the lambda choose corner k by index instead of branching.
    const float* x[3] = {x0, x1, x2};
    const float* y[3] = {y0, y1, y2};
    const float* z[3] = {z0, z1, z2};
    return NearestHit(
        origin, direction,
        [&x, &y, &z](int32_t i, int k) {
            return float3{x[k][i], y[k][i], z[k][i]};
        },
        count, index, distance);
}

}  // namespace mu
