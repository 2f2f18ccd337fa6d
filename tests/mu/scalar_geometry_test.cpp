/*
 * Checks the scalar geometry helpers: in-place uv flips, point-in-polygon and ray-triangle
 * intersection. ExpectInside and Cast push one case through every input form of a routine, so each
 * case holds a single expected answer that all forms must reproduce exactly. The polygon cases pin
 * down which boundary points count as inside, the even-odd rule on a concave shape, the vertex
 * minimum and a cap on crossings. The ray cases pin down hit counts, the nearest index, ties, and
 * what the outputs hold after a miss.
 */
#include "mu/scalar_geometry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "mu/vector_math.h"

namespace mu {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FlipUv, FlipsOneComponentInPlace) {
    float2 uv[3] = {{0.25f, 0.75f}, {1.0f, 0.0f}, {9.0f, 9.0f}};
    // Only the first two elements are flipped, and uv[2] is a sentinel that must come back
    // unchanged. The values show u becoming 1 - u: 0.25 goes to 0.75 and 1 goes to 0.
    FlipU(uv, 2);
    EXPECT_EQ(uv[0], (float2{0.75f, 0.75f}));
    EXPECT_EQ(uv[1], (float2{0.0f, 0.0f}));
    EXPECT_EQ(uv[2], (float2{9.0f, 9.0f}));
    FlipV(uv, 2);
    EXPECT_EQ(uv[0], (float2{0.75f, 0.25f}));
    EXPECT_EQ(uv[1], (float2{0.0f, 1.0f}));
    // Flipping each axis twice, in either order, must restore the original pair exactly.
    FlipV(uv, 2);
    FlipU(uv, 2);
    EXPECT_EQ(uv[0], (float2{0.25f, 0.75f}));
}

struct PolygonCase {
    float2 p;
    bool inside;
};

// Runs the three forms over one polygon: own bounds, given bounds, separate arrays.
void ExpectInside(const std::vector<float2>& polygon, const PolygonCase& c) {
    const int32_t n = static_cast<int32_t>(polygon.size());
    // The bounds start at the first vertex, so the polygon must not be empty. fmin and fmax then
    // grow them to the exact box that the two bounded forms receive.
    float2 lo = polygon[0], hi = polygon[0];
    std::vector<float> x, y;
    for (const float2& v : polygon) {
        lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y)};
        hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y)};
        x.push_back(v.x);
        y.push_back(v.y);
    }
    SCOPED_TRACE(testing::Message() << "point " << c.p.x << ", " << c.p.y);
    EXPECT_EQ(IsPointInPolygon(polygon.data(), n, c.p), c.inside);
    EXPECT_EQ(IsPointInPolygon(polygon.data(), n, lo, hi, c.p), c.inside);
    EXPECT_EQ(IsPointInPolygon(x.data(), y.data(), n, lo, hi, c.p), c.inside);
}

TEST(PointInPolygon, UnitSquareLeftLowerAndTopEdgesAreInside) {
    const std::vector<float2> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Read together, these cases put the left, lower and top edges inside and the right edge
    // outside. So the corners (0,0) and (0,1) are in and (1,1) is out.
    const PolygonCase cases[] = {
        {{0.5f, 0.5f}, true},   {{0.0f, 0.5f}, true},  {{1.0f, 0.5f}, false}, {{0.5f, 0.0f}, true},
        {{0.5f, 1.0f}, true},   {{1.0f, 1.0f}, false}, {{0.0f, 0.0f}, true},  {{1.5f, 0.5f}, false},
        {{0.5f, -0.1f}, false}, {{kNaN, 0.5f}, false}, {{0.5f, kNaN}, false}, {{0.0f, 1.0f}, true},
    };
    for (const auto& c : cases) ExpectInside(square, c);
    // Winding does not matter.
    const std::vector<float2> clockwise = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (const auto& c : cases) ExpectInside(clockwise, c);
}

TEST(PointInPolygon, ConcaveShapeUsesEvenOddCrossings) {
    // The notch between the arms spans x in (1, 2) from y = 1 upward, so (1.5, 2) is outside.
    // (0.5, 3) lies on an arm's top edge and counts as inside, like the square's top edge.
    const std::vector<float2> u_shape = {{0, 0}, {3, 0}, {3, 3}, {2, 3},
                                         {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    const PolygonCase cases[] = {
        {{1.5f, 2.0f}, false}, {{0.5f, 2.0f}, true},  {{2.5f, 2.0f}, true},
        {{1.5f, 0.5f}, true},  {{1.5f, 3.0f}, false}, {{0.5f, 3.0f}, true},
    };
    for (const auto& c : cases) ExpectInside(u_shape, c);
}

TEST(PointInPolygon, FewerThanThreeVerticesIsNeverInside) {
    const float2 line[2] = {{0, 0}, {1, 1}};
    // Every count below three, a negative one included, must report outside.
    for (int32_t n : {-1, 0, 1, 2})
        EXPECT_FALSE(IsPointInPolygon(line, n, float2{0.5f, 0.5f})) << n;
}

TEST(PointInPolygon, OnlyTheFirst64CrossingsCount) {
    // A comb of 40 teeth one unit wide, x in [2i, 2i + 1], standing on a base
    // y in [0, 1] and reaching y = 10. The line y = 5 crosses its 80 vertical
    // edges, in edge order at x = 79, 78, ..., 1 and last 0 (the closing edge),
    // so the first 64 crossings are x = 79 down to 16.
    std::vector<float2> comb = {{0, 0}, {79, 0}};
    // Each step lays down a tooth's right and left top corners and, for every tooth but the first,
    // the two base corners of the gap to its left. For i = 39 that adds (79,10), (78,10), (78,1)
    // and (77,1).
    for (int i = 39; i >= 0; --i) {
        comb.push_back({float(2 * i + 1), 10});
        comb.push_back({float(2 * i), 10});
        // Tooth 0 gets no gap corners, so its left side is the closing edge from (0,10) back to
        // (0,0).
        if (i > 0) {
            comb.push_back({float(2 * i), 1});
            comb.push_back({float(2 * i - 1), 1});
        }
    }
    const PolygonCase cases[] = {
        {{78.5f, 5.0f}, true},   // tooth 39
        {{16.5f, 5.0f}, true},   // tooth 8: its edges are crossings 63 and 64
        {{17.5f, 5.0f}, false},  // a gap
        {{14.5f, 5.0f}, false},  // tooth 7 lies beyond the 64th crossing
        {{0.5f, 5.0f}, false},   // tooth 0 likewise
        {{0.5f, 0.5f}, true},    // the base: only two crossings
    };
    for (const auto& c : cases) ExpectInside(comb, c);
}

struct RayHit {
    int32_t hits;
    int32_t index;
    float distance;
};

// Casts the ray against the triangles in all three layouts and checks they agree.
RayHit Cast(const float3& o, const float3& d, const std::vector<float3>& corners) {
    const int32_t count = static_cast<int32_t>(corners.size() / 3);
    // The index starts at -7, so after a miss it shows as untouched. The distance starts at 0, so
    // the FLT_MAX expected on a miss must have been written by the routine.
    RayHit first{0, -7, 0};
    first.hits = RayTrianglesIntersect(o, d, corners.data(), count, first.index, first.distance);

    // The points are stored reversed, and indices[i] = size - 1 - i points back at corners[i]. The
    // indexed form therefore matches the others only if it really follows the index array.
    std::vector<float3> points(corners.rbegin(), corners.rend());  // indexed, reversed storage
    std::vector<int32_t> indices;
    for (size_t i = 0; i < corners.size(); ++i)
        indices.push_back(static_cast<int32_t>(corners.size() - 1 - i));
    RayHit second{0, -7, 0};
    second.hits = RayTrianglesIntersect(o, d, points.data(), indices.data(), count, second.index,
                                        second.distance);

    // c[3k], c[3k+1] and c[3k+2] hold x, y and z of corner k across all triangles, which is the
    // nine-array layout.
    std::vector<float> c[9];
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            c[3 * k + 0].push_back(corners[3 * i + k].x);
            c[3 * k + 1].push_back(corners[3 * i + k].y);
            c[3 * k + 2].push_back(corners[3 * i + k].z);
        }
    RayHit third{0, -7, 0};
    third.hits = RayTrianglesIntersect(o, d, c[0].data(), c[1].data(), c[2].data(), c[3].data(),
                                       c[4].data(), c[5].data(), c[6].data(), c[7].data(),
                                       c[8].data(), count, third.index, third.distance);
    EXPECT_EQ(first.hits, second.hits);
    EXPECT_EQ(first.hits, third.hits);
    EXPECT_EQ(first.index, second.index);
    EXPECT_EQ(first.index, third.index);
    // Distances are compared as bit patterns, so all layouts must round identically. FLT_MAX on
    // both sides still compares equal.
    EXPECT_EQ(std::bit_cast<uint32_t>(first.distance), std::bit_cast<uint32_t>(second.distance));
    EXPECT_EQ(std::bit_cast<uint32_t>(first.distance), std::bit_cast<uint32_t>(third.distance));
    return first;
}

TEST(RayTriangles, FindsTheNearestHitAndCountsAll) {
    const std::vector<float3> unit = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const float3 o{0.25f, 0.25f, 1};
    // Distances are ray parameters in units of the direction, so a direction of length 2 halves
    // the distance to 0.5. A triangle is hit whichever way it winds, a tie keeps the lower index,
    // and a point on a shared edge counts for both triangles.
    const struct {
        const char* what;
        float3 origin, direction;
        std::vector<float3> corners;
        RayHit expected;  // index -7: left as it was
    } cases[] = {
        {"straight down", o, {0, 0, -1}, unit, {1, 0, 1.0f}},
        {"distance in direction lengths", o, {0, 0, -2}, unit, {1, 0, 0.5f}},
        {"behind the origin", o, {0, 0, 1}, unit, {0, -7, FLT_MAX}},
        {"parallel to the plane", o, {1, 0, 0}, unit, {0, -7, FLT_MAX}},
        {"beside the triangle", {2, 2, 1}, {0, 0, -1}, unit, {0, -7, FLT_MAX}},
        {"no triangles", o, {0, 0, -1}, {}, {0, -7, FLT_MAX}},
        {"nearer second triangle",
         o,
         {0, 0, -1},
         {{-1, -1, -1}, {3, -1, -1}, {-1, 3, -1}, {-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}},
         {2, 1, 1.0f}},
        {"equal distance keeps the first",
         o,
         {0, 0, -1},
         {unit[0], unit[1], unit[2], unit[0], unit[2], unit[1]},
         {2, 0, 1.0f}},
        {"shared edge hits both sides",
         {0.5f, 0.5f, 1},
         {0, 0, -1},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
         {2, 0, 1.0f}},
        // python3, float32 emulation of the stated steps: hits 2, nearest 1 at t bits 0x4011C453.
        {"general position",
         {0.3f, 0.2f, 5.0f},
         {0.1f, 0.05f, -1.3f},
         {{0, 0, 0},
          {2, 0, 0.5f},
          {0.3f, 1.5f, 0},
          {-1, -1, 2},
          {3, 0, 2.2f},
          {0, 3, 1.9f},
          {5, 5, 5},
          {6, 5, 5},
          {5, 6, 5}},
         {2, 1, std::bit_cast<float>(0x4011C453u)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RayHit hit = Cast(c.origin, c.direction, c.corners);
        EXPECT_EQ(hit.hits, c.expected.hits);
        EXPECT_EQ(hit.index, c.expected.index);
        EXPECT_EQ(std::bit_cast<uint32_t>(hit.distance),
                  std::bit_cast<uint32_t>(c.expected.distance));
    }
}

TEST(RayTriangles, NegativeCountReadsNothing) {
    // With a negative count and a null array, index keeps its 5 while distance is still set to
    // FLT_MAX.
    int32_t index = 5;
    float distance = 0;
    EXPECT_EQ(RayTrianglesIntersect(float3{0, 0, 0}, float3{0, 0, 1}, nullptr, -3, index, distance),
              0);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(distance, FLT_MAX);
}

}  // namespace
}  // namespace mu
