/*
 * Checks the scalar mesh kernels that build per-point normals and tangents. A Mesh keeps points,
 * uvs and triangle indices, and can rewrite itself as per-corner copies or as fifteen separate
 * arrays. Normals and Tangents push one mesh through a chosen layout into output prefilled with
 * 7s, so every point must be written by the kernel. Most expectations are exact bit patterns, so
 * the three layouts must compute in the same order. The polygon normal form runs once per build,
 * and the tangent helpers are also checked alone with hand-worked numbers.
 */
#include "mu/scalar_mesh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "kernel_builds.h"
#include "mu/vector_math.h"

namespace mu {
namespace {

using scalar::PerCorner;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kHalfPi = std::bit_cast<float>(0x3FC90FDBu);  // 1.5707964

// B and F reinterpret bits, so exact checks also see the sign of zero.
uint32_t B(float v) {
    return std::bit_cast<uint32_t>(v);
}
float F(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Distance in units in the last place between two finite floats of the same sign.
int64_t Ulps(float a, float b) {
    // Same-sign floats order like their bit patterns, so the integer difference counts the
    // representable steps between them. For example, 1.0f and the next float up are 1 apart.
    return std::llabs(int64_t(B(a)) - int64_t(B(b)));
}

// A triangle mesh given in the three triangle layouts.
struct Mesh {
    std::vector<float3> points;
    std::vector<float2> uv;
    std::vector<int32_t> indices;

    // This is integer division, so indices past the last whole triangle are ignored.
    int32_t Triangles() const { return static_cast<int32_t>(indices.size() / 3); }
    int32_t Points() const { return static_cast<int32_t>(points.size()); }
    std::vector<float3> Corners() const {
        std::vector<float3> out;
        // There is one entry per index, so a point shared by several triangles is copied once for
        // each use.
        for (int32_t i : indices) out.push_back(points[i]);
        return out;
    }
    std::vector<float2> CornerUv() const {
        std::vector<float2> out;
        for (int32_t i : indices) out.push_back(uv[i]);
        return out;
    }
    // Separate arrays: 0..8 x0 y0 z0 x1 y1 z1 x2 y2 z2, 9..14 u0 v0 u1 v1 u2 v2.
    std::vector<std::vector<float>> Separate() const {
        std::vector<std::vector<float>> a(15);
        for (int32_t j = 0; j < Triangles(); ++j)
            for (int k = 0; k < 3; ++k) {
                // j runs over triangles and k over corners, so entry j of every array describes
                // triangle j.
                const int32_t i = indices[3 * j + k];
                a[3 * k].push_back(points[i].x);
                a[3 * k + 1].push_back(points[i].y);
                a[3 * k + 2].push_back(points[i].z);
                a[9 + 2 * k].push_back(uv[i].x);
                a[9 + 2 * k + 1].push_back(uv[i].y);
            }
        return a;
    }
};

enum class Layout { Indexed, PerCorner, Separate };
const Layout kLayouts[] = {Layout::Indexed, Layout::PerCorner, Layout::Separate};
const char* Name(Layout layout) {
    return layout == Layout::Indexed     ? "indexed"
           : layout == Layout::PerCorner ? "per corner"
                                         : "separate";
}

std::vector<float3> Normals(const Mesh& mesh, Layout layout) {
    // The 7s make any point left unwritten fail its check. Every layout still gets the index array
    // and the point count, because normals are summed per point.
    std::vector<float3> dst(mesh.points.size(), float3{7, 7, 7});
    const int32_t* idx = mesh.indices.data();
    if (layout == Layout::Indexed) {
        scalar::ComputeNormals(dst.data(), mesh.points.data(), idx, mesh.Triangles(),
                               mesh.Points());
    } else if (layout == Layout::PerCorner) {
        const auto corners = mesh.Corners();
        scalar::ComputeNormals(PerCorner{}, dst.data(), corners.data(), idx, mesh.Triangles(),
                               mesh.Points());
    } else {
        const auto a = mesh.Separate();
        scalar::ComputeNormals(dst.data(), a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                               a[4].data(), a[5].data(), a[6].data(), a[7].data(), a[8].data(), idx,
                               mesh.Triangles(), mesh.Points());
    }
    return dst;
}

std::vector<float4> Tangents(const Mesh& mesh, const std::vector<float3>& normals, Layout layout) {
    // As in Normals, the normals are given per point in every layout, the per-corner one included.
    std::vector<float4> dst(mesh.points.size(), float4{7, 7, 7, 7});
    const int32_t* idx = mesh.indices.data();
    if (layout == Layout::Indexed) {
        scalar::ComputeTangents(dst.data(), mesh.points.data(), mesh.uv.data(), normals.data(), idx,
                                mesh.Triangles(), mesh.Points());
    } else if (layout == Layout::PerCorner) {
        const auto corners = mesh.Corners();
        const auto corner_uv = mesh.CornerUv();
        scalar::ComputeTangents(PerCorner{}, dst.data(), corners.data(), corner_uv.data(),
                                normals.data(), idx, mesh.Triangles(), mesh.Points());
    } else {
        const auto a = mesh.Separate();
        scalar::ComputeTangents(dst.data(), a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                                a[4].data(), a[5].data(), a[6].data(), a[7].data(), a[8].data(),
                                a[9].data(), a[10].data(), a[11].data(), a[12].data(), a[13].data(),
                                a[14].data(), normals.data(), idx, mesh.Triangles(), mesh.Points());
    }
    return dst;
}

void ExpectBits(const float3& v, const float3& expected) {
    EXPECT_EQ(B(v.x), B(expected.x));
    EXPECT_EQ(B(v.y), B(expected.y));
    EXPECT_EQ(B(v.z), B(expected.z));
}

bool AllNaN(const float3& v) {
    return std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z);
}

// Irregular two-triangle mesh plus a point (4) that no triangle names.
Mesh Irregular() {
    // Triangles 0,1,2 and 1,3,2 share points 1 and 2, so those points sum both cross products and
    // get equal rows in kIrregularNormals. Points 0 and 3 each see one triangle, and point 4 sees
    // none.
    return {{{0, 0, 0}, {2, 0, 0.5f}, {0.3f, 1.5f, 0}, {2.2f, 1.7f, 0.8f}, {5, 5, 5}},
            {{0, 0}, {1, 0.1f}, {0.05f, 0.9f}, {1.1f, 1}, {0, 0}},
            {0, 1, 2, 1, 3, 2}};
}

// python3 with float32 emulation (struct) of the stated steps: cross products
// summed per point in triangle order, then v * (1 / sqrt(dot(v, v))).
const uint32_t kIrregularNormals[4][3] = {{0xBE781098, 0x3D4673AD, 0x3F781098},
                                          {0xBEA0D699, 0xBD233127, 0x3F72D398},
                                          {0xBEA0D699, 0xBD233127, 0x3F72D398},
                                          {0xBEBFDE75, 0xBDF20CD2, 0x3F6B6891}};

TEST(ScalarNormals, OneTriangleFacesByItsWinding) {
    // The edges (1,0,0) and (0,1,0) cross to exactly (0,0,1). Reversing the winding swaps them and
    // gives (0,0,-1) with +0 in x and y, which ExpectBits checks bit for bit at all three points.
    const Mesh ccw{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}};
    Mesh cw = ccw;
    cw.indices = {0, 2, 1};
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(Name(layout));
        for (const float3& n : Normals(ccw, layout)) ExpectBits(n, {0, 0, 1});
        for (const float3& n : Normals(cw, layout)) ExpectBits(n, {0, 0, -1});
    }
}

TEST(ScalarNormals, IrregularMeshMatchesWorkedValuesInEveryLayout) {
    const Mesh mesh = Irregular();
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(Name(layout));
        const auto n = Normals(mesh, layout);
        for (int i = 0; i < 4; ++i)
            ExpectBits(n[i], {F(kIrregularNormals[i][0]), F(kIrregularNormals[i][1]),
                              F(kIrregularNormals[i][2])});
        // Point 4 is in no triangle, so its sum stays zero and normalises to NaN rather than
        // keeping the 7s.
        EXPECT_TRUE(AllNaN(n[4])) << "untouched point";
    }
}

TEST(ScalarNormals, SumsThatCancelGiveNaN) {
    // The same triangle twice with opposite windings.
    const Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2, 0, 2, 1}};
    // Each point sums (0,0,1) and (0,0,-1) to zero, and v * (1 / sqrt(0)) is 0 times infinity,
    // which is NaN.
    for (const float3& n : Normals(mesh, Layout::Indexed)) EXPECT_TRUE(AllNaN(n));
}

// The polygon form normalises through the dispatched kernel: run it per build.
class ScalarPolygonNormals : public test::PerBuild {};

TEST_P(ScalarPolygonNormals, QuadFaceNormalReachesEveryVertex) {
    // The first three vertices give edges (1,0,0) and (1,1,0), whose cross product is (0,0,1). x
    // and y must be exactly +0, while z is held only to 1e-6. Point 4 belongs to no face and comes
    // back NaN.
    const float3 points[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 3, 3}};
    const int32_t counts[1] = {4}, offsets[1] = {0}, indices[4] = {0, 1, 2, 3};
    alignas(16) float3 dst[5];
    EXPECT_TRUE(scalar::ComputeNormals(dst, points, counts, offsets, indices, 1, 5));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(B(dst[i].x), 0u);
        EXPECT_EQ(B(dst[i].y), 0u);
        EXPECT_NEAR(dst[i].z, 1.0f, 1e-6f);
    }
    EXPECT_TRUE(AllNaN(dst[4]));
}

TEST_P(ScalarPolygonNormals, OnlyTheFirstThreeVerticesDecideAndAnyAlignmentWorks) {
    // A strip of 12 non-planar quads and one pentagon over 2 x 14 points. The
    // reference sums each face's normal (from its first three vertices) in double
    // precision and normalises exactly; the kernel's estimate stays within 1e-6.
    std::vector<float3> points;
    for (int i = 0; i < 14; ++i) {
        // The rows take z from i % 3 and i % 2, so most quads are not flat and their fourth vertex
        // disagrees with the plane of the first three.
        points.push_back({float(i), 0, 0.1f * float(i % 3)});
        points.push_back({float(i), 1, 0.2f * float(i % 2)});
    }
    std::vector<int32_t> counts, offsets, indices;
    for (int q = 0; q < 12; ++q) {
        offsets.push_back(static_cast<int32_t>(indices.size()));
        counts.push_back(4);
        // Quad q walks bottom, next bottom, next top, top, so neighbouring quads share two points
        // and those points sum both face normals.
        indices.insert(indices.end(), {2 * q, 2 * q + 2, 2 * q + 3, 2 * q + 1});
    }
    offsets.push_back(static_cast<int32_t>(indices.size()));
    counts.push_back(5);
    // The pentagon reuses points 23, 24 and 25 from the last quads and adds the final column, 26
    // and 27.
    indices.insert(indices.end(), {24, 26, 27, 25, 23});
    const int32_t n = static_cast<int32_t>(points.size());

    std::vector<double> sum(3 * n, 0.0);
    for (size_t f = 0; f < counts.size(); ++f) {
        const int32_t* face = indices.data() + offsets[f];
        const float3 e1 = points[face[1]] - points[face[0]];
        const float3 e2 = points[face[2]] - points[face[0]];
        // The cross product is taken in double from float edges, so the reference keeps no float
        // rounding in the sum or the normalisation.
        const double c[3] = {double(e1.y) * e2.z - double(e1.z) * e2.y,
                             double(e1.z) * e2.x - double(e1.x) * e2.z,
                             double(e1.x) * e2.y - double(e1.y) * e2.x};
        // Each face's normal is added to all of its vertices, including those past the first
        // three.
        for (int32_t k = 0; k < counts[f]; ++k)
            for (int c3 = 0; c3 < 3; ++c3) sum[3 * face[k] + c3] += c[c3];
    }

    // Every start alignment of a float array: 0, 4, 8 and 12 bytes past a 16-byte boundary.
    alignas(64) float storage[3 * 28 + 4];
    // storage holds 88 floats: the 28 float3 outputs need 84, plus up to 3 floats of shift. Each
    // shift moves the start by one float.
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        auto* dst = reinterpret_cast<float3*>(storage + shift);
        EXPECT_TRUE(scalar::ComputeNormals(dst, points.data(), counts.data(), offsets.data(),
                                           indices.data(), static_cast<int32_t>(counts.size()), n));
        for (int32_t i = 0; i < n; ++i) {
            const double* s = &sum[3 * i];
            const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            EXPECT_NEAR(dst[i].x, s[0] / len, 1e-6) << i;
            EXPECT_NEAR(dst[i].y, s[1] / len, 1e-6) << i;
            EXPECT_NEAR(dst[i].z, s[2] / len, 1e-6) << i;
        }
    }
}

MU_INSTANTIATE_PER_BUILD(ScalarPolygonNormals);

TEST(ScalarTangents, RightTriangleFollowsGrowingU) {
    const Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}};
    Mesh mirrored = mesh;
    // Negating u at point 1 mirrors the uv map, so the tangent turns to -x and w, the handedness,
    // becomes -1.
    mirrored.uv[1] = {-1, 0};
    const std::vector<float3> normals(3, float3{0, 0, 1});
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(Name(layout));
        // The uv matches xy, so growing u runs along +x, giving tangent (1,0,0) with w = 1 at
        // every point.
        for (const float4& t : Tangents(mesh, normals, layout)) EXPECT_EQ(t, (float4{1, 0, 0, 1}));
        for (const float4& t : Tangents(mirrored, normals, layout))
            EXPECT_EQ(t, (float4{-1, 0, 0, -1}));
    }
}

TEST(ScalarTangents, PointsWithoutSumsGetTheFallbackFrame) {
    // Fallback: tangent from the axis of the normal's smallest component,
    // bitangent from the smaller of the two others, worked out by hand.
    const struct {
        float3 normal;
        float4 tangent;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0, 1}},
        {{1, 0, 0}, {0, 1, 0, 1}},
        {{0, 1, 0}, {1, 0, 0, -1}},
        {{0.8f, 0.6f, 0}, {0, 0, 1, -1}},  // primary z, secondary y: bitangent (-0.6, 0.8, 0)
    };
    // The mesh has no indices, so every point relies on the fallback frame. The points sit at the
    // origin and only their normals matter.
    Mesh no_triangles;
    std::vector<float3> normals;
    for (const auto& c : cases) {
        no_triangles.points.push_back({0, 0, 0});
        normals.push_back(c.normal);
    }
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(Name(layout));
        const auto t = Tangents(no_triangles, normals, layout);
        for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(t[i], cases[i].tangent) << i;
    }

    float3 s{0, 0, 0}, q{0, 0, 0};
    // Zero sums take the same fallback, and the bitangent it picks is written back into q.
    const float4 t = scalar::OrthonormalizeTangent(s, q, {0.8f, 0.6f, 0});
    EXPECT_EQ(t, (float4{0, 0, 1, -1}));
    EXPECT_NEAR(q.x, -0.6f, 1e-7f);
    EXPECT_NEAR(q.y, 0.8f, 1e-7f);
    EXPECT_EQ(q.z, 0.0f);
}

TEST(ScalarTangents, DegenerateTriangleAddsNothingAndNoNaN) {
    // Indices 0, 0, 1: a zero uv determinant, and two corners with a zero edge
    // (weight pi/2 times a zero contribution).
    const Mesh mesh{{{0, 0, 0}, {1, 0, 0}}, {{0, 0}, {1, 0}}, {0, 0, 1}};
    const std::vector<float3> normals(2, float3{0, 0, 1});
    // Both normals are +z and both points get the +z fallback result, so the degenerate triangle
    // contributed nothing.
    for (const float4& t : Tangents(mesh, normals, Layout::Indexed))
        EXPECT_EQ(t, (float4{1, 0, 0, 1}));
}

TEST(ScalarTangents, IrregularMeshMatchesWorkedValuesInEveryLayout) {
    // python3 with float32 emulation (struct) of the stated steps, acos from
    // math.acos rounded to float; the C runtime's acosf may differ in the last bit.
    const uint32_t expected[4][4] = {{0x3F774646, 0xBDA7A4CC, 0x3E7B7731, 0x3F800000},
                                     {0x3F73031F, 0xBCE935A7, 0x3EA05959, 0x3F800000},
                                     {0x3F72ED84, 0xBD32AACC, 0x3E9FF79F, 0x3F800000},
                                     {0x3F6D00E0, 0x3BB3818D, 0x3EC18788, 0x3F800000}};
    const Mesh mesh = Irregular();
    std::vector<float3> normals;
    for (const auto& n : kIrregularNormals) normals.push_back({F(n[0]), F(n[1]), F(n[2])});
    // Point 4 is in no triangle and gets +z, so its expected tangent is the +z fallback (1,0,0,1).
    normals.push_back({0, 0, 1});
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(Name(layout));
        const auto t = Tangents(mesh, normals, layout);
        // x, y and z allow 4 ulps, while w, the handedness sign, must match exactly.
        for (int i = 0; i < 4; ++i) {
            EXPECT_LE(Ulps(t[i].x, F(expected[i][0])), 4) << i;
            EXPECT_LE(Ulps(t[i].y, F(expected[i][1])), 4) << i;
            EXPECT_LE(Ulps(t[i].z, F(expected[i][2])), 4) << i;
            EXPECT_EQ(B(t[i].w), expected[i][3]) << i;
        }
        EXPECT_EQ(t[4], (float4{1, 0, 0, 1}));
    }
}

TEST(ScalarTangents, OrthonormalizeOverwritesTheSums) {
    const struct {
        float3 s, q;
        float4 tangent;
        float3 bitangent;
    } cases[] = {
        {{2, 0, 0.5f}, {0, 3, 0}, {1, 0, 0, 1}, {0, 1, 0}},
        {{2, 0, 0.5f}, {0, -3, 0}, {1, 0, 0, -1}, {0, -1, 0}},
        {{kNaN, 0, 0}, {0, 3, 0}, {1, 0, 0, 1}, {0, 1, 0}},  // NaN sum: fallback frame
        {{1, 0, 0}, {4, 0, 0}, {1, 0, 0, 1}, {0, 1, 0}},     // bitangent parallel: fallback
        // The projection onto t is scaled by the length of s (as in the kernel), so
        // with |s| = 2 a parallel bitangent leaves (4 - 8, 0, 0) and no fallback.
        {{2, 0, 0}, {4, 0, 0}, {1, 0, 0, -1}, {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        float3 s = c.s, q = c.q;
        // The sums are updated in place and must come back as the tangent xyz and the bitangent.
        // In the first case s = (2,0,0.5) loses its z along the normal and becomes (1,0,0), and q
        // = (0,3,0) becomes (0,1,0), right-handed, so w = 1.
        EXPECT_EQ(scalar::OrthonormalizeTangent(s, q, {0, 0, 1}), c.tangent);
        EXPECT_EQ(s, (float3{c.tangent.x, c.tangent.y, c.tangent.z}));
        EXPECT_EQ(q, c.bitangent);
    }
}

TEST(ScalarTangents, CornerAngleClampsToARightAngle) {
    const float3 o{0, 0, 0};
    const struct {
        float3 a, b;
        float angle;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, kHalfPi},  {{1, 0, 0}, {1, 1, 0}, F(0x3F490FDB)},  // pi/4
        {{1, 0, 0}, {-1, 0, 0}, kHalfPi},                                         // not pi
        {{1, 0, 0}, {-1, 1, 0}, kHalfPi},                                         // 135 degrees
        {{0, 0, 0}, {1, 0, 0}, kHalfPi},  // zero edge: NaN cosine counts as 0
        {{2, 0, 0}, {5, 0, 0}, 0.0f},
    };
    // Cosines below zero count as zero, so 180 and 135 degrees both give pi/2, and edges pointing
    // the same way give 0.
    for (const auto& c : cases)
        EXPECT_LE(Ulps(scalar::CornerAngle(c.a, c.b, o), c.angle), 1) << c.b.x << ", " << c.b.y;
}

TEST(ScalarTangents, TriangleContributionsAreAngleWeighted) {
    // Right isosceles triangle: corner angles pi/2, pi/4, pi/4; |D| = 1.
    float3 t[3], b[3];
    // The uv equals xy, so each tangent lies along x and each bitangent along y, each scaled only
    // by its corner's angle.
    scalar::ComputeTriangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {1, 0}, {0, 1}, t, b);
    const float angle[3] = {kHalfPi, F(0x3F490FDB), F(0x3F490FDB)};
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(Ulps(t[k].x, angle[k]), 1) << k;
        EXPECT_EQ(t[k].y, 0.0f);
        EXPECT_EQ(b[k].x, 0.0f);
        EXPECT_LE(Ulps(b[k].y, angle[k]), 1) << k;
    }
    // A uv determinant at 1e-8 or below gives nothing, even for a good triangle.
    scalar::ComputeTriangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {1e-4f, 0}, {0, 1e-4f},
                                    t, b);
    // The uv determinant here is 1e-4 * 1e-4 = 1e-8, right at the threshold. t and b from the
    // first call must be overwritten with zeros, not kept.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t[k], (float3{0, 0, 0}));
        EXPECT_EQ(b[k], (float3{0, 0, 0}));
    }
}

}  // namespace
}  // namespace mu
