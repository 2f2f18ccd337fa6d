#include "mu/polygon_normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh_arrays.h"

namespace mu {
namespace {

// mu::NormalizeVectors refines a reciprocal square-root estimate: a few ulps off.
constexpr float kTolerance = 2e-6f;

void ExpectNormal(float3 actual, float3 expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

void ExpectNormals(const AlignedVector<float3>& actual, const std::vector<float3>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ExpectNormal(actual[i], expected[i], "element " + std::to_string(i));
}

bool IsNaN(float3 v) {
    return std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z);
}

// Unit cube: point i sits at (i & 1, (i >> 1) & 1, (i >> 2) & 1); faces wind
// counter-clockwise seen from outside, in the order -z, +z, -y, +y, -x, +x.
struct Cube {
    std::vector<float3> points;
    std::vector<int32_t> counts = {4, 4, 4, 4, 4, 4};
    std::vector<int32_t> indices = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4,
                                    2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    std::vector<float3> face_normals = {{0, 0, -1}, {0, 0, 1},  {0, -1, 0},
                                        {0, 1, 0},  {-1, 0, 0}, {1, 0, 0}};
    Cube() {
        for (int i = 0; i < 8; ++i)
            points.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    }
};

TEST(PolygonNormals, QuadUsesItsFirstThreeCorners) {
    // The fourth corner is lifted out of the plane; only corners 0, 1, 2 count.
    const std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 5}};
    AlignedVector<float3> normals;
    ComputePolygonNormals(normals, points, std::vector<int32_t>{4},
                          std::vector<int32_t>{0, 1, 2, 3}, false);
    ExpectNormals(normals, std::vector<float3>(4, {0, 0, 1}));
    ComputePolygonNormals(normals, points, std::vector<int32_t>{4},
                          std::vector<int32_t>{0, 1, 2, 3}, true);
    ExpectNormals(normals, std::vector<float3>(4, {0, 0, -1}));
}

TEST(PolygonNormals, LineBetweenTrianglesAddsNothingAndMovesTheOffset) {
    // Triangle in z = 0, a line, a triangle in y = 0 facing -y; point 6 is unused.
    const std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0},
                                        {6, 0, 0}, {5, 0, 1}, {9, 9, 9}};
    AlignedVector<float3> normals;
    ComputePolygonNormals(normals, points, std::vector<int32_t>{3, 2, 3},
                          std::vector<int32_t>{0, 1, 2, 2, 3, 3, 4, 5}, false);
    ASSERT_EQ(normals.size(), 7u);
    for (int p = 0; p < 3; ++p) ExpectNormal(normals[p], {0, 0, 1}, "first triangle");
    for (int p = 3; p < 6; ++p) ExpectNormal(normals[p], {0, -1, 0}, "second triangle");
    EXPECT_TRUE(IsNaN(normals[6]));
}

TEST(PolygonNormals, FacesWeighByArea) {
    // Point 0 is shared by a triangle of normal (0, 0, 1) and one of (0, -4, 0):
    // (0, -4, 1) / sqrt(17).
    const std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 2}};
    AlignedVector<float3> normals;
    ComputePolygonNormals(normals, points, std::vector<int32_t>{3, 3},
                          std::vector<int32_t>{0, 1, 2, 0, 3, 4}, false);
    ExpectNormal(normals[0], {0, -0.97014250f, 0.24253563f}, "shared point");
}

TEST(PolygonNormals, BrokenTopologyIsNotReadPast) {
    // The second face needs more corners than there are; the third names no point.
    const std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    AlignedVector<float3> normals;
    ComputePolygonNormals(normals, points, std::vector<int32_t>{3, 3, 3},
                          std::vector<int32_t>{0, 1, 2, 0, 1}, false);
    ExpectNormals(normals, std::vector<float3>(3, {0, 0, 1}));
    ComputePolygonNormals(normals, points, std::vector<int32_t>{3, 3},
                          std::vector<int32_t>{2, 1, 0, 0, 1, 3}, false);
    ExpectNormals(normals, std::vector<float3>(3, {0, 0, -1}));

    ComputeCornerNormals(normals, points, std::vector<int32_t>{3, 3},
                         std::vector<int32_t>{0, 1, 2, 0, 1, 3}, 60.0f, false);
    ASSERT_EQ(normals.size(), 6u);
    ExpectNormal(normals[0], {0, 0, 1}, "readable face");
    EXPECT_TRUE(IsNaN(normals[3]));
}

TEST(CornerNormals, CubeKeepsOrSmoothsItsEdgesByAngle) {
    const Cube cube;
    for (const float angle : {30.0f, 100.0f}) {
        AlignedVector<float3> normals;
        ComputeCornerNormals(normals, cube.points, cube.counts, cube.indices, angle, false);
        ASSERT_EQ(normals.size(), 24u);
        for (size_t corner = 0; corner < 24; ++corner) {
            const float3 p = cube.points[cube.indices[corner]];
            // Within 100 degrees, the three faces around a point: (+-1, +-1, +-1) / sqrt(3).
            const float s = 0.57735027f;
            const float3 expected =
                angle < 90.0f ? cube.face_normals[corner / 4]
                              : float3{(2 * p.x - 1) * s, (2 * p.y - 1) * s, (2 * p.z - 1) * s};
            ExpectNormal(normals[corner], expected,
                         "angle " + std::to_string(angle) + " corner " + std::to_string(corner));
        }
    }
}

TEST(CornerNormals, AngleZeroStillMergesNearlyFlatFolds) {
    // Triangle A (0, 1, 2) faces +z; triangle B (1, 0, 3) shares edge 0-1 and is
    // folded by theta about it, normal (0, sin theta, cos theta). The threshold at 0
    // degrees is 1 - 0.001: cos 2 = 0.99939 merges, cos 3 = 0.99863 does not.
    struct Case {
        float fold_degrees;
        float3 at_point0;  // corner 0 of A
    };
    // Merged: (0, sin 1, cos 1), the bisector of the two normals.
    const Case cases[] = {{2.0f, {0, 0.017452406f, 0.99984770f}}, {3.0f, {0, 0, 1}}};
    for (const Case& c : cases) {
        const float theta = c.fold_degrees * 0.017453292f;
        const std::vector<float3> points = {
            {0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -std::cos(theta), std::sin(theta)}};
        AlignedVector<float3> normals;
        ComputeCornerNormals(normals, points, std::vector<int32_t>{3, 3},
                             std::vector<int32_t>{0, 1, 2, 1, 0, 3}, 0.0f, false);
        ASSERT_EQ(normals.size(), 6u);
        ExpectNormal(normals[0], c.at_point0, "fold " + std::to_string(c.fold_degrees));
        ExpectNormal(normals[2], {0, 0, 1}, "point 2 belongs to A only");
    }
}

TEST(CornerNormals, FlipAndShortFaces) {
    // A quad, then a line and a point: their corners get no normal (NaN).
    const std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    AlignedVector<float3> normals;
    ComputeCornerNormals(normals, points, std::vector<int32_t>{4, 2, 1},
                         std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2}, 45.0f, true);
    ASSERT_EQ(normals.size(), 7u);
    for (int corner = 0; corner < 4; ++corner)
        ExpectNormal(normals[corner], {0, 0, -1}, "quad corner");
    for (int corner = 4; corner < 7; ++corner) EXPECT_TRUE(IsNaN(normals[corner])) << corner;
}

}  // namespace
}  // namespace mu
