#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mesh_refine_fixture.h"
#include "ms/mesh.h"

namespace ms {
namespace {

using namespace test;

// ---- Reindexing: vertex splitting, triangulation, sub-meshes and splits ----

struct ReindexCase {
    std::string name;
    size_t point_count = 0;
    std::vector<int32_t> counts = {}, indices = {};
    std::vector<float2> uvs = {};  // per corner when given
    std::vector<int32_t> material_ids = {};
    uint32_t flags = 0, mesh_flags = 0;
    int32_t split_limit = -1;
    // Expected, worked out by hand from the walk over the corners:
    std::vector<int32_t> new_to_old = {}, refined_indices = {};
    Submeshes submeshes = {};
    Splits splits = {};
    std::vector<float2> refined_uvs = {};
};

const std::vector<ReindexCase>& reindexCases() {
    static const std::vector<ReindexCase> cases = {
        {.name = "quad",
         .point_count = 4,
         .counts = {4},
         .indices = {0, 1, 2, 3},
         .new_to_old = {0, 1, 2, 3},
         .refined_indices = {0, 1, 2, 0, 2, 3},
         .submeshes = {{6, 0, 2, 0}},
         .splits = {{0, 4, 0, 1}}},
        {.name = "quad with reversed winding",
         .point_count = 4,
         .counts = {4},
         .indices = {0, 1, 2, 3},
         .flags = Flag::reverse_winding,
         .new_to_old = {0, 1, 2, 3},
         .refined_indices = {0, 2, 1, 0, 3, 2},
         .submeshes = {{6, 0, 2, 0}},
         .splits = {{0, 4, 0, 1}}},
        // Points 1 and 2 carry A in the first quad and B in the second: each gets a second vertex.
        {.name = "two quads whose shared edge differs",
         .point_count = 6,
         .counts = {4, 4},
         .indices = {0, 1, 2, 3, 1, 4, 5, 2},
         .uvs = {A, A, A, A, B, B, B, B},
         .new_to_old = {0, 1, 2, 3, 1, 4, 5, 2},
         .refined_indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7},
         .submeshes = {{12, 0, 2, 0}},
         .splits = {{0, 8, 0, 1}},
         .refined_uvs = {A, A, A, A, B, B, B, B}},
        {.name = "two quads whose shared edge agrees",
         .point_count = 6,
         .counts = {4, 4},
         .indices = {0, 1, 2, 3, 1, 4, 5, 2},
         .uvs = {A, A, A, A, A, B, B, A},
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .refined_indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2},
         .submeshes = {{12, 0, 2, 0}},
         .splits = {{0, 6, 0, 1}},
         .refined_uvs = {A, A, A, A, B, B}},
        {.name = "pentagon fans from its first corner",
         .point_count = 5,
         .counts = {5},
         .indices = {0, 1, 2, 3, 4},
         .new_to_old = {0, 1, 2, 3, 4},
         .refined_indices = {0, 1, 2, 0, 2, 3, 0, 3, 4},
         .submeshes = {{9, 0, 2, 0}},
         .splits = {{0, 5, 0, 1}}},
        // Triangles (the triangle and the fanned quad), then the line, then the point.
        {.name = "mixed face sizes",
         .point_count = 7,
         .counts = {3, 4, 2, 1},
         .indices = {0, 1, 2, 1, 3, 4, 2, 4, 5, 6},
         .new_to_old = {0, 1, 2, 3, 4, 5, 6},
         .refined_indices = {0, 1, 2, 1, 3, 4, 1, 4, 2, 4, 5, 6},
         .submeshes = {{9, 0, 2, 0}, {2, 9, 1, 0}, {1, 11, 0, 0}},
         .splits = {{0, 7, 0, 3}}},
        // Material 5 appears first: its two triangles, then material 3's.
        {.name = "sub-meshes by material",
         .point_count = 5,
         .counts = {3, 3, 3},
         .indices = {0, 1, 2, 0, 2, 3, 0, 3, 4},
         .material_ids = {5, 3, 5},
         .new_to_old = {0, 1, 2, 3, 4},
         .refined_indices = {0, 1, 2, 0, 3, 4, 0, 2, 3},
         .submeshes = {{6, 0, 2, 5}, {3, 6, 2, 3}},
         .splits = {{0, 5, 0, 2}}},
        // Key 1 in the high halves; the later face's low half (3) names the material.
        {.name = "packed material keys",
         .point_count = 4,
         .counts = {3, 3},
         .indices = {0, 1, 2, 0, 2, 3},
         .material_ids = {(1 << 16) + 2, (1 << 16) + 3},
         .mesh_flags = Mesh::MaterialIdHalves,
         .new_to_old = {0, 1, 2, 3},
         .refined_indices = {0, 1, 2, 0, 2, 3},
         .submeshes = {{6, 0, 2, 3}},
         .splits = {{0, 4, 0, 1}}},
        {.name = "negative material id counts as 0",
         .point_count = 4,
         .counts = {3, 3},
         .indices = {0, 1, 2, 0, 2, 3},
         .material_ids = {-4, 0},
         .new_to_old = {0, 1, 2, 3},
         .refined_indices = {0, 1, 2, 0, 2, 3},
         .submeshes = {{6, 0, 2, 0}},
         .splits = {{0, 4, 0, 1}}},
        // The quad would take the split from 3 to 7 vertices: it starts a second split,
        // where points 1 and 2 get vertices again and indices count from the split's start.
        {.name = "split limit crossed in the middle of a face",
         .point_count = 5,
         .counts = {3, 4},
         .indices = {0, 1, 2, 1, 3, 4, 2},
         .flags = Flag::split,
         .split_limit = 5,
         .new_to_old = {0, 1, 2, 1, 3, 4, 2},
         .refined_indices = {0, 1, 2, 0, 1, 2, 0, 2, 3},
         .submeshes = {{3, 0, 2, 0}, {6, 3, 2, 0}},
         .splits = {{0, 3, 0, 1}, {3, 4, 1, 1}}},
        {.name = "face larger than the split limit follows an empty split",
         .point_count = 4,
         .counts = {4},
         .indices = {0, 1, 2, 3},
         .flags = Flag::split,
         .split_limit = 3,
         .new_to_old = {0, 1, 2, 3},
         .refined_indices = {0, 1, 2, 0, 2, 3},
         .submeshes = {{6, 0, 2, 0}},
         .splits = {{0, 0, 0, 0}, {0, 4, 0, 1}}},
        // Line and point fit in 4 vertices; the triangle opens the second split.
        {.name = "lines and points in their own sub-meshes per split",
         .point_count = 6,
         .counts = {2, 1, 3},
         .indices = {0, 1, 2, 3, 4, 5},
         .flags = Flag::split,
         .split_limit = 4,
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .refined_indices = {0, 1, 2, 0, 1, 2},
         .submeshes = {{2, 0, 1, 0}, {1, 2, 0, 0}, {3, 3, 2, 0}},
         .splits = {{0, 3, 0, 2}, {3, 3, 2, 1}}},
        {.name = "split limit unused without the split flag",
         .point_count = 6,
         .counts = {4, 4},
         .indices = {0, 1, 2, 3, 1, 4, 5, 2},
         .split_limit = 3,
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .refined_indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2},
         .submeshes = {{12, 0, 2, 0}},
         .splits = {{0, 6, 0, 1}}},
        {.name = "split limit of -1 never splits",
         .point_count = 6,
         .counts = {4, 4},
         .indices = {0, 1, 2, 3, 1, 4, 5, 2},
         .flags = Flag::split,
         .new_to_old = {0, 1, 2, 3, 4, 5},
         .refined_indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2},
         .submeshes = {{12, 0, 2, 0}},
         .splits = {{0, 6, 0, 1}}},
    };
    return cases;
}

TEST_F(MeshRefineTest, ReindexesAsWorkedOutByHand) {
    // Owned arrays are expanded in place, arrays viewing another mesh's into new storage.
    for (const bool borrowed : {false, true})
        for (const ReindexCase& c : reindexCases()) {
            SCOPED_TRACE(c.name + (borrowed ? " (borrowed arrays)" : ""));
            const std::vector<float3> input = numberedPoints(c.point_count);
            auto source = makeMesh(input, c.counts, c.indices, c.flags);
            source->mesh_flags = c.mesh_flags;
            source->refine_options.split_vertex_limit = c.split_limit;
            fill(source->m_uv[0], c.uvs);
            fill(source->material_ids, c.material_ids);
            auto m = source;
            if (borrowed) {
                m = Mesh::create();
                *m = *source;
            }
            m->refine();

            std::vector<float3> expected_points;
            for (const int32_t i : c.new_to_old) expected_points.push_back(input[i]);
            EXPECT_EQ(flat(m->points), flat(expected_points));
            EXPECT_EQ(elements(m->indices), c.refined_indices);
            EXPECT_EQ(submeshesOf(*m), c.submeshes);
            EXPECT_EQ(splitsOf(*m), c.splits);
            EXPECT_EQ(flat(m->m_uv[0]), flat(c.refined_uvs));
            EXPECT_TRUE(m->face_vertex_counts.empty());
            EXPECT_TRUE(m->material_ids.empty());
            EXPECT_EQ(printed_, "");
        }
}

TEST_F(MeshRefineTest, ArraysFollowTheirVerticesThroughReindexing) {
    // The second quad's corners at points 1 and 2 carry other normals: new vertices 4 and
    // 7 are copies of points 1 and 2 (new-to-old map 0, 1, 2, 3, 1, 4, 5, 2).
    auto m = makeMesh(numberedPoints(6), {4, 4}, {0, 1, 2, 3, 1, 4, 5, 2});
    fill(m->normals,
         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
    std::vector<float2> uv_per_point;
    std::vector<float4> colors, tangents;
    std::vector<float3> velocities;
    std::vector<FourBoneWeights> four;
    for (int i = 0; i < 6; ++i) {
        uv_per_point.push_back({float(i), 0});
        colors.push_back({float(i), 1, 1, 1});
        tangents.push_back({float(i), 0, 0, 1});
        velocities.push_back({0, float(i), 0});
        four.push_back({{1, 0, 0, 0}, {i, 0, 0, 0}});
    }
    fill(m->m_uv[2], uv_per_point);
    fill(m->colors, colors);
    fill(m->tangents, tangents);
    fill(m->velocities, velocities);
    fill(m->four_bone_weights, four);
    m->refine();

    const std::vector<int32_t> map = {0, 1, 2, 3, 1, 4, 5, 2};
    std::vector<float2> uv_expected;
    std::vector<float4> colors_expected, tangents_expected;
    std::vector<float3> velocities_expected;
    std::vector<int32_t> bones_expected, bones_actual;
    for (const int32_t i : map) {
        uv_expected.push_back(uv_per_point[i]);
        colors_expected.push_back(colors[i]);
        tangents_expected.push_back(tangents[i]);
        velocities_expected.push_back(velocities[i]);
        bones_expected.push_back(i);
    }
    for (const FourBoneWeights& w : m->four_bone_weights) bones_actual.push_back(w.bone_index[0]);
    EXPECT_EQ(flat(m->normals), flat(std::vector<float3>{{0, 0, 1},
                                                         {0, 0, 1},
                                                         {0, 0, 1},
                                                         {0, 0, 1},
                                                         {1, 0, 0},
                                                         {1, 0, 0},
                                                         {1, 0, 0},
                                                         {1, 0, 0}}));
    EXPECT_EQ(flat(m->m_uv[2]), flat(uv_expected));
    EXPECT_EQ(flat(m->colors), flat(colors_expected));
    EXPECT_EQ(flat(m->tangents), flat(tangents_expected));
    EXPECT_EQ(flat(m->velocities), flat(velocities_expected));
    EXPECT_EQ(bones_actual, bones_expected);
    EXPECT_EQ(m->vertexCount(), 8u);
}

TEST_F(MeshRefineTest, MeshWithoutFacesLosesItsPointsAndWhatFollowsThem) {
    // Vertices are made only for corners: with no face there is none, and the per-point
    // arrays are emptied with the points rather than left at their old length.
    auto m = makeMesh(numberedPoints(3), {}, {});
    fill(m->normals, std::vector<float3>(3, float3{0, 0, 1}));
    fill(m->velocities, std::vector<float3>(3, float3{1, 0, 0}));
    m->refine();
    EXPECT_TRUE(m->points.empty());
    EXPECT_TRUE(m->normals.empty());
    EXPECT_TRUE(m->velocities.empty());
    EXPECT_EQ(splitsOf(*m), (Splits{{0, 0, 0, 0}}));
    EXPECT_TRUE(m->submeshes.empty());
}

TEST_F(MeshRefineTest, PerCornerTangentsAreDroppedWhenNotRegenerated) {
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3});
    m->points.push_back({5, 5, 5});  // unused: 5 points, 4 corners
    fill(m->tangents, {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
    m->refine();
    EXPECT_TRUE(m->tangents.empty());
    EXPECT_EQ(m->points.size(), 4u);
}

TEST_F(MeshRefineTest, RefinedMeshCarriesItsTopologyInSubmeshesOnly) {
    auto m = makeMesh(numberedPoints(4), {3, 3}, {0, 1, 2, 0, 2, 3});
    fill(m->material_ids, {1, 2});
    m->refine_options.flags = Flag::split;
    m->refine_options.split_vertex_limit = 100;
    m->refine();
    EXPECT_EQ(m->mesh_flags & (Mesh::HasCounts | Mesh::HasMaterialIds), 0u);
    EXPECT_NE(m->mesh_flags & Mesh::HasSubmeshes, 0u);
    EXPECT_NE(m->mesh_flags & Mesh::HasIndices, 0u);
    RefineOptions refined;
    refined.markRefined();
    EXPECT_TRUE(m->refine_options == refined);
    for (const SubmeshRange& s : m->submeshes) {
        EXPECT_EQ(s.topology, SubmeshRange::Triangles);
        EXPECT_LE(size_t(s.index_offset + s.index_count), m->indices.size());
    }
}

TEST_F(MeshRefineTest, SecondRefinementOnlyValidates) {
    auto m = makeMesh(numberedPoints(6), {4, 4}, {0, 1, 2, 3, 1, 4, 5, 2});
    fill(m->m_uv[0], {A, A, A, A, B, B, B, B});
    m->refine();
    const std::vector<float> points = flat(m->points);
    const std::vector<int32_t> indices = elements(m->indices);
    m->normals.push_back({0, 0, 1});  // one normal where 8 are needed
    m->refine();
    EXPECT_EQ(flat(m->points), points);
    EXPECT_EQ(elements(m->indices), indices);
    EXPECT_EQ(m->m_uv[0].size(), 8u);
    EXPECT_TRUE(m->normals.empty());
    EXPECT_TRUE(m->tangents.empty());
    EXPECT_EQ(printed_, "RezaDive warning: Mesh::refine(): invalid attribute (normals)\n");
}

TEST_F(MeshRefineTest, FrozenMeshIsLeftAlone) {
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3}, Flag::flip_u | Flag::generate_normals);
    fill(m->m_uv[0], {{0.25f, 0}, A, A, A});
    m->runtime_flags |= Entity::Frozen;
    const RefineOptions options = m->refine_options;
    m->refine();
    EXPECT_TRUE(m->refine_options == options);
    EXPECT_EQ(elements(m->face_vertex_counts), std::vector<int32_t>{4});
    EXPECT_EQ(m->m_uv[0][0].x, 0.25f);
    EXPECT_TRUE(m->normals.empty());
}

// A copy's arrays view the source's; refining the copy never writes through them.
TEST_F(MeshRefineTest, BorrowedArraysOfTheSourceStayUntouched) {
    auto source = makeMesh(kSquare, {4}, {0, 1, 2, 3});
    fill(source->m_uv[0], {{0.25f, 0}, A, A, A});
    fill(source->normals, {{0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}});
    auto copy = Mesh::create();
    *copy = *source;
    copy->refine_options.flags = Flag::flip_u | Flag::apply_world_matrix;
    copy->refine_options.world_matrix = mu::scale44({2, 2, 2});
    copy->refine();
    EXPECT_EQ(source->m_uv[0][0].x, 0.25f);
    EXPECT_EQ(source->points[2].x, 1.0f);
    EXPECT_EQ(source->normals[0].z, 2.0f);
    EXPECT_EQ(elements(source->face_vertex_counts), std::vector<int32_t>{4});
    EXPECT_EQ(copy->m_uv[0][0].x, 0.75f);
    EXPECT_EQ(copy->points[2].x, 2.0f);
}

// ---- Blend shapes ----

TEST_F(MeshRefineTest, BlendShapeFramesAreSortedAndRemapped) {
    // Corner uvs split points 1 and 2 (new-to-old 0, 1, 2, 3, 1, 4, 5, 2). Per-point
    // deltas follow the new-to-old map; per-corner normals follow the corners the new
    // vertices came from (0, 1, 2, 3, 4, 5, 6, 7: every corner made a vertex).
    auto m = makeMesh(numberedPoints(6), {4, 4}, {0, 1, 2, 3, 1, 4, 5, 2});
    fill(m->m_uv[0], {A, A, A, A, B, B, B, B});
    fill(m->normals, std::vector<float3>(8, float3{0, 0, 1}));
    auto shape = m->addBlendShape("s");
    auto heavy = BlendShapeFrameData::create(), light = BlendShapeFrameData::create();
    heavy->weight = 100;
    light->weight = 50;
    std::vector<float3> deltas, corner_normals;
    for (int i = 0; i < 6; ++i) deltas.push_back({float(i), 0, 0});
    for (int i = 0; i < 8; ++i) corner_normals.push_back({0, float(i), 0});
    fill(light->points, deltas);
    fill(light->tangents, deltas);
    fill(light->normals, corner_normals);
    fill(heavy->normals, deltas);  // per point
    shape->frames = {heavy, light};
    m->refine();
    ASSERT_EQ(shape->frames.size(), 2u);
    EXPECT_EQ(shape->frames[0]->weight, 50);
    std::vector<float> remapped;
    for (const int32_t i : {0, 1, 2, 3, 1, 4, 5, 2})
        remapped.insert(remapped.end(), {float(i), 0, 0});
    EXPECT_EQ(flat(light->points), remapped);
    EXPECT_EQ(flat(light->tangents), remapped);
    EXPECT_EQ(flat(heavy->normals), remapped);
    EXPECT_EQ(flat(light->normals), flat(corner_normals));
}

// ---- Working arrays kept between calls ----

// A strip of `quads` quads whose texture coordinates alternate per quad (so the shared
// points split), with per-corner normals, material ids 0-2 and splits of 16 vertices.
std::shared_ptr<Mesh> quadStrip(int quads) {
    std::vector<int32_t> counts, indices, ids;
    std::vector<float2> uvs;
    for (int k = 0; k < quads; ++k) {
        counts.push_back(4);
        indices.insert(indices.end(), {2 * k, 2 * k + 1, 2 * k + 3, 2 * k + 2});
        uvs.insert(uvs.end(), 4, k % 2 ? A : B);
        ids.push_back(k % 3);
    }
    auto m = makeMesh(numberedPoints(size_t(2 * quads + 2)), counts, indices,
                      Flag::split | Flag::generate_tangents);
    m->refine_options.split_vertex_limit = 16;
    fill(m->m_uv[0], uvs);
    fill(m->normals, std::vector<float3>(indices.size(), float3{0, 0, 1}));
    fill(m->material_ids, ids);
    return m;
}

// Every array refinement writes, as flat floats or ints.
struct Refined {
    std::vector<float> points, normals, uvs, tangents;
    std::vector<int32_t> indices;
    Submeshes submeshes;
    Splits splits;
    bool operator==(const Refined&) const = default;
};

Refined refinedOf(const Mesh& m) {
    return {flat(m.points),      flat(m.normals), flat(m.m_uv[0]), flat(m.tangents),
            elements(m.indices), submeshesOf(m),  splitsOf(m)};
}

// Refinement keeps its working arrays per thread from one call to the next. A mesh
// refined after a smaller and a larger one comes out as on a thread that refined
// nothing before, and its index list does not keep storage sized for an earlier mesh.
TEST_F(MeshRefineTest, WorkingArraysKeptBetweenCallsLeaveNoTrace) {
    Refined fresh;
    std::thread([&] {
        auto m = quadStrip(40);
        m->refine();
        fresh = refinedOf(*m);
    }).join();
    ASSERT_EQ(fresh.splits.size(), 10u);  // every quad its own 4 vertices, 4 quads a split

    for (const int before : {3, 4000}) {
        auto other = quadStrip(before);
        other->refine();
    }
    auto m = quadStrip(40);
    m->refine();
    EXPECT_TRUE(refinedOf(*m) == fresh);
    EXPECT_LE(m->indices.capacity(), 2 * m->indices.size());
}

}  // namespace
}  // namespace ms
