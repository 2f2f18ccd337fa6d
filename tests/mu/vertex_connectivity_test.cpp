/*
 * Checks that VertexConnectivity files every corner of a face list under the point it names, using
 * four parallel tables: per-point corner counts, their running offsets, and for each filed corner
 * its face and its position in the index array. It also checks the weld map, which groups points
 * of equal position under the lowest such index and, in a welded build, files corners under that
 * representative. Further tests cover CheckMeshTopology's fault codes and the IsBoundaryVertex and
 * IsBoundaryEdge queries, both of which read the tables from a prior build. Each query gets the
 * same indices, counts or uniform size, and points that the build used, or deliberately mismatched
 * ones.
 */
#include "mu/vertex_connectivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mesh_arrays.h"
#include "mu/mesh_topology.h"

namespace mu {
namespace {

using test::ToVector;

// Places point i at x = i, so no two points share a position and a welded build would merge
// nothing.
std::vector<float3> Points(size_t count) {
    std::vector<float3> points;
    for (size_t i = 0; i < count; ++i) points.push_back({float(i), 0.0f, 0.0f});
    return points;
}

// Adjacency tables worked out by hand: for each point in turn, its corners in face order.
struct AdjacencyCase {
    std::string name;
    size_t point_count;
    std::vector<int32_t> counts;  // empty: uniform faces of `uniform` corners
    // Corners per face, read only when `counts` is empty.
    int32_t uniform;
    std::vector<int32_t> indices;
    // Expected tables: face_counts[p] corners filed under point p, face_offsets its exclusive
    // running sum, and faces and corner_positions one entry per filed corner, grouped by point.
    std::vector<int32_t> face_counts, face_offsets, faces, corner_positions;
};

const std::vector<AdjacencyCase>& AdjacencyCases() {
    // In "mixed face sizes" the faces start at positions 0, 3, 5 and 6, so point 0 sits at
    // positions 0 and 6, giving faces {0, 3}. Point 2 sits at 2, 3 and 7, giving faces {0, 1, 3}.
    // Point 6 gets count 0 with offset 10, equal to the previous offset. Faces that run past the
    // indices are skipped whole: "counts past the indices" files only positions 0 to 2.
    static const std::vector<AdjacencyCase> cases = {
        {"quad", 4, {4}, 0, {0, 1, 2, 3}, {1, 1, 1, 1}, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 1, 2, 3}},
        // Points 1 and 2 are shared: listed under face 0 (positions 1, 2), then face 1 (4, 7).
        {"two quads sharing an edge",
         6,
         {4, 4},
         0,
         {0, 1, 2, 3, 1, 4, 5, 2},
         {1, 2, 2, 1, 1, 1},
         {0, 1, 3, 5, 6, 7},
         {0, 0, 1, 0, 1, 0, 1, 1},
         {0, 1, 4, 2, 7, 3, 5, 6}},
        {"pentagon",
         5,
         {5},
         0,
         {4, 3, 2, 1, 0},
         {1, 1, 1, 1, 1},
         {0, 1, 2, 3, 4},
         {0, 0, 0, 0, 0},
         {4, 3, 2, 1, 0}},
        // Triangle, line, point, quad; point 6 is used by no face.
        {"mixed face sizes",
         7,
         {3, 2, 1, 4},
         0,
         {0, 1, 2, 2, 3, 4, 0, 2, 3, 5},
         {2, 1, 3, 2, 1, 1, 0},
         {0, 2, 3, 6, 8, 9, 10},
         {0, 3, 0, 0, 1, 3, 1, 3, 2, 3},
         {0, 6, 1, 2, 3, 7, 4, 8, 5, 9}},
        // A face using point 0 twice lists it twice.
        {"point used twice by one face",
         3,
         {4},
         0,
         {0, 1, 0, 2},
         {2, 1, 1},
         {0, 2, 3},
         {0, 0, 0, 0},
         {0, 2, 1, 3}},
        // 7 indices, n = 3: two faces; the seventh index is not filed.
        {"uniform triangles with a trailing index",
         4,
         {},
         3,
         {0, 1, 2, 2, 1, 3, 0},
         {1, 2, 2, 1},
         {0, 1, 3, 5},
         {0, 0, 1, 0, 1, 1},
         {0, 1, 4, 2, 3, 5}},
        {"uniform n of 0 files nothing", 2, {}, 0, {0, 1}, {0, 0}, {0, 0}, {}, {}},
        // Faces past the index array end the walk; corners naming no point are not filed.
        {"counts past the indices",
         3,
         {3, 3},
         0,
         {0, 1, 2, 0},
         {1, 1, 1},
         {0, 1, 2},
         {0, 0, 0},
         {0, 1, 2}},
        {"negative count ends the walk",
         3,
         {2, -1, 1},
         0,
         {0, 1, 2},
         {1, 1, 0},
         {0, 1, 2},
         {0, 0},
         {0, 1}},
        {"indices naming no point", 2, {3}, 0, {0, 7, -1}, {1, 0}, {0, 1}, {0}, {0}},
    };
    return cases;
}

TEST(VertexConnectivity, BuildsAdjacencyTables) {
    for (const AdjacencyCase& c : AdjacencyCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<float3> points = Points(c.point_count);
        VertexConnectivity vc;
        // An empty counts list picks the uniform-size overload of build.
        if (c.counts.empty())
            vc.build(c.indices, c.uniform, points, false);
        else
            vc.build(c.indices, c.counts, points, false);
        EXPECT_EQ(ToVector(vc.face_counts), c.face_counts);
        EXPECT_EQ(ToVector(vc.face_offsets), c.face_offsets);
        EXPECT_EQ(ToVector(vc.faces), c.faces);
        EXPECT_EQ(ToVector(vc.corner_positions), c.corner_positions);
    }
}

// The second build touches only points 3 to 5. Zero counts for points 0 to 2 show the earlier
// quads are dropped, and the tables stay sized by the six points rather than by the indices.
TEST(VertexConnectivity, RebuildReplacesEarlierTables) {
    const std::vector<float3> points = Points(6);
    VertexConnectivity vc;
    vc.build(std::vector<int32_t>{0, 1, 2, 3, 1, 4, 5, 2}, std::vector<int32_t>{4, 4}, points,
             false);
    // The triangle is 5, 4, 3, so point 3 is at position 2 and point 5 at position 0, giving {2,
    // 1, 0}.
    vc.build(std::vector<int32_t>{5, 4, 3}, std::vector<int32_t>{3}, points, false);
    EXPECT_EQ(ToVector(vc.face_counts), (std::vector<int32_t>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(ToVector(vc.faces), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(ToVector(vc.corner_positions), (std::vector<int32_t>{2, 1, 0}));
}

// Points 0, 2 and 3 share position a. Only a representative gets a nonzero weld count.
// weld_offsets is the running sum of weld_counts, and weld_members lists each group in ascending
// index order, here {0, 2, 3} and then {1}.
TEST(VertexConnectivity, WeldMapGroupsEqualPositions) {
    const float3 a{1.0f, 2.0f, 3.0f}, b{1.0f, 2.0f, 4.0f};
    VertexConnectivity vc;
    vc.buildWeldMap(std::vector<float3>{a, b, a, a});
    EXPECT_EQ(ToVector(vc.weld_map), (std::vector<int32_t>{0, 1, 0, 0}));
    EXPECT_EQ(ToVector(vc.weld_counts), (std::vector<int32_t>{3, 1, 0, 0}));
    EXPECT_EQ(ToVector(vc.weld_offsets), (std::vector<int32_t>{0, 3, 4, 4}));
    EXPECT_EQ(ToVector(vc.weld_members), (std::vector<int32_t>{0, 2, 3, 1}));
}

TEST(VertexConnectivity, WeldComparesAsFloats) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // -0 equals +0; a NaN equals nothing, not even an identical NaN.
    const std::vector<float3> points = {
        {0.0f, 1.0f, 0.0f}, {nan, 0.0f, 0.0f}, {-0.0f, 1.0f, -0.0f}, {nan, 0.0f, 0.0f}, {5, 5, 5}};
    VertexConnectivity vc;
    vc.buildWeldMap(points);
    // Points 1 and 3 are both NaN in x yet each maps to itself, while point 2 (all -0) maps to
    // point 0.
    EXPECT_EQ(ToVector(vc.weld_map), (std::vector<int32_t>{0, 1, 0, 3, 4}));

    vc.buildWeldMap(std::vector<float3>{{7, 7, 7}});
    EXPECT_EQ(ToVector(vc.weld_map), std::vector<int32_t>{0});
    // An empty point list leaves an empty map, not a stale one.
    vc.buildWeldMap({});
    EXPECT_TRUE(vc.weld_map.empty());
}

// 90000 grid points followed by their mirror image: copy 2n-1-i equals point i. Every group
// therefore has exactly two members, the representative first. ASSERT stops at the first mismatch
// instead of reporting thousands.
TEST(VertexConnectivity, WeldMapOfAGridWithEveryPointTwice) {
    // Points 0..n-1 of a 300 x 300 grid, then the same positions in reverse order.
    const std::vector<float3> grid = test::GridPoints(299, 299);
    const int32_t n = int32_t(grid.size());
    std::vector<float3> points = grid;
    points.insert(points.end(), grid.rbegin(), grid.rend());
    VertexConnectivity vc;
    vc.buildWeldMap(points);
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(vc.weld_map[i], i);
        ASSERT_EQ(vc.weld_map[2 * n - 1 - i], i);
        ASSERT_EQ(vc.weld_counts[i], 2);
        ASSERT_EQ(vc.weld_members[vc.weld_offsets[i] + 1], 2 * n - 1 - i);
    }
}

// Points 0, 2 and 3 weld to 0. Corners at positions 0, 2, 3 and 5 are filed under point 0 (faces
// 0, 0, 1, 1), and positions 1 and 4 under point 1. Points 2 and 3 get no entries of their own.
TEST(VertexConnectivity, WeldedBuildFilesCornersUnderRepresentatives) {
    const float3 a{1, 1, 1}, b{2, 2, 2};
    const std::vector<float3> points = {a, b, a, a};
    VertexConnectivity vc;
    vc.build(std::vector<int32_t>{0, 1, 2, 3, 1, 0}, std::vector<int32_t>{3, 3}, points, true);
    EXPECT_EQ(ToVector(vc.face_counts), (std::vector<int32_t>{4, 2, 0, 0}));
    EXPECT_EQ(ToVector(vc.face_offsets), (std::vector<int32_t>{0, 4, 6, 6}));
    EXPECT_EQ(ToVector(vc.faces), (std::vector<int32_t>{0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(ToVector(vc.corner_positions), (std::vector<int32_t>{0, 2, 3, 5, 1, 4}));

    // An unwelded build keeps the weld arrays as they were.
    vc.build(std::vector<int32_t>{0, 1, 2}, 3, points, false);
    EXPECT_EQ(ToVector(vc.weld_map), (std::vector<int32_t>{0, 1, 0, 0}));
    EXPECT_EQ(ToVector(vc.face_counts), (std::vector<int32_t>{1, 1, 1, 0}));
}

// Points 0 and 1 coincide, so the welded build fills the weld arrays too. clear must then empty
// all eight arrays while keeping the faces capacity, so a later build can reuse the storage.
TEST(VertexConnectivity, ClearEmptiesAllArraysAndKeepsStorage) {
    const std::vector<float3> points = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    VertexConnectivity vc;
    vc.build(std::vector<int32_t>{0, 1, 2}, 3, points, true);
    const size_t capacity = vc.faces.capacity();
    vc.clear();
    for (const AlignedVector<int32_t>* array :
         {&vc.face_counts, &vc.face_offsets, &vc.faces, &vc.corner_positions, &vc.weld_map,
          &vc.weld_counts, &vc.weld_offsets, &vc.weld_members})
        EXPECT_EQ(array->size(), 0u);
    EXPECT_EQ(vc.faces.capacity(), capacity);
}

// Counts must each be positive; {-3, 6} fails even though it sums to the index count. Their sum
// must equal the index count, and every index must lie in [0, point_count). Material ids may be
// absent or one per face, with any value, including -2. A point count above kMaxMeshElements is
// refused even with no faces.
TEST(MeshTopology, CheckFindsEachFault) {
    struct Case {
        std::string name;
        std::vector<int32_t> counts, indices, material_ids;
        size_t point_count;
        TopologyError expected;
    };
    const std::vector<Case> cases = {
        {"valid mixed faces", {3, 2, 1}, {0, 1, 2, 2, 3, 3}, {}, 4, TopologyError::None},
        {"valid with material ids", {3, 1}, {0, 1, 2, 0}, {7, -2}, 3, TopologyError::None},
        {"no faces at all", {}, {}, {}, 0, TopologyError::None},
        {"zero count", {3, 0}, {0, 1, 2}, {}, 3, TopologyError::FaceWithoutCorners},
        {"negative count", {-3, 6}, {0, 1, 2}, {}, 3, TopologyError::FaceWithoutCorners},
        {"counts past indices", {3, 3}, {0, 1, 2, 0, 1}, {}, 3, TopologyError::CountsPastIndices},
        {"indices past counts", {3}, {0, 1, 2, 0}, {}, 3, TopologyError::IndicesPastCounts},
        {"index equal to point count", {3}, {0, 1, 3}, {}, 3, TopologyError::IndexOutOfRange},
        {"negative index", {3}, {0, -1, 2}, {}, 3, TopologyError::IndexOutOfRange},
        {"material ids short", {3, 3}, {0, 1, 2, 0, 1, 2}, {1}, 3, TopologyError::MaterialIdCount},
        {"material ids long", {3}, {0, 1, 2}, {1, 2}, 3, TopologyError::MaterialIdCount},
        {"too many points", {}, {}, {}, kMaxMeshElements + 1, TopologyError::TooManyElements},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckMeshTopology(c.counts, c.indices, c.point_count, c.material_ids),
                  c.expected);
    }
    EXPECT_STREQ(TopologyErrorText(TopologyError::IndexOutOfRange), "index out of range");
    EXPECT_STREQ(TopologyErrorText(TopologyError::None), "");
}

// A 2 x 2 grid of unit quads; point 4 (1, 1) is the centre, the others lie on the border.
struct QuadGrid {
    std::vector<float3> points = test::GridPoints(2, 2);
    std::vector<int32_t> counts = {4, 4, 4, 4};
    std::vector<int32_t> indices;
    std::vector<int32_t> face_starts = {0, 4, 8, 12};
    VertexConnectivity vc;
    QuadGrid() {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int32_t i : test::GridCell(2, x, y)) indices.push_back(i);
        // Runs after the loop has filled indices; the tables are built from them.
        vc.build(indices, counts, points, false);
    }
};

// A point's corner angles are summed over its filed corners, and only a full turn reads as
// interior. Point 9 has no filed corners, so its sum is zero and it reads as a boundary.
TEST(BoundaryVertex, CountedFacesSumTheirCornerAngles) {
    QuadGrid grid;
    // Centre: four right angles, 2 pi; edge midpoint: two, pi; corner: one, pi / 2.
    for (int32_t p = 0; p < 9; ++p)
        EXPECT_EQ(
            IsBoundaryVertex(grid.indices, grid.counts, grid.face_starts, grid.points, grid.vc, p),
            p != 4)
            << p;
    // Outside the connectivity: no entries.
    EXPECT_TRUE(
        IsBoundaryVertex(grid.indices, grid.counts, grid.face_starts, grid.points, grid.vc, 9));
}

TEST(BoundaryVertex, FanOfFourRightAnglesIsClosed) {
    // Centre 0 with four triangles of right-angled corners around it.
    const std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    const std::vector<int32_t> indices = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    VertexConnectivity vc;
    vc.build(indices, 3, points, false);
    // Four right angles at point 0 make a full turn. Point 1 is a corner of only two triangles.
    EXPECT_FALSE(IsBoundaryVertex(indices, 3, points, vc, 0));
    EXPECT_TRUE(IsBoundaryVertex(indices, 3, points, vc, 1));
    // Without the last triangle the centre has three quarters of a turn.
    const std::vector<int32_t> open(indices.begin(), indices.begin() + 9);
    vc.build(open, 3, points, false);
    EXPECT_TRUE(IsBoundaryVertex(open, 3, points, vc, 0));
    // Reading the same indices as two-corner faces, unlike the three-corner build, still gives a
    // boundary at point 0.
    EXPECT_TRUE(IsBoundaryVertex(open, 2, points, vc, 0));
}

TEST(BoundaryVertex, ObtuseCornersCountAsRightAngles) {
    // A regular hexagon around point 0 as two quads with 180-degree corners at 0: with
    // the cosine clamped at 0 both count as 90 degrees, so the closed point reads as open.
    const float s = 0.8660254f;
    const std::vector<float3> points = {{0, 0, 0},  {1, 0, 0},      {0.5f, s, 0}, {-0.5f, s, 0},
                                        {-1, 0, 0}, {-0.5f, -s, 0}, {0.5f, -s, 0}};
    const std::vector<int32_t> indices = {0, 1, 2, 3, 4, 0, 4, 5, 6, 1};
    const std::vector<int32_t> counts = {5, 5}, starts = {0, 5};
    VertexConnectivity vc;
    vc.build(indices, counts, points, false);
    EXPECT_TRUE(IsBoundaryVertex(indices, counts, starts, points, vc, 0));
}

// An edge is a boundary when exactly one face uses it, in either direction. A pair that no face
// joins, such as the diagonal 0-4, is not a boundary.
TEST(BoundaryEdge, SharedEdgesAreInterior) {
    QuadGrid grid;
    struct Case {
        int32_t a, b;
        bool boundary;
    };
    // Point numbers: row y = 0 is 0 1 2, y = 1 is 3 4 5, y = 2 is 6 7 8.
    const Case cases[] = {{0, 1, true},  {1, 0, true}, {1, 4, false},
                          {4, 3, false}, {5, 8, true}, {0, 4, false /* a diagonal is no edge */}};
    for (const Case& c : cases)
        EXPECT_EQ(IsBoundaryEdge(grid.indices, grid.counts, grid.face_starts, grid.vc, c.a, c.b),
                  c.boundary)
            << c.a << "-" << c.b;

    // Two triangles share the edge 0-2, so only that edge is interior; 0-1 and 3-2 each belong to
    // one triangle.
    const std::vector<int32_t> triangles = {0, 1, 2, 0, 2, 3};
    VertexConnectivity vc;
    vc.build(triangles, 3, test::GridPoints(1, 1), false);
    EXPECT_FALSE(IsBoundaryEdge(triangles, 3, vc, 2, 0));
    EXPECT_TRUE(IsBoundaryEdge(triangles, 3, vc, 0, 1));
    EXPECT_TRUE(IsBoundaryEdge(triangles, 3, vc, 3, 2));
}

// face 1 would need indices 4 to 7, but only 6 remain. Face 2 has counts but no start, and face 3
// has neither, so each is skipped rather than read out of range.
TEST(BoundaryTests, ReadNothingOutsideMismatchedArrays) {
    QuadGrid grid;
    // face_starts and counts shorter than the connectivity's faces, indices cut short.
    const std::vector<int32_t> starts = {0, 4}, counts = {4, 4, 4};
    const std::vector<int32_t> indices(grid.indices.begin(), grid.indices.begin() + 6);
    // Only face 0 can be read: one right angle at point 4, edge 1-4 seen once from each end.
    EXPECT_TRUE(IsBoundaryVertex(indices, counts, starts, grid.points, grid.vc, 4));
    EXPECT_TRUE(IsBoundaryEdge(indices, counts, starts, grid.vc, 1, 4));
    // A negative point reads as a boundary vertex but never as part of a boundary edge.
    EXPECT_TRUE(IsBoundaryVertex(indices, 4, grid.points, grid.vc, -1));
    EXPECT_FALSE(IsBoundaryEdge(indices, 4, grid.vc, -1, 4));
}

}  // namespace
}  // namespace mu
