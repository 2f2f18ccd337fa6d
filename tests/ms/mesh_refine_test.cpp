#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ms/mesh.h"
#include "ms/mesh_topology.h"
#include "mu/debug.h"
#include "mu/vector_math.h"

namespace ms {
namespace {

using mu::float2;
using mu::float3;
using mu::float4;
using Flag = RefineOptions::Flag;

template <class T>
void fill(mu::SharedAlignedVector<T>& v, const std::vector<T>& values) {
    v.assign(values.data(), values.size());
}

template <class T>
std::vector<T> elements(const mu::SharedAlignedVector<T>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// Components of vector arrays laid out flat, so that gtest prints mismatches readably.
template <class T>
std::vector<float> flat(const std::vector<T>& values) {
    const float* f = reinterpret_cast<const float*>(values.data());
    return std::vector<float>(f, f + values.size() * sizeof(T) / sizeof(float));
}
template <class T>
std::vector<float> flat(const mu::SharedAlignedVector<T>& v) {
    return flat(elements(v));
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected,
                float tolerance = 1e-6f) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

using Submeshes = std::vector<std::array<int32_t, 4>>;  // index count, offset, topology, material
using Splits = std::vector<std::array<int32_t, 4>>;  // vertex offset, count, submesh offset, count

Submeshes submeshesOf(const Mesh& m) {
    Submeshes out;
    for (const SubmeshRange& s : m.submeshes)
        out.push_back({s.index_count, s.index_offset, s.topology, s.material_id});
    return out;
}

Splits splitsOf(const Mesh& m) {
    Splits out;
    for (const SplitRange& s : m.splits)
        out.push_back({s.vertex_offset, s.vertex_count, s.submesh_offset, s.submesh_count});
    return out;
}

// Point i sits at (i, 10 i, 100 i), so a refined point tells which input point it came from.
std::vector<float3> numberedPoints(size_t count) {
    std::vector<float3> points;
    for (size_t i = 0; i < count; ++i) points.push_back({float(i), 10.0f * i, 100.0f * i});
    return points;
}

// The four corners of the unit square in z = 0, counter-clockwise about +z.
const std::vector<float3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

std::shared_ptr<Mesh> makeMesh(const std::vector<float3>& points,
                               const std::vector<int32_t>& counts,
                               const std::vector<int32_t>& indices, uint32_t flags = 0) {
    std::shared_ptr<Mesh> m = Mesh::create("/m");
    fill(m->points, points);
    fill(m->face_vertex_counts, counts);
    fill(m->indices, indices);
    m->refine_options.flags = flags;
    return m;
}

// Collects what refine prints.
class MeshRefineTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = mu::SetDebugOutput([this](std::string_view text) { printed_ += text; });
    }
    void TearDown() override { mu::SetDebugOutput(previous_); }

    std::string printed_;

private:
    mu::DebugOutput previous_;
};

// ---- Reindexing: vertex splitting, triangulation, sub-meshes and splits ----

const float2 A{0, 0}, B{1, 0};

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

// ---- Texture flips and matrices ----

TEST_F(MeshRefineTest, FlipsOnlyTheFirstTextureSet) {
    struct Case {
        uint32_t flags;
        float2 expected;
    };
    // 1 - 0.25 = 0.75 and 1 - 0.125 = 0.875, exact in binary.
    const Case cases[] = {{Flag::flip_u, {0.75f, 0.125f}},
                          {Flag::flip_v, {0.25f, 0.875f}},
                          {Flag::flip_u | Flag::flip_v, {0.75f, 0.875f}}};
    for (const Case& c : cases) {
        auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3}, c.flags | Flag::skip_reindex);
        fill(m->m_uv[0], {{0.25f, 0.125f}, A, A, A});
        fill(m->m_uv[1], {{0.25f, 0.125f}, A, A, A});
        m->refine();
        EXPECT_EQ(m->m_uv[0][0].x, c.expected.x);
        EXPECT_EQ(m->m_uv[0][0].y, c.expected.y);
        EXPECT_EQ(m->m_uv[1][0].x, 0.25f);
        EXPECT_EQ(m->m_uv[1][0].y, 0.125f);
    }
}

TEST_F(MeshRefineTest, MatricesMovePointsNormalsAndVelocities) {
    // World: scale (2, 1, 1) then translate (1, 2, 3); second: scale 3. Point (1, 1, 0)
    // goes to (3, 3, 3), then (9, 9, 9). Normal (1, 1, 0) becomes (2, 1, 0), renormalised
    // to (2, 1, 0) / sqrt 5, then scaled by 3 and renormalised again. Velocity (1, 0, 0)
    // becomes (2, 0, 0), then (6, 0, 0): no translation, no renormalisation.
    auto m = makeMesh({{1, 1, 0}}, {}, {},
                      Flag::skip_reindex | Flag::apply_world_matrix | Flag::apply_second_matrix);
    m->refine_options.world_matrix = {{{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}};
    m->refine_options.second_matrix = mu::scale44({3, 3, 3});
    fill(m->normals, {{1, 1, 0}});
    fill(m->velocities, {{1, 0, 0}});
    m->refine();
    EXPECT_EQ(flat(m->points), (std::vector<float>{9, 9, 9}));
    expectNear(flat(m->normals), {0.89442719f, 0.44721360f, 0});
    EXPECT_EQ(flat(m->velocities), (std::vector<float>{6, 0, 0}));
}

TEST_F(MeshRefineTest, NearIdentityMatrixChangesNothing) {
    auto m = makeMesh({{0.1f, 0.2f, 0.3f}}, {}, {}, Flag::skip_reindex | Flag::apply_world_matrix);
    mu::float4x4 near = mu::float4x4_identity();
    near.m[0].x = 1.00009f;
    near.m[3].y = -0.00009f;
    m->refine_options.world_matrix = near;
    fill(m->normals, {{0, 3, 4}});  // not unit: renormalising would change it
    fill(m->velocities, {{1, 2, 3}});
    m->refine();
    EXPECT_EQ(flat(m->points), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(flat(m->normals), (std::vector<float>{0, 3, 4}));
    EXPECT_EQ(flat(m->velocities), (std::vector<float>{1, 2, 3}));
}

// ---- Mirrors ----

// The unit square plus an unused point, both left points and the extra one on x = 0:
// 5 points, 4 corners.
std::shared_ptr<Mesh> squareOnMirrorPlane() {
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3});
    m->points.push_back({0, 2, 0});
    return m;
}

TEST_F(MeshRefineTest, MirrorCopiesOffPlanePointsAndReversesFaces) {
    auto m = squareOnMirrorPlane();
    fill(m->normals, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}});  // per corner
    fill(m->tangents, {{1, 0, 0, 1}, {1, 0, 0, -1}, {0, 1, 0, 1}, {2, 0, 0, -1}});
    fill(m->m_uv[0], {{0, 0}, {1, 0}, {1, 1}, {0, 1}});  // per corner
    fill(m->colors,
         {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}, {4, 0, 0, 1}});  // per point
    fill(m->velocities, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}});
    fill(m->material_ids, {7});
    m->addBone("/bone")->weights.assign(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}.data(), 5);
    auto frame = BlendShapeFrameData::create();
    fill(frame->points, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}});
    fill(frame->normals, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}});
    m->addBlendShape("shape")->frames.push_back(frame);

    m->mirror({1, 0, 0}, 0.0f);

    // Points 1 and 2 are copied as 5 and 6 at x = -1; the copied face is 3, 2, 1, 0
    // reversed and welded: 3, 6, 5, 0.
    EXPECT_EQ(flat(m->points),
              flat(std::vector<float3>{
                  {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}, {-1, 0, 0}, {-1, 1, 0}}));
    EXPECT_EQ(elements(m->face_vertex_counts), (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(elements(m->indices), (std::vector<int32_t>{0, 1, 2, 3, 3, 6, 5, 0}));
    EXPECT_EQ(flat(m->normals), flat(std::vector<float3>{{1, 0, 0},
                                                         {0, 1, 0},
                                                         {0, 0, 1},
                                                         {1, 1, 0},
                                                         {-1, 1, 0},
                                                         {0, 0, 1},
                                                         {0, 1, 0},
                                                         {-1, 0, 0}}));
    EXPECT_EQ(flat(m->tangents), flat(std::vector<float4>{{1, 0, 0, 1},
                                                          {1, 0, 0, -1},
                                                          {0, 1, 0, 1},
                                                          {2, 0, 0, -1},
                                                          {-2, 0, 0, -1},
                                                          {0, 1, 0, 1},
                                                          {-1, 0, 0, -1},
                                                          {-1, 0, 0, 1}}));
    EXPECT_EQ(
        flat(m->m_uv[0]),
        flat(std::vector<float2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    EXPECT_EQ(m->colors.size(), 7u);
    EXPECT_EQ(m->colors[5].x, 1.0f);
    EXPECT_EQ(m->colors[6].x, 2.0f);
    EXPECT_EQ(m->velocities.size(), 7u);
    EXPECT_EQ(flat(std::vector<float3>{m->velocities[5], m->velocities[6]}),
              (std::vector<float>{-1, 1, 0, -2, 1, 0}));
    EXPECT_EQ(elements(m->material_ids), (std::vector<int32_t>{7, 7}));
    EXPECT_EQ(elements(m->bones[0]->weights),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.2f, 0.3f}));
    EXPECT_EQ(frame->points.size(), 7u);
    EXPECT_EQ(flat(std::vector<float3>{frame->points[5], frame->points[6]}),
              (std::vector<float>{-1, 0, 1, -2, 0, 1}));
    EXPECT_EQ(frame->normals.size(), 8u);
    EXPECT_EQ(frame->normals[4].x, -1.0f);
}

TEST_F(MeshRefineTest, MirrorPlaneLiesInTheMirrorFrame) {
    // The frame moves x by -1, so the plane is x = 1 in the mesh: the left points of the
    // square at x = 1 stay, the right ones at x = 2 are copied to x = 0.
    auto m = makeMesh({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}, {4}, {0, 1, 2, 3},
                      Flag::skip_reindex | Flag::mirror_x | Flag::mirror_in_frame);
    m->refine_options.mirror_frame = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, 0, 0, 1}}};
    m->refine();
    EXPECT_EQ(flat(m->points),
              flat(std::vector<float3>{
                  {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(elements(m->indices), (std::vector<int32_t>{0, 1, 2, 3, 3, 5, 4, 0}));
}

TEST_F(MeshRefineTest, ThreeMirrorsMakeEightTriangles) {
    const uint32_t mirrors = Flag::mirror_x | Flag::mirror_y | Flag::mirror_z;
    auto kept =
        makeMesh({{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {3}, {0, 1, 2}, mirrors | Flag::skip_reindex);
    kept->refine();
    EXPECT_EQ(kept->face_vertex_counts.size(), 8u);
    EXPECT_EQ(kept->points.size(), 24u);
    EXPECT_EQ(kept->indices.size(), 24u);

    auto refined = makeMesh({{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {3}, {0, 1, 2}, mirrors);
    refined->refine();
    EXPECT_EQ(submeshesOf(*refined), (Submeshes{{24, 0, 2, 0}}));
    EXPECT_EQ(refined->points.size(), 24u);
    // The x mirror's copy of (2, 1, 1) is (-2, 1, 1), the y mirror's of that (-2, -1, 1).
    EXPECT_EQ(flat(std::vector<float3>{refined->points[4], refined->points[10]}),
              (std::vector<float>{-2, 1, 1, -2, -1, 1}));
}

TEST_F(MeshRefineTest, MirrorOfAMeshWithoutFaceCountsCopiesOnlyItsPoints) {
    // No face counts: nothing to copy of the faces, and no copy through their null storage
    // (the undefined-behaviour sanitizer build catches one).
    auto m = makeMesh({{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {}, {0, 1, 2},
                      Flag::skip_reindex | Flag::mirror_x);
    m->refine();
    EXPECT_EQ(flat(m->points),
              flat(std::vector<float3>{
                  {1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {-1, 1, 1}, {-2, 1, 1}, {-1, 2, 1}}));
    EXPECT_TRUE(m->face_vertex_counts.empty());
}

// ---- Back faces ----

TEST_F(MeshRefineTest, BackFacesReversePolygonsAndNegateTheirNormals) {
    // A triangle and a line over 6 points (point 5 unused): 5 corners.
    auto m = makeMesh(numberedPoints(6), {3, 2}, {0, 1, 2, 3, 4});
    fill(m->normals, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 2, 2}});
    fill(m->tangents, {{1, 0, 0, 1}, {0, 1, 0, -1}, {0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}});
    fill(m->m_uv[0], {{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 6}});
    fill(m->material_ids, {1, 2});
    m->addBackFaces();
    EXPECT_EQ(elements(m->face_vertex_counts), (std::vector<int32_t>{3, 2, 3}));
    EXPECT_EQ(elements(m->indices), (std::vector<int32_t>{0, 1, 2, 3, 4, 2, 1, 0}));
    EXPECT_EQ(elements(m->material_ids), (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(flat(m->normals), flat(std::vector<float3>{{1, 0, 0},
                                                         {0, 1, 0},
                                                         {0, 0, 1},
                                                         {1, 1, 1},
                                                         {2, 2, 2},
                                                         {-0.0f, -0.0f, -1},
                                                         {-0.0f, -1, -0.0f},
                                                         {-1, -0.0f, -0.0f}}));
    EXPECT_EQ(flat(m->tangents), flat(std::vector<float4>{{1, 0, 0, 1},
                                                          {0, 1, 0, -1},
                                                          {0, 0, 1, 1},
                                                          {0, 0, 0, 1},
                                                          {0, 0, 0, 1},
                                                          {-0.0f, -0.0f, -1, 1},
                                                          {-0.0f, -1, -0.0f, -1},
                                                          {-1, -0.0f, -0.0f, 1}}));
    EXPECT_EQ(
        flat(m->m_uv[0]),
        flat(std::vector<float2>{{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 6}, {0, 1}, {1, 0}, {0, 0}}));
}

TEST_F(MeshRefineTest, BackFacesTurnPointNormalsIntoCornerNormals) {
    auto m = makeMesh(numberedPoints(3), {3}, {0, 1, 2});
    fill(m->normals, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    m->addBackFaces();
    EXPECT_EQ(flat(m->normals),
              flat(std::vector<float3>{
                  {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
}

TEST_F(MeshRefineTest, BackFacesThroughRefineDoubleTheTriangles) {
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3}, Flag::add_back_faces);
    m->refine();
    EXPECT_EQ(elements(m->indices), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 3, 2, 1, 3, 1, 0}));
    EXPECT_EQ(m->points.size(), 4u);
}

// ---- Normals ----

TEST_F(MeshRefineTest, GeneratedNormalsFollowWindingAndInversion) {
    struct Case {
        uint32_t flags;
        float z;
    };
    const Case cases[] = {
        {Flag::generate_normals, 1},
        {Flag::generate_normals | Flag::invert_normals, -1},
        {Flag::generate_normals | Flag::reverse_winding, -1},
        {Flag::generate_normals | Flag::reverse_winding | Flag::invert_normals, 1},
        {Flag::generate_smooth_normals, 1},  // with an angle of 180 the smooth path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3}, c.flags);
        m->refine_options.smoothing_angle = 180.0f;
        m->refine();
        ASSERT_EQ(m->normals.size(), 4u);
        for (const float3& n : m->normals) expectNear({n.x, n.y, n.z}, {0, 0, c.z});
    }
}

TEST_F(MeshRefineTest, SmoothingAngleKeepsHardEdgesHard) {
    // Square A in z = 0 (normal +z) and square B in x = 0 (normal +x) share the edge of
    // points 0 and 3. At 30 degrees the two faces do not blend: points 0 and 3 get a
    // vertex per face. At 100 degrees they do: those corners get (1, 0, 1) / sqrt 2.
    const std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0},
                                        {0, 1, 0}, {0, 0, 1}, {0, 1, 1}};
    const float h = 0.70710678f;
    struct Case {
        float angle;
        std::vector<int32_t> new_to_old;
        std::vector<float3> normals;
    };
    const Case cases[] = {
        {30,
         {0, 1, 2, 3, 0, 3, 5, 4},
         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
        {100,
         {0, 1, 2, 3, 5, 4},
         {{h, 0, h}, {0, 0, 1}, {0, 0, 1}, {h, 0, h}, {1, 0, 0}, {1, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        auto m = makeMesh(points, {4, 4}, {0, 1, 2, 3, 0, 3, 5, 4}, Flag::generate_smooth_normals);
        m->refine_options.smoothing_angle = c.angle;
        m->refine();
        std::vector<float3> expected_points;
        for (const int32_t i : c.new_to_old) expected_points.push_back(points[i]);
        EXPECT_EQ(flat(m->points), flat(expected_points));
        expectNear(flat(m->normals), flat(c.normals));
    }
}

TEST_F(MeshRefineTest, SmoothNormalsBelow180NeedReindexing) {
    auto m =
        makeMesh(kSquare, {4}, {0, 1, 2, 3}, Flag::generate_smooth_normals | Flag::skip_reindex);
    m->refine_options.smoothing_angle = 60.0f;
    m->refine();
    EXPECT_TRUE(m->normals.empty());
}

TEST_F(MeshRefineTest, NormalsOfARefinedMeshSkipItsLinesAndPoints) {
    // A refined mesh without face counts: a line sub-mesh between two triangle sub-meshes
    // must not shift the triangles that follow it.
    auto m = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}}, {}, {},
                      Flag::skip_reindex | Flag::generate_normals);
    fill(m->indices, {0, 1, 2, 3, 4, 0, 2, 1});
    fill(m->submeshes, {{3, 0, SubmeshRange::Triangles, 0},
                        {2, 3, SubmeshRange::Lines, 0},
                        {3, 5, SubmeshRange::Triangles, 1}});
    m->refine();
    // The two triangles cancel at points 0, 1 and 2 (NaN); without the line the second
    // triangle would read (4, 0, 2) and give point 4 a normal.
    ASSERT_EQ(m->normals.size(), 5u);
    EXPECT_TRUE(std::isnan(m->normals[4].x));
    EXPECT_TRUE(std::isnan(m->normals[0].z));
}

// ---- Tangents ----

TEST_F(MeshRefineTest, TangentsPointWhereUGrows) {
    // u grows along +y and v along +x on a square facing +z: tangent (0, 1, 0); the
    // bitangent (+x) lies opposite cross(n, t) = (-1, 0, 0), so w = -1.
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3}, Flag::generate_normals | Flag::generate_tangents);
    fill(m->m_uv[0], {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    m->refine();
    ASSERT_EQ(m->tangents.size(), 4u);
    for (const float4& t : m->tangents) expectNear({t.x, t.y, t.z, t.w}, {0, 1, 0, -1});
}

TEST_F(MeshRefineTest, TangentsOfEverySplitUseThatSplitsVertices) {
    // Square 1, a line and square 2 (shifted to x = 2): the limit of 6 puts square 2 in a
    // second split, whose indices count from its own first vertex. Read as one global
    // triangle list, square 2's vertices would get no triangle (and the line would shift
    // them); each split is computed over its own vertices instead.
    std::vector<float3> points = kSquare;
    points.push_back({5, 5, 0});
    points.push_back({6, 5, 0});
    for (const float3& p : kSquare) points.push_back({p.x + 2, p.y, 0});
    auto m = makeMesh(points, {4, 2, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                      Flag::split | Flag::generate_tangents);
    m->refine_options.split_vertex_limit = 6;
    std::vector<float3> normals(10, float3{0, 0, 1});
    std::vector<float2> uvs;
    for (const float3& p : points) uvs.push_back({p.y, p.x});
    fill(m->normals, normals);
    fill(m->m_uv[0], uvs);
    m->refine();
    ASSERT_EQ(splitsOf(*m), (Splits{{0, 6, 0, 2}, {6, 4, 2, 1}}));
    ASSERT_EQ(m->tangents.size(), 10u);
    for (const int v : {0, 1, 2, 3, 6, 7, 8, 9}) {
        SCOPED_TRACE(v);
        const float4 t = m->tangents[v];
        expectNear({t.x, t.y, t.z, t.w}, {0, 1, 0, -1});
    }
}

TEST_F(MeshRefineTest, TangentsNeedPerPointNormalsAndUVs) {
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3}, Flag::generate_tangents | Flag::skip_reindex);
    fill(m->m_uv[0], {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    m->refine();
    EXPECT_TRUE(m->tangents.empty());
}

// ---- Bone weights ----

// One triangle; bone b weighs weights[b][i] at point i.
std::shared_ptr<Mesh> skinnedTriangle(const std::vector<std::vector<float>>& weights,
                                      int influence) {
    auto m = makeMesh(numberedPoints(3), {3}, {0, 1, 2});
    m->root_bone_path = "/root";
    for (size_t b = 0; b < weights.size(); ++b)
        m->addBone("/b" + std::to_string(b))->weights.assign(weights[b].data(), 3);
    m->refine_options.max_bone_influence = influence;
    return m;
}

TEST_F(MeshRefineTest, FourBoneWeightsKeepTheLargestNormalised) {
    // Point 0: five bones 0.1 .. 0.5, the four largest kept, scaled by 1 / 1.4.
    // Point 1: bone 2 alone, scaled to 1. Point 2: no weight, all slots 0.
    auto m = skinnedTriangle(
        {{0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0.5f, 0}, {0.4f, 0, 0}, {0.5f, 0, 0}}, 4);
    m->refine();
    ASSERT_EQ(m->four_bone_weights.size(), 3u);
    const FourBoneWeights& w0 = m->four_bone_weights[0];
    const float expected[] = {0.5f / 1.4f, 0.4f / 1.4f, 0.3f / 1.4f, 0.2f / 1.4f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(w0.weight[k], expected[k], 1e-6f);
        EXPECT_EQ(w0.bone_index[k], 4 - k);
    }
    const FourBoneWeights& w1 = m->four_bone_weights[1];
    EXPECT_EQ(w1.weight[0], 1.0f);
    EXPECT_EQ(w1.bone_index[0], 2);
    EXPECT_EQ(w1.weight[1], 0.0f);
    const FourBoneWeights& w2 = m->four_bone_weights[2];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w2.weight[k], 0.0f);
    EXPECT_EQ(m->bones.size(), 5u);
    EXPECT_EQ(printed_, "");
}

TEST_F(MeshRefineTest, BoneWeightListKeepsUpTo255PerPoint) {
    // Point 0: 300 bones weighing (b + 1) / 1000; the first 255 in bone order are kept,
    // normalised by their sum 32.64 and sorted largest first. Point 1: bones 3 and 7
    // weighing 1 and 3. Point 2: none.
    std::vector<std::vector<float>> weights(300, std::vector<float>(3, 0.0f));
    for (int b = 0; b < 300; ++b) weights[b][0] = float(b + 1) / 1000.0f;
    weights[3][1] = 1.0f;
    weights[7][1] = 3.0f;
    auto m = skinnedTriangle(weights, 255);
    m->refine();
    EXPECT_EQ(elements(m->bone_weight_counts), (std::vector<uint8_t>{255, 2, 0}));
    EXPECT_EQ(elements(m->bone_weight_offsets), (std::vector<int32_t>{0, 255, 257}));
    ASSERT_EQ(m->bone_weight_list.size(), 257u);
    EXPECT_EQ(m->bone_weight_list[0].bone_index, 254);
    EXPECT_NEAR(m->bone_weight_list[0].weight, 0.255f / 32.64f, 1e-6f);
    EXPECT_EQ(m->bone_weight_list[254].bone_index, 0);
    EXPECT_EQ(m->bone_weight_list[255].bone_index, 7);
    EXPECT_EQ(m->bone_weight_list[255].weight, 0.75f);
    EXPECT_EQ(m->bone_weight_list[256].bone_index, 3);
    EXPECT_EQ(m->bone_weight_list[256].weight, 0.25f);
    EXPECT_EQ(m->bone_weight_total, 257u);
}

TEST_F(MeshRefineTest, BoneWeightListFollowsSplitVertices) {
    // Corner uvs split points 1 and 2 (new-to-old 0, 1, 2, 3, 1, 4, 5, 2): the new
    // vertices copy their points' runs. Point i has bone i at weight 1.
    auto m = makeMesh(numberedPoints(6), {4, 4}, {0, 1, 2, 3, 1, 4, 5, 2});
    fill(m->m_uv[0], {A, A, A, A, B, B, B, B});
    std::vector<std::vector<float>> weights(6, std::vector<float>(6, 0.0f));
    for (int i = 0; i < 6; ++i) weights[i][i] = 1.0f;
    for (int b = 0; b < 6; ++b)
        m->addBone("/b" + std::to_string(b))->weights.assign(weights[b].data(), 6);
    m->refine();
    std::vector<int32_t> bones;
    for (const BoneWeight& w : m->bone_weight_list) bones.push_back(w.bone_index);
    EXPECT_EQ(bones, (std::vector<int32_t>{0, 1, 2, 3, 1, 4, 5, 2}));
    EXPECT_EQ(elements(m->bone_weight_offsets), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(m->bone_weight_total, 8u);
    // The bones keep one weight per point as it was.
    EXPECT_EQ(m->bones[0]->weights.size(), 6u);
}

TEST_F(MeshRefineTest, SecondRefinementKeepsTheSkinningOfTheFirst) {
    // After reindexing the bones still hold 6 weights for 8 vertices: they are not read
    // again (which would run past them) and the list made the first time stays.
    auto m = makeMesh(numberedPoints(6), {4, 4}, {0, 1, 2, 3, 1, 4, 5, 2});
    fill(m->m_uv[0], {A, A, A, A, B, B, B, B});
    const std::vector<float> weights(6, 1.0f);
    m->addBone("/b")->weights.assign(weights.data(), 6);
    m->refine();
    const std::vector<int32_t> offsets = elements(m->bone_weight_offsets);
    ASSERT_EQ(offsets.size(), 8u);
    m->refine();
    EXPECT_EQ(elements(m->bone_weight_offsets), offsets);
    EXPECT_EQ(m->bone_weight_list.size(), 8u);
}

TEST_F(MeshRefineTest, UnsupportedBoneInfluenceDropsTheBones) {
    auto m = skinnedTriangle({{1, 1, 1}, {1, 1, 1}}, 8);
    m->refine();
    EXPECT_EQ(printed_, "RezaDive warning: Mesh::refine(): max_bone_influence is 8\n");
    EXPECT_TRUE(m->bones.empty());
    EXPECT_TRUE(m->root_bone_path.empty());
    EXPECT_TRUE(m->four_bone_weights.empty());
    EXPECT_TRUE(m->bone_weight_list.empty());
}

TEST(NormalizeBoneWeights, ScalesToOneUnlessTheSumIsZero) {
    BoneWeight w[] = {{1, 0}, {3, 1}};
    normalizeBoneWeights(w, 2);
    EXPECT_EQ(w[0].weight, 0.25f);
    EXPECT_EQ(w[1].weight, 0.75f);
    BoneWeight zero[] = {{0, 0}, {0, 1}};
    normalizeBoneWeights(zero, 2);
    EXPECT_EQ(zero[0].weight, 0.0f);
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

// ---- Validation without reindexing ----

TEST_F(MeshRefineTest, ValidationDropsEveryArrayNotPerPointInOrder) {
    auto m = makeMesh(numberedPoints(3), {3}, {0, 1, 2}, Flag::skip_reindex);
    fill(m->normals, std::vector<float3>(4));
    fill(m->tangents, std::vector<float4>(2));
    for (auto& uv : m->m_uv) fill(uv, std::vector<float2>(1));
    fill(m->colors, std::vector<float4>(5));
    fill(m->velocities, std::vector<float3>(4));
    auto frame = BlendShapeFrameData::create();
    fill(frame->points, std::vector<float3>(4));
    fill(frame->normals, std::vector<float3>(3));  // per point: kept
    fill(frame->tangents, std::vector<float3>(1));
    m->addBlendShape("s")->frames = {frame, frame->clone()};
    m->refine();

    const std::string prefix = "RezaDive warning: Mesh::refine(): invalid attribute (";
    std::string expected = prefix + "normals)\n" + prefix + "tangents)\n";
    for (int k = 0; k < 8; ++k) expected += prefix + "m_uv[i])\n";
    expected += prefix + "colors)\n" + prefix + "velocities)\n";
    for (int f = 0; f < 2; ++f)
        expected += prefix + "bs_frame.points)\n" + prefix + "bs_frame.tangents)\n";
    EXPECT_EQ(printed_, expected);
    EXPECT_TRUE(m->normals.empty());
    EXPECT_TRUE(m->m_uv[7].empty());
    EXPECT_TRUE(frame->points.empty());
    EXPECT_EQ(frame->normals.size(), 3u);
    // Topology is kept as it was.
    EXPECT_EQ(elements(m->face_vertex_counts), std::vector<int32_t>{3});
}

// ---- Bad input: refused before anything is read past its end ----

struct BadCase {
    std::string name;
    size_t point_count = 3;
    std::vector<int32_t> counts = {3}, indices = {0, 1, 2};
    uint32_t flags = 0;
    std::vector<int32_t> material_ids = {};
    size_t normals = 0, velocities = 0, uv3 = 0;
    std::string warning;
};

const std::string kTopology = "RezaDive warning: Mesh::refine(): invalid topology (";
const std::string kLength = "RezaDive warning: Mesh::refine(): invalid attribute length (";
const std::string kNotRefined = "), mesh not refined\n";

const std::vector<BadCase>& badCases() {
    static const std::vector<BadCase> cases = {
        {.name = "index past the points",
         .indices = {0, 1, 3},
         .warning = kTopology + "index out of range" + kNotRefined},
        {.name = "negative index",
         .indices = {0, -1, 2},
         .warning = kTopology + "index out of range" + kNotRefined},
        {.name = "counts need more corners",
         .counts = {4},
         .warning = kTopology + "face counts exceed the indices" + kNotRefined},
        {.name = "negative count",
         .counts = {-1, 4},
         .warning = kTopology + "face without corners" + kNotRefined},
        {.name = "face of no corners",
         .counts = {0, 3},
         .warning = kTopology + "face without corners" + kNotRefined},
        {.name = "indices left over",
         .counts = {2},
         .warning = kTopology + "indices left over after the last face" + kNotRefined},
        {.name = "indices without counts",
         .counts = {},
         .warning = kTopology + "indices left over after the last face" + kNotRefined},
        {.name = "material ids short",
         .counts = {1, 2},
         .material_ids = {1},
         .warning = kTopology + "material ids do not match the faces" + kNotRefined},
        {.name = "material ids long",
         .material_ids = {1, 2},
         .warning = kTopology + "material ids do not match the faces" + kNotRefined},
        {.name = "triangle list index past the points",
         .counts = {},
         .indices = {0, 1, 5},
         .flags = Flag::skip_reindex,
         .warning = kTopology + "index out of range" + kNotRefined},
        {.name = "material ids without faces",
         .counts = {},
         .flags = Flag::skip_reindex,
         .material_ids = {1},
         .warning = kTopology + "material ids do not match the faces" + kNotRefined},
        {.name = "per-corner normals one short",
         .point_count = 4,
         .counts = {3, 3},
         .indices = {0, 1, 2, 0, 2, 3},
         .normals = 5,
         .warning = kLength + "normals" + kNotRefined},
        {.name = "normals longer than the corners",
         .normals = 7,
         .warning = kLength + "normals" + kNotRefined},
        {.name = "texture set 3", .uv3 = 2, .warning = kLength + "m_uv[3]" + kNotRefined},
        {.name = "velocities per corner",
         .point_count = 4,
         .velocities = 3,
         .warning = kLength + "velocities" + kNotRefined},
    };
    return cases;
}

TEST_F(MeshRefineTest, BadInputIsRefusedUnchanged) {
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.name);
        printed_.clear();
        auto m = makeMesh(numberedPoints(c.point_count), c.counts, c.indices,
                          c.flags | Flag::generate_normals | Flag::add_back_faces | Flag::mirror_x);
        fill(m->material_ids, c.material_ids);
        fill(m->normals, std::vector<float3>(c.normals, float3{0, 0, 1}));
        fill(m->velocities, std::vector<float3>(c.velocities, float3{1, 0, 0}));
        fill(m->m_uv[3], std::vector<float2>(c.uv3));
        const RefineOptions options = m->refine_options;
        m->refine();
        EXPECT_EQ(printed_, c.warning);
        EXPECT_EQ(m->points.size(), c.point_count);
        EXPECT_EQ(elements(m->indices), c.indices);
        EXPECT_EQ(elements(m->face_vertex_counts), c.counts);
        EXPECT_EQ(m->normals.size(), c.normals);
        EXPECT_TRUE(m->refine_options == options);
    }
}

TEST_F(MeshRefineTest, MirrorAndBackFacesRefuseBadTopology) {
    auto m = makeMesh(numberedPoints(3), {4}, {0, 1, 2});
    m->mirror({1, 0, 0}, 0.0f);
    m->addBackFaces();
    auto out_of_range = makeMesh(numberedPoints(3), {3}, {0, 1, 7});
    out_of_range->mirror({1, 0, 0}, 0.0f);
    EXPECT_EQ(
        printed_,
        "RezaDive warning: Mesh::mirror(): invalid topology (face counts exceed the indices)\n"
        "RezaDive warning: Mesh::addBackFaces(): invalid topology (face counts exceed the "
        "indices)\n"
        "RezaDive warning: Mesh::mirror(): invalid topology (index out of range)\n");
    EXPECT_EQ(m->points.size(), 3u);
    EXPECT_EQ(elements(m->indices), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(out_of_range->points.size(), 3u);
}

TEST_F(MeshRefineTest, GrowthBeyondVertexNumberingIsRefused) {
    // Three mirrors would take this many points past what int32 vertex numbers and index
    // counts allow. The points view inaccessible address space: the sizes alone decide,
    // and reading a point would crash.
    const size_t count = mu::kMaxMeshElements / 8 + 1, bytes = count * sizeof(float3);
    void* block =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto m = makeMesh({}, {}, {}, Flag::mirror_x | Flag::mirror_y | Flag::mirror_z);
    m->points.share(static_cast<const float3*>(block), count);
    m->refine();
    EXPECT_EQ(printed_, kTopology + "mesh too large" + kNotRefined);
    m->points = {};
    munmap(block, bytes);
}

}  // namespace
}  // namespace ms
