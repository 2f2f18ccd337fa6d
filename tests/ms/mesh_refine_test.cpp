#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh_refine_fixture.h"
#include "ms/mesh.h"
#include "mu/mesh_topology.h"

namespace ms {
namespace {

using namespace test;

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
