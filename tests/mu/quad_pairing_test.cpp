#include "mu/quad_pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh_arrays.h"

namespace mu {
namespace {

using test::ToVector;

// Unit square (0,0) (1,0) (1,1) (0,1), points 0..3, and further points for the cases.
const std::vector<float3> kPoints = {
    {0, 0, 0},  {1, 0, 0},  {1, 1, 0},  {0, 1, 0},  // 0-3: unit square
    {1, 2, 0},                                      // 4: above point 2
    {10, 0, 0}, {11, 0, 0}, {10, 1, 0},             // 5-7: a triangle far away
    {3, 3, 3},                                      // 8: same place as 9
    {3, 3, 3},
};

struct PairCase {
    std::string name;
    std::vector<int32_t> indices;
    bool search_to_end;
    float max_deviation;
    std::vector<int32_t> out_indices, out_counts;
};

// Expected quads worked out by hand: the points ordered by their angle about the
// square's centre seen from +z, starting with the smallest index at 0 degrees, so
// that (0, 1, 2, 3) comes out as 3 (-90), 0 (0), 1 (90), 2 (180).
const std::vector<PairCase>& PairCases() {
    static const std::vector<PairCase> cases = {
        {"square", {0, 1, 2, 0, 2, 3}, false, 10.0f, {3, 0, 1, 2}, {4}},
        {"square, partner found from the second triangle",
         {5, 6, 7, 0, 2, 3, 0, 1, 2},
         false,
         10.0f,
         {5, 6, 7, 3, 0, 1, 2},
         {3, 4}},
        {"score 0 is not below a deviation of 0",
         {0, 1, 2, 0, 2, 3},
         false,
         0.0f,
         {0, 1, 2, 0, 2, 3},
         {3, 3}},
        {"opposite normals", {0, 1, 2, 0, 3, 2}, false, 10.0f, {0, 1, 2, 0, 3, 2}, {3, 3}},
        {"two apart without search to end",
         {0, 1, 2, 5, 6, 7, 0, 2, 3},
         false,
         10.0f,
         {0, 1, 2, 5, 6, 7, 0, 2, 3},
         {3, 3, 3}},
        {"two apart with search to end",
         {0, 1, 2, 5, 6, 7, 0, 2, 3},
         true,
         10.0f,
         {3, 0, 1, 2, 5, 6, 7},
         {4, 3}},
        // Triangle 2 (3, 2, 4) fits triangle 1 as a 45-degree rhombus, but triangle 1
        // already went into the square with triangle 0.
        {"partner already emitted",
         {0, 1, 2, 0, 2, 3, 3, 2, 4},
         false,
         50.0f,
         {3, 0, 1, 2, 3, 2, 4},
         {4, 3}},
        // The rhombus alone pairs at 50 degrees (deviation 45) but not at 40.
        {"rhombus within 50 degrees", {0, 2, 3, 3, 2, 4}, false, 50.0f, {3, 0, 2, 4}, {4}},
        {"rhombus beyond 40 degrees", {0, 2, 3, 3, 2, 4}, false, 40.0f, {0, 2, 3, 3, 2, 4}, {3, 3}},
        {"trailing indices ignored", {0, 1, 2, 0, 2, 3, 1, 2}, false, 10.0f, {3, 0, 1, 2}, {4}},
        {"no triangles", {0, 1}, false, 10.0f, {}, {}},
        // Triangle (0, 8, 9) has no area; the next names a point outside the array.
        {"unpairable triangles emitted alone",
         {0, 8, 9, 0, 9, 1, 0, 1, 99, 0, 1, 2},
         true,
         90.0f,
         {0, 8, 9, 0, 9, 1, 0, 1, 99, 0, 1, 2},
         {3, 3, 3, 3}},
    };
    return cases;
}

TEST(PairTrianglesIntoQuads, PairsWorkedOutByHand) {
    for (const PairCase& c : PairCases()) {
        SCOPED_TRACE(c.name);
        AlignedVector<int32_t> out_indices, out_counts;
        PairTrianglesIntoQuads(kPoints, c.indices, c.search_to_end, c.max_deviation, out_indices,
                               out_counts);
        EXPECT_EQ(ToVector(out_indices), c.out_indices);
        EXPECT_EQ(ToVector(out_counts), c.out_counts);
    }
}

TEST(PairTrianglesIntoQuads, AppendsToWhatTheOutputsHold) {
    AlignedVector<int32_t> out_indices, out_counts;
    out_indices.push_back(42);
    out_counts.push_back(1);
    PairTrianglesIntoQuads(kPoints, std::vector<int32_t>{0, 1, 2, 0, 2, 3}, false, 10.0f,
                           out_indices, out_counts);
    EXPECT_EQ(ToVector(out_indices), (std::vector<int32_t>{42, 3, 0, 1, 2}));
    EXPECT_EQ(ToVector(out_counts), (std::vector<int32_t>{1, 4}));
}

// Every cell of a triangulated grid comes back as one quad, also when the search runs
// in several blocks of 8192 triangles (here 2 x 150 x 80 = 24000 triangles).
TEST(PairTrianglesIntoQuads, TriangulatedGridPairsEveryQuad) {
    const int width = 150, height = 80;
    const std::vector<float3> points = test::GridPoints(width, height);
    std::vector<int32_t> triangles, expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::vector<int32_t> c = test::GridCell(width, x, y);
            triangles.insert(triangles.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
            expected.insert(expected.end(), {c[3], c[0], c[1], c[2]});
        }
    for (const bool search_to_end : {false, true}) {
        if (search_to_end)
            triangles.resize(2 * 6 * width);  // two rows: the quadratic search stays small
        SCOPED_TRACE(search_to_end);
        AlignedVector<int32_t> out_indices, out_counts;
        PairTrianglesIntoQuads(points, triangles, search_to_end, 1.0f, out_indices, out_counts);
        const size_t quads = triangles.size() / 6;
        EXPECT_EQ(ToVector(out_counts), std::vector<int32_t>(quads, 4));
        EXPECT_EQ(ToVector(out_indices),
                  std::vector<int32_t>(expected.begin(), expected.begin() + 4 * quads));
    }
}

}  // namespace
}  // namespace mu
