#include "mu/kernels/normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel_arithmetic.h"
#include "kernel_builds.h"

namespace mu {
namespace {

using test::Bits;
using test::GuardedBuffer;
using test::SentinelBuffer;

constexpr double kUlps = 1.0 / (1 << 20);  // a few units in the last place of 1

struct Mesh {
    std::vector<float3> points;
    std::vector<int32_t> indices;
    int32_t triangles() const { return int32_t(indices.size() / 3); }
    int32_t point_count() const { return int32_t(points.size()); }
};

// Runs mu::ComputeNormals with points and indices ending at a page edge and a
// 64-byte aligned destination followed by sentinel bytes, which must stay intact.
std::vector<float3> Normals(const Mesh& mesh) {
    GuardedBuffer points(mesh.points.size() * sizeof(float3));
    GuardedBuffer indices(mesh.indices.size() * sizeof(int32_t));
    std::copy(mesh.points.begin(), mesh.points.end(), points.as<float3>());
    std::copy(mesh.indices.begin(), mesh.indices.end(), indices.as<int32_t>());
    SentinelBuffer dst(mesh.points.size() * sizeof(float3));
    ComputeNormals(dst.as<float3>(), points.as<float3>(), indices.as<int32_t>(), mesh.triangles(),
                   mesh.point_count());
    EXPECT_TRUE(dst.TailIntact()) << "written past the last point";
    return std::vector<float3>(dst.as<float3>(), dst.as<float3>() + mesh.points.size());
}

// The arithmetic of one build as mu/kernels/normals.h states it: face normals (first
// product fused in the AVX-512 build), sums in triangle and corner order,
// renormalisation with the build's estimate (14-bit for whole groups of 16 in the
// AVX-512 build).
std::vector<float3> ModelNormals(const test::Arithmetic& arith, const Mesh& mesh) {
    auto diff = [&](float a, float b, float c, float d) {
        return arith.fused ? std::fmaf(a, b, -(c * d)) : a * b - c * d;
    };
    std::vector<float3> sums(mesh.points.size(), float3{0.0f, 0.0f, 0.0f});
    for (int32_t t = 0; t < mesh.triangles(); ++t) {
        const int32_t* corner = &mesh.indices[3 * t];
        const float3 p0 = mesh.points[corner[0]], p1 = mesh.points[corner[1]],
                     p2 = mesh.points[corner[2]];
        const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
        const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
        const float3 n{diff(e1y, e2z, e1z, e2y), diff(e1z, e2x, e1x, e2z),
                       diff(e1x, e2y, e1y, e2x)};
        for (int c = 0; c < 3; ++c) {
            float3& sum = sums[corner[c]];
            sum.x += n.x;
            sum.y += n.y;
            sum.z += n.z;
        }
    }
    const int whole = mesh.point_count() / arith.lanes * arith.lanes;
    for (int v = 0; v < mesh.point_count(); ++v)
        test::Renormalize(arith, v < whole, sums[v].x, sums[v].y, sums[v].z);
    return sums;
}

Mesh RandomMesh(int points, int triangles, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-5.0f, 5.0f);
    std::uniform_int_distribution<int32_t> index(0, points - 1);
    Mesh mesh;
    for (int i = 0; i < points; ++i) mesh.points.push_back({coord(rng), coord(rng), coord(rng)});
    for (int i = 0; i < 3 * triangles; ++i) mesh.indices.push_back(index(rng));
    return mesh;
}

// A fan of `triangles` triangles around point 0, so that one group of lanes names
// the centre many times; the sums mix large and small faces.
Mesh Fan(int triangles) {
    Mesh mesh;
    mesh.points.push_back({0.0f, 0.0f, 0.5f});
    for (int i = 0; i <= triangles; ++i) {
        const float angle = 0.3f * float(i);
        const float radius = (i % 3 == 0) ? 1000.0f : 0.001f * float(i + 1);
        mesh.points.push_back(
            {radius * std::cos(angle), radius * std::sin(angle), 0.01f * float(i % 5)});
    }
    for (int i = 0; i < triangles; ++i) mesh.indices.insert(mesh.indices.end(), {0, i + 1, i + 2});
    return mesh;
}

class NormalsKernel : public test::PerBuild {
protected:
    test::Arithmetic arith() const { return test::ArithmeticOf(GetParam()); }

    void ExpectModel(const Mesh& mesh, const char* what) {
        const std::vector<float3> got = Normals(mesh);
        const std::vector<float3> want = ModelNormals(arith(), mesh);
        for (size_t v = 0; v < got.size(); ++v) {
            ASSERT_EQ(Bits(got[v].x), Bits(want[v].x)) << what << ", point " << v;
            ASSERT_EQ(Bits(got[v].y), Bits(want[v].y)) << what << ", point " << v;
            ASSERT_EQ(Bits(got[v].z), Bits(want[v].z)) << what << ", point " << v;
        }
    }
};

// Point and triangle counts from 1 to two groups of 16 plus one, with repeated
// indices, so that whole groups, the remaining triangles, the remaining points and
// lanes naming the same point all occur.
TEST_P(NormalsKernel, EveryPointIsTheBuildsArithmetic) {
    for (int points = 1; points <= 33; points += 4) {
        for (int triangles = 0; triangles <= 33; ++triangles)
            ExpectModel(RandomMesh(points, triangles, 97 * points + triangles), "random mesh");
    }
    ExpectModel(Fan(40), "fan");
}

TEST_P(NormalsKernel, OneTriangleFacesByItsWinding) {
    Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
    for (const float3& n : Normals(mesh)) {
        EXPECT_EQ(n.x, 0.0f);
        EXPECT_EQ(n.y, 0.0f);
        EXPECT_NEAR(n.z, 1.0f, kUlps);
    }
    mesh.indices = {0, 2, 1};
    for (const float3& n : Normals(mesh)) EXPECT_NEAR(n.z, -1.0f, kUlps);
}

TEST_P(NormalsKernel, LargerFacesWeighMore) {
    // Face normals (0, 0, 1) and (2, 0, 0); the shared points get (2, 0, 1) / sqrt(5)
    // (python3: 2 / math.sqrt(5), 1 / math.sqrt(5)).
    const Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}}, {0, 1, 2, 0, 2, 3}};
    const std::vector<float3> n = Normals(mesh);
    const double expected[4][3] = {{0.8944271909999159, 0, 0.4472135954999579},
                                   {0, 0, 1},
                                   {0.8944271909999159, 0, 0.4472135954999579},
                                   {1, 0, 0}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_NEAR(n[v].x, expected[v][0], kUlps) << v;
        EXPECT_NEAR(n[v].y, expected[v][1], kUlps) << v;
        EXPECT_NEAR(n[v].z, expected[v][2], kUlps) << v;
    }
}

TEST_P(NormalsKernel, UntouchedPointsGetTheDefaultNan) {
    for (int points = 1; points <= 33; ++points) {
        Mesh mesh{std::vector<float3>(points, float3{1, 2, 3}), {}};
        for (const float3& n : Normals(mesh)) {
            EXPECT_EQ(Bits(n.x), test::kDefaultNan) << points;
            EXPECT_EQ(Bits(n.y), test::kDefaultNan) << points;
            EXPECT_EQ(Bits(n.z), test::kDefaultNan) << points;
        }
    }
    ComputeNormals(nullptr, nullptr, nullptr, 0, 0);
    kernels::ComputeNormals(nullptr, nullptr, nullptr, -1, -1);
}

// A triangle whose first corner repeats another (by index or by coordinates)
// contributes exactly zero in every build; one whose second and third corners are
// equal does so where both products are rounded (all builds but AVX-512, which keeps
// the fused product's rounding error). Points 3 and 4, used by nothing else, stay NaN.
TEST_P(NormalsKernel, DegenerateTrianglesAddNothing) {
    const std::vector<float3> points{
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5.3f, -7.1f, 9.7f}, {5.3f, -7.1f, 9.7f}};
    const std::vector<float3> plain = Normals({points, {0, 1, 2}});
    struct Case {
        const char* what;
        std::vector<int32_t> degenerate;
        bool zero_in_fused_build;
    };
    const Case cases[] = {
        {"first equals second", {3, 3, 1}, true},
        {"first equals third", {3, 2, 3}, true},
        {"first has the second's coordinates", {3, 4, 1}, true},
        {"second equals third", {1, 3, 3}, false},
    };
    for (const Case& c : cases) {
        if (arith().fused && !c.zero_in_fused_build)
            continue;
        Mesh mesh{points, c.degenerate};
        mesh.indices.insert(mesh.indices.end(), {0, 1, 2});
        const std::vector<float3> n = Normals(mesh);
        for (size_t v = 0; v < points.size(); ++v) {
            EXPECT_EQ(Bits(n[v].x), Bits(plain[v].x)) << c.what << ", point " << v;
            EXPECT_EQ(Bits(n[v].y), Bits(plain[v].y)) << c.what << ", point " << v;
            EXPECT_EQ(Bits(n[v].z), Bits(plain[v].z)) << c.what << ", point " << v;
        }
    }
    EXPECT_EQ(Bits(plain[3].x), test::kDefaultNan);
}

// Independent of the build's arithmetic: on a smooth height field the normals are
// the normalised double-precision sums to within a few units in the last place.
TEST_P(NormalsKernel, HeightFieldNormalsMatchADoubleReference) {
    constexpr int kSide = 9;
    Mesh mesh;
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i)
            mesh.points.push_back(
                {float(i), float(j), 0.3f * std::sin(0.7f * i) * std::cos(0.4f * j)});
    }
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            const int32_t a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
        }
    }
    std::vector<double> sums(3 * mesh.points.size(), 0.0);
    for (int t = 0; t < mesh.triangles(); ++t) {
        const int32_t* k = &mesh.indices[3 * t];
        const float3 p0 = mesh.points[k[0]], p1 = mesh.points[k[1]], p2 = mesh.points[k[2]];
        const double e1[3] = {p1.x - double(p0.x), p1.y - double(p0.y), p1.z - double(p0.z)};
        const double e2[3] = {p2.x - double(p0.x), p2.y - double(p0.y), p2.z - double(p0.z)};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (int c = 0; c < 3; ++c) {
            for (int d = 0; d < 3; ++d) sums[3 * k[c] + d] += n[d];
        }
    }
    const std::vector<float3> got = Normals(mesh);
    for (size_t v = 0; v < got.size(); ++v) {
        const double* s = &sums[3 * v];
        const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        EXPECT_NEAR(got[v].x, s[0] / len, 4 * kUlps) << v;
        EXPECT_NEAR(got[v].y, s[1] / len, 4 * kUlps) << v;
        EXPECT_NEAR(got[v].z, s[2] / len, 4 * kUlps) << v;
    }
}

MU_INSTANTIATE_PER_BUILD(NormalsKernel);

}  // namespace
}  // namespace mu
