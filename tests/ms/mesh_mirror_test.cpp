/*
 * Tests Mesh::mirror and Mesh::addBackFaces, called directly and through refine() with mirror and
 * back-face flags. Each test builds a mesh with the fixture's makeMesh, fills per-point or
 * per-corner attributes with fill, runs the operation and compares flattened arrays. Copied points
 * and corners are always appended after the originals, so their expected indices can be worked out
 * by hand. The last test reads the fixture's printed_ text to check that bad topology only
 * produces warnings and leaves the mesh as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh_refine_fixture.h"
#include "ms/mesh.h"

namespace ms {
namespace {

using namespace test;

// ---- Mirrors ----

// The unit square plus an unused point, both left points and the extra one on x = 0:
// 5 points, 4 corners.
std::shared_ptr<Mesh> squareOnMirrorPlane() {
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3});
    // This point lies on the plane and no face uses it, so mirroring must not copy it; the seven
    // expected colors show that only points 1 and 2 are copied.
    m->points.push_back({0, 2, 0});
    return m;
}

TEST_F(MeshRefineTest, MirrorCopiesOffPlanePointsAndReversesFaces) {
    auto m = squareOnMirrorPlane();
    // Four normals for four corners. The mirrored corners come out in reversed order with x
    // negated, so {1, 1, 0} of corner 3 becomes the first new normal, {-1, 1, 0}.
    fill(m->normals, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}});  // per corner
    fill(m->tangents, {{1, 0, 0, 1}, {1, 0, 0, -1}, {0, 1, 0, 1}, {2, 0, 0, -1}});
    fill(m->m_uv[0], {{0, 0}, {1, 0}, {1, 1}, {0, 1}});  // per corner
    fill(m->colors,
         {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}, {4, 0, 0, 1}});  // per point
    fill(m->velocities, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}});
    fill(m->material_ids, {7});
    // One weight per point. Copied points 5 and 6 should take the weights of points 1 and 2, which
    // are 0.2 and 0.3.
    m->addBone("/bone")->weights.assign(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}.data(), 5);
    auto frame = BlendShapeFrameData::create();
    fill(frame->points, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}});
    fill(frame->normals, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}});
    m->addBlendShape("shape")->frames.push_back(frame);

    // A unit x normal at distance 0 is the plane x = 0. Points 0, 3 and 4 lie on it and are shared
    // by both faces; the others are copied with x negated.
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
    // The tangents follow the same reversed order. Only x is negated and w is kept: {1, 0, 0, -1}
    // of corner 1 becomes {-1, 0, 0, -1} at corner 6.
    EXPECT_EQ(flat(m->tangents), flat(std::vector<float4>{{1, 0, 0, 1},
                                                          {1, 0, 0, -1},
                                                          {0, 1, 0, 1},
                                                          {2, 0, 0, -1},
                                                          {-2, 0, 0, -1},
                                                          {0, 1, 0, 1},
                                                          {-1, 0, 0, -1},
                                                          {-1, 0, 0, 1}}));
    // UVs are copied in reversed corner order with no change to their values.
    EXPECT_EQ(
        flat(m->m_uv[0]),
        flat(std::vector<float2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    EXPECT_EQ(m->colors.size(), 7u);
    // Per-point colors are copied from the source point unchanged.
    EXPECT_EQ(m->colors[5].x, 1.0f);
    EXPECT_EQ(m->colors[6].x, 2.0f);
    EXPECT_EQ(m->velocities.size(), 7u);
    // Velocities are vectors, so their x is negated like positions: {1, 1, 0} of point 1 becomes
    // {-1, 1, 0}.
    EXPECT_EQ(flat(std::vector<float3>{m->velocities[5], m->velocities[6]}),
              (std::vector<float>{-1, 1, 0, -2, 1, 0}));
    EXPECT_EQ(elements(m->material_ids), (std::vector<int32_t>{7, 7}));
    EXPECT_EQ(elements(m->bones[0]->weights),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.2f, 0.3f}));
    // Blend shape frame points are per point and grow with the mesh: 5 + 2 = 7. Frame normals are
    // per corner and grow with the corners: 4 + 4 = 8.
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
    // With skip_reindex, refine leaves the quad as a quad, so the index list keeps four corners
    // per face. The copied face 3, 2, 1, 0 becomes 3, 5, 4, 0 because points 2 and 1 are copied as
    // 5 and 4.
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
    // Without skip_reindex the result is checked as a single submesh entry. The point count stays
    // 24 because no points are shared.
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
    // The points are still mirrored and appended in order, and the face counts stay empty.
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
    // The back corners hold the triangle's corner normals in reversed order and negated, so {0, 0,
    // 1} of corner 2 becomes {0, 0, -1}.
    EXPECT_EQ(flat(m->normals), flat(std::vector<float3>{{1, 0, 0},
                                                         {0, 1, 0},
                                                         {0, 0, 1},
                                                         {1, 1, 1},
                                                         {2, 2, 2},
                                                         {-0.0f, -0.0f, -1},
                                                         {-0.0f, -1, -0.0f},
                                                         {-1, -0.0f, -0.0f}}));
    // All three tangent components are negated, and w keeps its sign: {0, 1, 0, -1} becomes {0,
    // -1, 0, -1}.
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
    // The result has one normal per corner, six in all. The back triangle's three carry the
    // normals of points 2, 1 and 0 in that order.
    EXPECT_EQ(flat(m->normals),
              flat(std::vector<float3>{
                  {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
}

TEST_F(MeshRefineTest, BackFacesThroughRefineDoubleTheTriangles) {
    auto m = makeMesh(kSquare, {4}, {0, 1, 2, 3}, Flag::add_back_faces);
    m->refine();
    // refine splits the square into 0, 1, 2 and 0, 2, 3 and adds their reversals, 3, 2, 1 and 3,
    // 1, 0. No points are copied.
    EXPECT_EQ(elements(m->indices), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 3, 2, 1, 3, 1, 0}));
    EXPECT_EQ(m->points.size(), 4u);
}

TEST_F(MeshRefineTest, MirrorAndBackFacesRefuseBadTopology) {
    // A face count of 4 needs more corners than the three indices, so mirror and addBackFaces each
    // warn once and change nothing.
    auto m = makeMesh(numberedPoints(3), {4}, {0, 1, 2});
    m->mirror({1, 0, 0}, 0.0f);
    m->addBackFaces();
    // Index 7 points past the three points. The mesh fails a separate range check with its own
    // warning.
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

}  // namespace
}  // namespace ms
