/*
 * Tests MeshRefiner by filling its inputs (counts, indices, points, split cap, line-face flag and
 * an optional per-corner attribute) and then running updateConnectivity, refine, triangulate and
 * buildSubmeshes in that order. A table of cases worked out by hand gives the expected contents of
 * every output array, and ExpectCase compares them and also traces each new vertex back to a point
 * and a source corner. Further tests cover reuse after clear(), per-corner cube normals, NaN
 * comparison, an attribute shorter than the indices, the order of attribute calls, the attribute
 * limit, buildSubmeshes without triangulation, and a large grid cut into many splits.
 */
#include "mu/mesh_refiner.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mesh_arrays.h"
#include "mu/vector_math.h"

namespace mu {
namespace {

using test::ToVector;
using Splits = std::vector<std::array<int32_t, 11>>;    // the fields of Split, in order
using Submeshes = std::vector<std::array<int32_t, 6>>;  // Submesh without fill_cursor

// Copies each Split into a fixed array in field order, so that EXPECT_EQ can compare whole vectors
// and print both sides. The order must match the Split field comment above RefineCases.
Splits SplitsOf(const MeshRefiner& r) {
    Splits out;
    for (const MeshRefiner::Split& s : r.splits)
        out.push_back({s.submesh_count, s.submesh_offset, s.vertex_count, s.vertex_offset,
                       s.index_count, s.index_offset, s.face_count, s.face_offset,
                       s.triangle_index_count, s.line_index_count, s.point_index_count});
    return out;
}

// Gives the six values in the order listed by the Submesh field comment above RefineCases, so the
// case literals can be compared directly.
Submeshes SubmeshesOf(const MeshRefiner& r) {
    Submeshes out;
    for (const MeshRefiner::Submesh& s : r.submeshes)
        out.push_back({s.topology, s.split_index, s.submesh_index, s.index_count, s.index_offset,
                       s.material_id});
    return out;
}

// Point i is (i, 1, 2), so the x of any new vertex equals the number of the old point it copies.
// ExpectCase relies on this to check new_to_old.
std::vector<float3> Points(size_t count) {
    std::vector<float3> points;
    for (size_t i = 0; i < count; ++i) points.push_back({float(i), 1.0f, 2.0f});
    return points;
}

// The two uv values of the cases: corners of one point that hold different values must get
// separate vertices.
const float2 A{0, 0}, B{1, 0};

// One refinement worked out by hand. uvs, when given, is a per-corner attribute.
struct RefineCase {
    std::string name;
    // How many points Points() makes; indices outside 0..point_count-1 count as unreadable.
    size_t point_count = 0;
    std::vector<int32_t> counts = {}, indices = {};
    std::vector<float2> uvs = {};
    // Copied into split_vertex_cap. Every case that leaves it at 0 ends up with a single split.
    int32_t cap = 0;
    // When false, two-corner faces are dropped entirely: they get no vertex, no count and no line
    // index, as in "line faces dropped".
    bool keep_lines = true;
    // Passed to triangulate. In "quad flipped", the fan (0, 1, 2), (0, 2, 3) becomes (0, 2, 1),
    // (0, 3, 2).
    bool flip = false;
    // One id per kept face. An empty list puts every face in material 0, and faces past the end of
    // the list also get 0.
    std::vector<int32_t> material_ids = {};
    // Second argument of buildSubmeshes. In the packed case, faces are grouped by id >> 16, and
    // the sub-mesh records the low 16 bits of the last face in the group.
    bool packed_key = false;
    // Expected:
    std::vector<int32_t> new_to_old = {}, new_counts = {}, new_indices = {};
    Splits splits = {};
    // Triangle, line and point indices in new-vertex numbers. Per split, triangles come before
    // lines, and lines before points.
    std::vector<int32_t> triangles = {}, lines = {}, point_prims = {};
    Submeshes submeshes = {};
    // Sub-mesh indices are local to their split: in the cap cases, the second split starts again
    // at 0.
    std::vector<int32_t> submesh_indices = {};
};

// Split fields: submesh count, submesh offset, vertex count, vertex offset, index count,
// index offset, face count, face offset, triangle, line and point index counts.
// Submesh fields: topology (0 points, 1 lines, 2 triangles), split, position in split,
// index count, index offset, material id.
const std::vector<RefineCase>& RefineCases() {
    // Built once on first use and kept static, so RefineCases()[i] can be referenced again later.
    // A fan of n corners gives 3 * (n - 2) triangle indices: 6 for the quad, 9 for the pentagon.
    // In "split cap 4", 3 + 3 exceeds 4, so the second split starts at vertex offset 3, index
    // offset 3 and face offset 1.
    static const std::vector<RefineCase> cases = {
        {.name = "quad",
         .point_count = 4,
         .counts = {4},
         .indices = {0, 1, 2, 3},
         .new_to_old = {0, 1, 2, 3},
         .new_counts = {4},
         .new_indices = {0, 1, 2, 3},
         .splits = {{1, 0, 4, 0, 4, 0, 1, 0, 6, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3},
         .submeshes = {{2, 0, 0, 6, 0, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3}},
        {.name = "quad flipped",
         .point_count = 4,
         .counts = {4},
         .indices = {0, 1, 2, 3},
         .flip = true,
         .new_to_old = {0, 1, 2, 3},
         .new_counts = {4},
         .new_indices = {0, 1, 2, 3},
         .splits = {{1, 0, 4, 0, 4, 0, 1, 0, 6, 0, 0}},
         .triangles = {0, 2, 1, 0, 3, 2},
         .submeshes = {{2, 0, 0, 6, 0, 0}},
         .submesh_indices = {0, 2, 1, 0, 3, 2}},
        // Shared points 1 and 2 carry A in face 0 and B in face 1: each gets a second vertex.
        {.name = "two quads with different values on the shared edge",
         .point_count = 6,
         .counts = {4, 4},
         .indices = {0, 1, 2, 3, 1, 4, 5, 2},
         .uvs = {A, A, A, A, B, B, B, B},
         .new_to_old = {0, 1, 2, 3, 1, 4, 5, 2},
         .new_counts = {4, 4},
         .new_indices = {0, 1, 2, 3, 4, 5, 6, 7},
         .splits = {{1, 0, 8, 0, 8, 0, 2, 0, 12, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7},
         .submeshes = {{2, 0, 0, 12, 0, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
        {.name = "two quads with equal values on the shared edge",
         .point_count = 6,
         .counts = {4, 4},
         .indices = {0, 1, 2, 3, 1, 4, 5, 2},
         .uvs = {A, A, A, A, A, B, B, A},
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .new_counts = {4, 4},
         .new_indices = {0, 1, 2, 3, 1, 4, 5, 2},
         .splits = {{1, 0, 6, 0, 8, 0, 2, 0, 12, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2},
         .submeshes = {{2, 0, 0, 12, 0, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2}},
        {.name = "pentagon fans from its first corner",
         .point_count = 5,
         .counts = {5},
         .indices = {4, 3, 2, 1, 0},
         .new_to_old = {4, 3, 2, 1, 0},
         .new_counts = {5},
         .new_indices = {0, 1, 2, 3, 4},
         .splits = {{1, 0, 5, 0, 5, 0, 1, 0, 9, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4},
         .submeshes = {{2, 0, 0, 9, 0, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        // Triangle, line, point, quad: triangles first, then the line, then the point.
        {.name = "mixed face sizes",
         .point_count = 6,
         .counts = {3, 2, 1, 4},
         .indices = {0, 1, 2, 2, 3, 4, 0, 2, 3, 5},
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .new_counts = {3, 2, 1, 4},
         .new_indices = {0, 1, 2, 2, 3, 4, 0, 2, 3, 5},
         .splits = {{3, 0, 6, 0, 10, 0, 4, 0, 9, 2, 1}},
         .triangles = {0, 1, 2, 0, 2, 3, 0, 3, 5},
         .lines = {2, 3},
         .point_prims = {4},
         .submeshes = {{2, 0, 0, 9, 0, 0}, {1, 0, 1, 2, 9, 0}, {0, 0, 2, 1, 11, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3, 0, 3, 5, 2, 3, 4}},
        {.name = "mixed face sizes with material ids",
         .point_count = 6,
         .counts = {3, 2, 1, 4},
         .indices = {0, 1, 2, 2, 3, 4, 0, 2, 3, 5},
         .material_ids = {4, 9, 9, 4},
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .new_counts = {3, 2, 1, 4},
         .new_indices = {0, 1, 2, 2, 3, 4, 0, 2, 3, 5},
         .splits = {{3, 0, 6, 0, 10, 0, 4, 0, 9, 2, 1}},
         .triangles = {0, 1, 2, 0, 2, 3, 0, 3, 5},
         .lines = {2, 3},
         .point_prims = {4},
         .submeshes = {{2, 0, 0, 9, 0, 4}, {1, 0, 1, 2, 9, 0}, {0, 0, 2, 1, 11, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3, 0, 3, 5, 2, 3, 4}},
        // The dropped line makes no vertex; the quad's corners are still read at 6..9.
        {.name = "line faces dropped",
         .point_count = 6,
         .counts = {3, 2, 1, 4},
         .indices = {0, 1, 2, 2, 3, 4, 0, 2, 3, 5},
         .keep_lines = false,
         .new_to_old = {0, 1, 2, 4, 3, 5},
         .new_counts = {3, 1, 4},
         .new_indices = {0, 1, 2, 3, 0, 2, 4, 5},
         .splits = {{2, 0, 6, 0, 8, 0, 3, 0, 9, 0, 1}},
         .triangles = {0, 1, 2, 0, 2, 4, 0, 4, 5},
         .point_prims = {3},
         .submeshes = {{2, 0, 0, 9, 0, 0}, {0, 0, 1, 1, 9, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 4, 0, 4, 5, 3}},
        // Only the newest vertex of a point is compared: the third corner (A) gets a
        // vertex of its own although the first vertex holds A.
        {.name = "values A B A at one point",
         .point_count = 1,
         .counts = {1, 1, 1},
         .indices = {0, 0, 0},
         .uvs = {A, B, A},
         .new_to_old = {0, 0, 0},
         .new_counts = {1, 1, 1},
         .new_indices = {0, 1, 2},
         .splits = {{1, 0, 3, 0, 3, 0, 3, 0, 0, 0, 3}},
         .point_prims = {0, 1, 2},
         .submeshes = {{0, 0, 0, 3, 0, 0}},
         .submesh_indices = {0, 1, 2}},
        {.name = "values A A B at one point",
         .point_count = 1,
         .counts = {1, 1, 1},
         .indices = {0, 0, 0},
         .uvs = {A, A, B},
         .new_to_old = {0, 0},
         .new_counts = {1, 1, 1},
         .new_indices = {0, 0, 1},
         .splits = {{1, 0, 2, 0, 3, 0, 3, 0, 0, 0, 3}},
         .point_prims = {0, 0, 1},
         .submeshes = {{0, 0, 0, 3, 0, 0}},
         .submesh_indices = {0, 0, 1}},
        // 3 + 3 > 4: the second triangle opens a split and makes its shared points again.
        {.name = "split cap 4 on two triangles sharing an edge",
         .point_count = 4,
         .counts = {3, 3},
         .indices = {0, 1, 2, 0, 2, 3},
         .cap = 4,
         .new_to_old = {0, 1, 2, 0, 2, 3},
         .new_counts = {3, 3},
         .new_indices = {0, 1, 2, 3, 4, 5},
         .splits = {{1, 0, 3, 0, 3, 0, 1, 0, 3, 0, 0}, {1, 1, 3, 3, 3, 3, 1, 1, 3, 0, 0}},
         .triangles = {0, 1, 2, 3, 4, 5},
         .submeshes = {{2, 0, 0, 3, 0, 0}, {2, 1, 0, 3, 3, 0}},
         .submesh_indices = {0, 1, 2, 0, 1, 2}},
        // Two triangles fill the cap of 6 exactly; the quad would cross it at its third
        // corner, so the whole quad moves to the next split.
        {.name = "split cap crossed in the middle of a face",
         .point_count = 10,
         .counts = {3, 3, 4},
         .indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         .cap = 6,
         .new_to_old = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         .new_counts = {3, 3, 4},
         .new_indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         .splits = {{1, 0, 6, 0, 6, 0, 2, 0, 6, 0, 0}, {1, 1, 4, 6, 4, 6, 1, 2, 6, 0, 0}},
         .triangles = {0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 8, 9},
         .submeshes = {{2, 0, 0, 6, 0, 0}, {2, 1, 0, 6, 6, 0}},
         .submesh_indices = {0, 1, 2, 3, 4, 5, 0, 1, 2, 0, 2, 3}},
        // The quad needs only 2 new vertices but counts as 4 corners: 3 + 4 > 6.
        {.name = "split cap counts corners, not new vertices",
         .point_count = 5,
         .counts = {3, 4},
         .indices = {0, 1, 2, 1, 3, 4, 2},
         .cap = 6,
         .material_ids = {8, 8},
         .new_to_old = {0, 1, 2, 1, 3, 4, 2},
         .new_counts = {3, 4},
         .new_indices = {0, 1, 2, 3, 4, 5, 6},
         .splits = {{1, 0, 3, 0, 3, 0, 1, 0, 3, 0, 0}, {1, 1, 4, 3, 4, 3, 1, 1, 6, 0, 0}},
         .triangles = {0, 1, 2, 3, 4, 5, 3, 5, 6},
         .submeshes = {{2, 0, 0, 3, 0, 8}, {2, 1, 0, 6, 3, 8}},
         .submesh_indices = {0, 1, 2, 0, 1, 2, 0, 2, 3}},
        {.name = "split cap 7 keeps a triangle and a quad together",
         .point_count = 5,
         .counts = {3, 4},
         .indices = {0, 1, 2, 1, 3, 4, 2},
         .cap = 7,
         .new_to_old = {0, 1, 2, 3, 4},
         .new_counts = {3, 4},
         .new_indices = {0, 1, 2, 1, 3, 4, 2},
         .splits = {{1, 0, 5, 0, 7, 0, 2, 0, 9, 0, 0}},
         .triangles = {0, 1, 2, 1, 3, 4, 1, 4, 2},
         .submeshes = {{2, 0, 0, 9, 0, 0}},
         .submesh_indices = {0, 1, 2, 1, 3, 4, 1, 4, 2}},
        // A first face beyond the cap is preceded by an empty split.
        {.name = "first face larger than the cap",
         .point_count = 4,
         .counts = {4},
         .indices = {0, 1, 2, 3},
         .cap = 2,
         .new_to_old = {0, 1, 2, 3},
         .new_counts = {4},
         .new_indices = {0, 1, 2, 3},
         .splits = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 4, 0, 4, 0, 1, 0, 6, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3},
         .submeshes = {{2, 1, 0, 6, 0, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3}},
        {.name = "no kept face",
         .point_count = 2,
         .counts = {2},
         .indices = {0, 1},
         .keep_lines = false,
         .splits = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        // Key 1 for both (id >> 16); the later face's low 16 bits (3) are kept.
        {.name = "packed material key",
         .point_count = 4,
         .counts = {3, 3},
         .indices = {0, 1, 2, 0, 2, 3},
         .material_ids = {65536 + 2, 65536 + 3},
         .packed_key = true,
         .new_to_old = {0, 1, 2, 3},
         .new_counts = {3, 3},
         .new_indices = {0, 1, 2, 0, 2, 3},
         .splits = {{1, 0, 4, 0, 6, 0, 2, 0, 6, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3},
         .submeshes = {{2, 0, 0, 6, 0, 3}},
         .submesh_indices = {0, 1, 2, 0, 2, 3}},
        {.name = "negative material id is material 0",
         .point_count = 4,
         .counts = {3, 3},
         .indices = {0, 1, 2, 0, 2, 3},
         .material_ids = {-5, 0},
         .new_to_old = {0, 1, 2, 3},
         .new_counts = {3, 3},
         .new_indices = {0, 1, 2, 0, 2, 3},
         .splits = {{1, 0, 4, 0, 6, 0, 2, 0, 6, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3},
         .submeshes = {{2, 0, 0, 6, 0, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3}},
        // Materials 5, 3, 5, 3: sub-meshes in order of first appearance, each filled in
        // face order.
        {.name = "materials grouped in order of first appearance",
         .point_count = 6,
         .counts = {3, 3, 3, 4},
         .indices = {0, 1, 2, 1, 2, 3, 2, 3, 4, 5, 4, 3, 2},
         .material_ids = {5, 3, 5, 3},
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .new_counts = {3, 3, 3, 4},
         .new_indices = {0, 1, 2, 1, 2, 3, 2, 3, 4, 5, 4, 3, 2},
         .splits = {{2, 0, 6, 0, 13, 0, 4, 0, 15, 0, 0}},
         .triangles = {0, 1, 2, 1, 2, 3, 2, 3, 4, 5, 4, 3, 5, 3, 2},
         .submeshes = {{2, 0, 0, 6, 0, 5}, {2, 0, 1, 9, 6, 3}},
         .submesh_indices = {0, 1, 2, 2, 3, 4, 1, 2, 3, 5, 4, 3, 5, 3, 2}},
        // Ids shorter than the kept faces: the faces beyond them count as material 0.
        {.name = "material ids shorter than the faces",
         .point_count = 4,
         .counts = {3, 3},
         .indices = {0, 1, 2, 0, 2, 3},
         .material_ids = {5},
         .new_to_old = {0, 1, 2, 3},
         .new_counts = {3, 3},
         .new_indices = {0, 1, 2, 0, 2, 3},
         .splits = {{2, 0, 4, 0, 6, 0, 2, 0, 6, 0, 0}},
         .triangles = {0, 1, 2, 0, 2, 3},
         .submeshes = {{2, 0, 0, 3, 0, 5}, {2, 0, 1, 3, 3, 0}},
         .submesh_indices = {0, 1, 2, 0, 2, 3}},
        // A face naming no point is dropped; a face past the index array ends the walk.
        {.name = "faces that cannot be read",
         .point_count = 3,
         .counts = {3, 3, 3, 3},
         .indices = {0, 9, 2, 2, 1, 0, -1, 1, 2, 0, 1},
         .new_to_old = {2, 1, 0},
         .new_counts = {3},
         .new_indices = {0, 1, 2},
         .splits = {{1, 0, 3, 0, 3, 0, 1, 0, 3, 0, 0}},
         .triangles = {0, 1, 2},
         .submeshes = {{2, 0, 0, 3, 0, 0}},
         .submesh_indices = {0, 1, 2}},
    };
    // Index 2 is the uv case with different values on the shared edge, and index 12 is "split cap
    // counts corners, not new vertices". The clear test reuses both by number, so inserting a case
    // earlier in the list shifts them.
    return cases;
}

// Holds the refiner together with the arrays its ExpandedAttribute writes, so the pointers given
// to newAttribute point into the same object as the refiner.
struct Refined {
    MeshRefiner refiner;
    AlignedVector<float2> uv_values;
    AlignedVector<int> uv_origins;
};

// Calls the four passes in pipeline order; buildSubmeshes needs triangulate first, as
// SubmeshesNeedTriangulation shows. A failed ASSERT_NE only returns from this function, so the
// test's later checks still run.
void RunCase(const RefineCase& c, const std::vector<float3>& points, Refined& out) {
    MeshRefiner& r = out.refiner;
    r.counts = c.counts;
    r.indices = c.indices;
    r.points = points;
    r.split_vertex_cap = c.cap;
    r.keep_line_faces = c.keep_lines;
    if (!c.uvs.empty()) {
        // Registers a per-corner attribute whose source holds one value per corner. For each new
        // vertex it fills uv_values with that vertex's value and uv_origins with the corner the
        // vertex came from. A nullptr result means the attribute storage is full.
        ASSERT_NE(r.newAttribute<MeshRefiner::ExpandedAttribute<float2>>(
                      c.uvs.data(), int(c.uvs.size()), &out.uv_values, &out.uv_origins),
                  nullptr);
    }
    r.updateConnectivity();
    r.refine();
    r.triangulate(c.flip);
    // An empty material list gives material 0 to every face.
    r.buildSubmeshes(c.material_ids, c.packed_key);
}

// Compares every output array with the case. Empty expectations also demand empty outputs, as in
// "no kept face".
void ExpectCase(const RefineCase& c, const Refined& out) {
    const MeshRefiner& r = out.refiner;
    EXPECT_EQ(ToVector(r.new_to_old), c.new_to_old);
    EXPECT_EQ(ToVector(r.new_counts), c.new_counts);
    EXPECT_EQ(ToVector(r.new_indices), c.new_indices);
    EXPECT_EQ(SplitsOf(r), c.splits);
    EXPECT_EQ(ToVector(r.triangle_indices), c.triangles);
    EXPECT_EQ(ToVector(r.line_indices), c.lines);
    EXPECT_EQ(ToVector(r.point_indices), c.point_prims);
    EXPECT_EQ(SubmeshesOf(r), c.submeshes);
    EXPECT_EQ(ToVector(r.submesh_indices), c.submesh_indices);
    // Must equal the length of the triangle index array, e.g. 12 for two quads.
    EXPECT_EQ(r.triangleIndexTotal(), int32_t(c.triangles.size()));

    // Every new vertex sits at its point; an attribute's value comes from the recorded corner.
    ASSERT_EQ(r.new_points.size(), c.new_to_old.size());
    for (size_t v = 0; v < c.new_to_old.size(); ++v) {
        // Relies on Points placing old point i at x = i.
        EXPECT_EQ(r.new_points[v].x, float(c.new_to_old[v])) << v;
        if (c.uvs.empty())
            continue;
        // One attribute value per new vertex.
        ASSERT_EQ(out.uv_values.size(), c.new_to_old.size());
        // The origin must be a corner of the vertex's own point and must carry the vertex's value.
        // In "two quads with different values", vertex 4 is point 1, taken from corner 4 with
        // value B.
        const int corner = out.uv_origins[v];
        EXPECT_EQ(c.indices[corner], c.new_to_old[v]) << v;
        EXPECT_TRUE(out.uv_values[v] == c.uvs[corner]) << v;
    }
}

// Each case gets a fresh Refined and fresh points; SCOPED_TRACE adds the case name to every
// failure inside.
TEST(MeshRefiner, RefinesMeshesWorkedOutByHand) {
    for (const RefineCase& c : RefineCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<float3> points = Points(c.point_count);
        Refined out;
        RunCase(c, points, out);
        ExpectCase(c, out);
    }
}

// After clear(), the same refiner and output arrays are reused, first for case 12 (no attribute)
// and then for case 2 (with one). Both must give exactly the results a fresh refiner gives;
// Points(10) covers the highest point number of both cases.
TEST(MeshRefiner, ClearedRefinerGivesTheSameResultsAgain) {
    Refined out;
    const std::vector<float3> points = Points(10);
    RunCase(RefineCases()[2], points, out);  // with an attribute
    out.refiner.clear();
    // clear() must drop the registered attributes and reset the cap, so the next case starts with
    // none and with cap 0.
    EXPECT_EQ(out.refiner.attributes().size(), 0u);
    EXPECT_EQ(out.refiner.split_vertex_cap, 0);
    EXPECT_TRUE(out.refiner.splits.empty() && out.refiner.new_points.empty() &&
                out.refiner.connectivity.faces.empty());
    // Runs case 12 (no attribute) before case 2 (which needs one), so neither cap 6 nor a
    // left-over attribute can leak from one run into the next.
    for (const size_t i : {size_t{12}, size_t{2}}) {
        const RefineCase& c = RefineCases()[i];
        SCOPED_TRACE(c.name);
        // Only the origins are emptied by the test; the refiner is cleared again after each run.
        out.uv_origins.clear();
        RunCase(c, points, out);
        ExpectCase(c, out);
        out.refiner.clear();
    }
}

// per-corner normals worked out from the faces of a cube of 6 quads over 8 points.
TEST(MeshRefiner, CubeWithPerCornerNormals) {
    std::vector<float3> points;
    // Point i takes its x, y and z from bits 0, 1 and 2 of i, e.g. point 5 is (1, 0, 1).
    for (int i = 0; i < 8; ++i)
        points.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    const std::vector<int32_t> counts(6, 4);
    // Face f lies on the side named by face_normals[f]: face 0 is points 0, 2, 3, 1, all with z =
    // 0, and so on.
    const std::vector<int32_t> indices = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4,
                                          2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    const float3 face_normals[6] = {{0, 0, -1}, {0, 0, 1},  {0, -1, 0},
                                    {0, 1, 0},  {-1, 0, 0}, {1, 0, 0}};
    std::vector<float3> normals;
    // Each face has four corners, so corner / 4 is its face.
    for (int corner = 0; corner < 24; ++corner) normals.push_back(face_normals[corner / 4]);

    for (const bool with_normals : {true, false}) {
        MeshRefiner r;
        r.counts = counts;
        r.indices = indices;
        r.points = points;
        AlignedVector<float3> values;
        AlignedVector<int> origins;
        if (with_normals)
            r.newAttribute<MeshRefiner::ExpandedAttribute<float3>>(normals.data(), 24, &values,
                                                                   &origins);
        r.updateConnectivity();
        r.refine();
        r.triangulate(false);
        r.buildSubmeshes({}, false);
        // Each cube point is shared by three faces with three different normals, so with the
        // attribute every corner needs a vertex of its own (8 * 3 = 24). Without it there is one
        // vertex per point.
        const size_t vertices = with_normals ? 24 : 8;
        EXPECT_EQ(r.new_points.size(), vertices);
        ASSERT_EQ(r.splits.size(), 1u);
        EXPECT_EQ(r.splits[0].face_count, 6);
        // 6 quads * 2 triangles * 3 indices.
        EXPECT_EQ(r.triangle_indices.size(), 36u);
        EXPECT_EQ(SubmeshesOf(r), (Submeshes{{2, 0, 0, 36, 0, 0}}));
        if (with_normals) {
            // Every corner makes a new vertex in corner order, so both arrays are 0..23.
            EXPECT_EQ(ToVector(origins), ToVector(r.new_indices));
        }
    }
}

TEST(MeshRefiner, NaNComponentsCompareEqual) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float3> points = Points(1);
    const std::vector<int32_t> counts = {1, 1, 1}, indices = {0, 0, 0};
    // A NaN matches any value; (1, 2) and (1, 3) do not match.
    const std::vector<float4> colors = {{1, 2, 0, 0}, {nan, 2, 0, 0}, {1, 3, nan, 0}};
    MeshRefiner r;
    r.counts = counts;
    r.indices = indices;
    r.points = points;
    AlignedVector<float4> values;
    AlignedVector<int> origins;
    r.newAttribute<MeshRefiner::ExpandedAttribute<float4>>(colors.data(), 3, &values, &origins);
    // Only refine is called here; no other pass is needed before it.
    r.refine();
    EXPECT_EQ(ToVector(r.new_indices), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(ToVector(origins), (std::vector<int32_t>{0, 2}));
}

// Two values for three corners. Corner 2 reads (0, 0), which differs from vertex 1's (1, 1), so it
// gets a third vertex holding zero.
TEST(MeshRefiner, AttributeShorterThanTheIndicesReadsZeroBeyondItsEnd) {
    const std::vector<float3> points = Points(1);
    const std::vector<int32_t> counts = {1, 1, 1}, indices = {0, 0, 0};
    const std::vector<float2> uvs = {{0, 0}, {1, 1}};  // one short
    MeshRefiner r;
    r.counts = counts;
    r.indices = indices;
    r.points = points;
    AlignedVector<float2> values;
    AlignedVector<int> origins;
    r.newAttribute<MeshRefiner::ExpandedAttribute<float2>>(uvs.data(), 2, &values, &origins);
    r.refine();
    EXPECT_EQ(ToVector(r.new_indices), (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_TRUE(values[2] == (float2{0, 0}));
}

// Records the calls the refiner makes; every corner differs from every vertex.
struct CallLog {
    // Shared with the attribute; it must outlive every LoggingAttribute, because their destructors
    // write to it.
    std::vector<std::string> calls;
};

// Its equals always returns false, so every corner of a point after the first makes a new vertex
// and the full call order shows in the log.
class LoggingAttribute : public MeshRefiner::IAttribute {
public:
    explicit LoggingAttribute(CallLog* log) : log_(log) {}
    ~LoggingAttribute() override { log_->calls.push_back("destroy"); }
    void prepare(int points, int indices) override {
        log_->calls.push_back("prepare " + std::to_string(points) + " " + std::to_string(indices));
    }
    bool equals(int v, int s) override {
        log_->calls.push_back("equals " + std::to_string(v) + " " + std::to_string(s));
        return false;
    }
    void push(int s) override { log_->calls.push_back("push " + std::to_string(s)); }
    void clear() override { log_->calls.push_back("clear"); }

private:
    CallLog* log_;
};

// Trace: prepare gets 2 points and 3 indices; corners 0 and 1 are the first at their points and
// are pushed without a comparison; corner 2 is compared with vertex 0 of point 0, fails, and is
// pushed. clear() calls the attribute's clear and then destroys it before "end", so the attribute
// does not live until the refiner's destructor.
TEST(MeshRefiner, CallsAttributesInListOrder) {
    const std::vector<float3> points = Points(2);
    const std::vector<int32_t> counts = {2, 1}, indices = {0, 1, 0};
    CallLog log;
    {
        MeshRefiner r;
        r.counts = counts;
        r.indices = indices;
        r.points = points;
        r.newAttribute<LoggingAttribute>(&log);
        r.refine();
        log.calls.push_back("clear refiner");
        r.clear();
        log.calls.push_back("end");
    }
    const std::vector<std::string> expected = {"prepare 2 3", "push 0",  "push 1",
                                               "equals 0 2",  "push 2",  "clear refiner",
                                               "clear",       "destroy", "end"};
    EXPECT_EQ(log.calls, expected);
}

// The 17th registration returns nullptr and leaves the 16 attributes already registered in place;
// log is declared first, so it outlives the attributes' destructors.
TEST(MeshRefiner, AttributeStorageHoldsSixteen) {
    CallLog log;
    MeshRefiner r;
    for (int i = 0; i < MeshRefiner::kMaxAttributes; ++i)
        ASSERT_NE(r.newAttribute<LoggingAttribute>(&log), nullptr) << i;
    EXPECT_EQ(r.newAttribute<LoggingAttribute>(&log), nullptr);
    EXPECT_EQ(r.attributes().size(), 16u);
}

// Without triangulate, buildSubmeshes leaves both sub-mesh outputs empty.
TEST(MeshRefiner, SubmeshesNeedTriangulation) {
    const std::vector<float3> points = Points(3);
    const std::vector<int32_t> counts = {3}, indices = {0, 1, 2};
    MeshRefiner r;
    r.counts = counts;
    r.indices = indices;
    r.points = points;
    r.refine();
    r.buildSubmeshes({}, false);
    EXPECT_TRUE(r.submeshes.empty());
    EXPECT_TRUE(r.submesh_indices.empty());
}

// A grid of quads whose uvs break along every fifth column, with four materials, cut
// into many small splits: every triangle of every sub-mesh, mapped back through its
// split, must be a triangle of the input, and each sub-mesh's material must match.
TEST(MeshRefiner, ManySplitsReproduceTheInputTriangles) {
    // 60 * 40 cells, that is 2400 quads, over 61 * 41 points.
    const int width = 60, height = 40;
    const std::vector<float3> points = test::GridPoints(width, height);
    std::vector<int32_t> counts, indices, materials;
    std::vector<float2> uvs;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::vector<int32_t> cell = test::GridCell(width, x, y);
            counts.push_back(4);
            indices.insert(indices.end(), cell.begin(), cell.end());
            // Material changes every 7 columns and every 3 rows, across 4 values, so many splits
            // mix several materials.
            materials.push_back((x / 7 + y / 3) % 4);
            // u is x / 5, so a point on column 5 gets u = 0 from cell 4 and u = 1 from cell 5.
            // Such points need a second vertex.
            for (const int32_t p : cell) uvs.push_back({float(x / 5), points[p].y});
        }
    // With cap 5, one quad (4 corners) fits in a split but two (8) do not, so every quad gets a
    // split of its own. Cap 0 is never checked against vertex counts.
    for (const int32_t cap : {0, 5, 37, 1000}) {
        SCOPED_TRACE(cap);
        MeshRefiner r;
        r.counts = counts;
        r.indices = indices;
        r.points = points;
        r.split_vertex_cap = cap;
        AlignedVector<float2> values;
        AlignedVector<int> origins;
        r.newAttribute<MeshRefiner::ExpandedAttribute<float2>>(uvs.data(), int(uvs.size()), &values,
                                                               &origins);
        r.updateConnectivity();
        r.refine();
        r.triangulate(false);
        r.buildSubmeshes(materials, false);

        int32_t index_total = 0;
        for (const MeshRefiner::Split& split : r.splits) {
            if (cap > 0) {
                ASSERT_LE(split.vertex_count, cap);
            }
            for (int32_t s = 0; s < split.submesh_count; ++s) {
                const MeshRefiner::Submesh& sub = r.submeshes[split.submesh_offset + s];
                for (int32_t i = 0; i < sub.index_count; i += 3) {
                    int32_t corners[3];
                    for (int k = 0; k < 3; ++k) {
                        // Sub-mesh indices count from the split's first vertex and must stay
                        // inside it.
                        const int32_t local = r.submesh_indices[sub.index_offset + i + k];
                        ASSERT_GE(local, 0);
                        ASSERT_LT(local, split.vertex_count);
                        const int32_t v = split.vertex_offset + local;
                        corners[k] = r.new_to_old[v];
                        // The vertex carries the uv of a corner of its point.
                        ASSERT_EQ(indices[origins[v]], corners[k]);
                        ASSERT_TRUE(values[v] == uvs[origins[v]]);
                    }
                    // Fan triangles of cell (x, y) are (c0, c1, c2) and (c0, c2, c3).
                    const int32_t x = corners[0] % (width + 1), y = corners[0] / (width + 1);
                    const std::vector<int32_t> cell = test::GridCell(width, x, y);
                    ASSERT_TRUE(corners[1] == cell[1] || corners[1] == cell[2]);
                    // The second fan triangle of a cell uses c2 and c3, and the first uses c1 and
                    // c2.
                    ASSERT_EQ(corners[2], corners[1] == cell[1] ? cell[2] : cell[3]);
                    ASSERT_EQ(sub.material_id, materials[y * width + x]);
                }
                index_total += sub.index_count;
            }
        }
        // Every cell appears exactly once across all sub-meshes: 2400 cells * 6 indices = 14400.
        EXPECT_EQ(index_total, width * height * 6);
        // Vertices: one per point and uv column band within each split; at least the points.
        EXPECT_GE(r.new_points.size(), points.size());
    }
}

}  // namespace
}  // namespace mu
