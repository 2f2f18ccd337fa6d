#include "mu/kernels/tangents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_builds.h"

namespace mu {
namespace {

using test::GuardedBuffer;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct Mesh {
    std::vector<float3> points;
    std::vector<float2> uv;
    std::vector<float3> normals;
    std::vector<int32_t> indices;

    int32_t AddPoint(float3 p, float2 t, float3 n = {0, 0, 1}) {
        points.push_back(p);
        uv.push_back(t);
        normals.push_back(n);
        return int32_t(points.size() - 1);
    }
    void AddTriangle(int32_t a, int32_t b, int32_t c) { indices.insert(indices.end(), {a, b, c}); }
    void SetTriangle(int j, int32_t a, int32_t b, int32_t c) {
        indices[3 * j] = a;
        indices[3 * j + 1] = b;
        indices[3 * j + 2] = c;
    }
    int32_t triangles() const { return int32_t(indices.size() / 3); }
};

// Copies an array so that it ends against an inaccessible page: reading past it faults.
template <class T>
class Guarded {
public:
    Guarded(const std::vector<T>& v, size_t n) : buffer_(n * sizeof(T)) {
        if (n)
            std::memcpy(buffer_.as<T>(), v.data(), n * sizeof(T));
    }
    const T* get() { return buffer_.as<T>(); }

private:
    GuardedBuffer buffer_;
};

// Runs the dispatched kernel on the first triangle_count triangles and point_count
// points, with every input against a guard page and a guard after the 64-byte
// aligned destination; fails the test if the guard changes.
std::vector<float4> Tangents(const Mesh& m, int32_t triangle_count = -1, int32_t point_count = -1,
                             void (*kernel)(float4*, const float3*, const float2*, const float3*,
                                            const int32_t*, int32_t, int32_t) = ComputeTangents) {
    if (triangle_count < 0)
        triangle_count = m.triangles();
    if (point_count < 0)
        point_count = int32_t(m.points.size());
    Guarded points(m.points, point_count), normals(m.normals, point_count);
    Guarded uv(m.uv, point_count);
    Guarded indices(m.indices, 3 * size_t(triangle_count));
    constexpr int kGuard = 4;
    auto* dst =
        static_cast<float4*>(std::aligned_alloc(64, ((point_count + kGuard) * 16 + 63) / 64 * 64));
    std::memset(static_cast<void*>(dst), 0xA5, (point_count + kGuard) * 16);
    kernel(dst, points.get(), uv.get(), normals.get(), indices.get(), triangle_count, point_count);
    for (int i = 0; i < kGuard * 16; ++i)
        EXPECT_EQ(reinterpret_cast<unsigned char*>(dst + point_count)[i], 0xA5) << "guard " << i;
    std::vector<float4> out(dst, dst + point_count);
    std::free(dst);
    return out;
}

// Results carry the estimates' residue after one Newton step (about 2^-22 relative
// per step with the 12-bit estimates) through a handful of steps.
constexpr float kTolerance = 2e-5f;

void ExpectTangent(float4 actual, float4 expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
    EXPECT_EQ(Bits(actual.w), Bits(expected.w)) << what;
}

// A gently bumped grid, its uv a slightly sheared copy of x and y and its normals
// tilted a little: every tangent is far from every threshold, so builds must agree.
Mesh Grid(int w, int h) {
    Mesh m;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float fx = float(x), fy = float(y);
            m.AddPoint({fx, fy, 0.1f * std::sin(fx + 2 * fy)}, {0.1f * fx + 0.01f * fy, 0.1f * fy},
                       {0.05f * std::cos(fx), -0.05f * std::sin(fy), 1.0f});
        }
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const int32_t i = y * w + x;
            m.AddTriangle(i, i + 1, i + w + 1);
            m.AddTriangle(i, i + w + 1, i + w);
        }
    return m;
}

// A fan of triangles around point 0: many lanes of one group name the same point.
Mesh Fan(int triangles) {
    Mesh m;
    m.AddPoint({0, 0, 0}, {0.5f, 0.5f});
    for (int i = 0; i <= triangles; ++i) {
        const float a = 5.5f * float(i) / float(triangles);  // below 2 pi: an open fan
        m.AddPoint({std::cos(a), std::sin(a), 0.2f * std::sin(3 * a)},
                   {0.5f + 0.4f * std::cos(a + 0.1f), 0.5f + 0.3f * std::sin(a)});
    }
    for (int i = 1; i <= triangles; ++i) m.AddTriangle(0, i, i + 1);
    return m;
}

class Tangent : public test::PerBuild {};

TEST_P(Tangent, RightTriangle) {
    // Expected: D = 1, weights pi/2, pi/4, pi/4; u along +x, so every point gets +x.
    Mesh m;
    m.AddPoint({0, 0, 0}, {0, 0});
    m.AddPoint({1, 0, 0}, {1, 0});
    m.AddPoint({0, 1, 0}, {0, 1});
    m.AddTriangle(0, 1, 2);
    for (const float4& t : Tangents(m)) ExpectTangent(t, {1, 0, 0, 1.0f}, "plain");
    m.uv[1] = {-1, 0};  // mirrored in u: D = -1
    for (const float4& t : Tangents(m)) ExpectTangent(t, {-1, 0, 0, -1.0f}, "mirrored");
}

TEST_P(Tangent, TextureAreaWeightsTheContribution) {
    // Point 0 is the right-angle corner of two triangles whose tangents are +x and +y.
    // Equal areas give (1, 1, 0) / sqrt(2); doubling the first triangle's uv makes its
    // |D| 4, giving (4, 1, 0) / sqrt(17). The bitangent sum (-1, 4, 0) lies on the
    // positive side of N x t = (-1, 4, 0), so w = +1.
    Mesh m;
    m.AddPoint({0, 0, 0}, {0, 0});
    m.AddPoint({1, 0, 0}, {1, 0});
    m.AddPoint({0, 1, 0}, {0, 1});
    m.AddPoint({-1, 0, 0}, {0, 1});  // uv = (y, -x): u grows along +y
    m.AddPoint({0, -1, 0}, {-1, 0});
    m.AddTriangle(0, 1, 2);
    m.AddTriangle(0, 3, 4);
    const float r2 = 1 / std::sqrt(2.0f), r17 = 1 / std::sqrt(17.0f);
    ExpectTangent(Tangents(m)[0], {r2, r2, 0, 1.0f}, "equal");
    m.uv[1] = {2, 0};
    m.uv[2] = {0, 2};
    ExpectTangent(Tangents(m)[0], {4 * r17, r17, 0, 1.0f}, "first doubled");
}

TEST_P(Tangent, PointsWithoutTrianglesGetAFrameFromTheirNormal) {
    // Worked by hand from the primary axis (the smallest normal component) and the
    // secondary vector; the last row is the case whose secondary vector is the
    // primary axis itself (w -1 by definition), t = unit(z - N * N.z) in python3.
    struct Case {
        float3 normal;
        float4 expected;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0, 1.0f}},
        {{1, 0, 0}, {0, 1, 0, 1.0f}},
        {{0, 1, 0}, {1, 0, 0, -1.0f}},
        {{0.8f, 0.6f, 0}, {0, 0, 1, -1.0f}},
        {{0.8f, 0.59f, 0.1f}, {-0.0804037968f, -0.0592978001f, 0.994996985f, -1.0f}},
    };
    Mesh m;
    for (const Case& c : cases) m.AddPoint({0, 0, 0}, {0, 0}, c.normal);
    // 17 points: whole groups and trailing points in every build.
    for (int copy = 0; copy < 3; ++copy)
        for (int i = 0; i < 5; ++i) m.AddPoint({0, 0, 0}, {0, 0}, cases[i].normal);
    m.AddPoint({0, 0, 0}, {0, 0}, cases[0].normal);
    m.AddPoint({0, 0, 0}, {0, 0}, cases[1].normal);
    const std::vector<float4> t = Tangents(m);
    for (size_t i = 0; i < t.size(); ++i) ExpectTangent(t[i], cases[i % 5].expected, "frame");
}

TEST_P(Tangent, NothingToDo) {
    Mesh m;
    EXPECT_TRUE(Tangents(m, 0, 0).empty());
    // Null pointers with zero counts are not touched.
    ComputeTangents(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

TEST_P(Tangent, DegenerateTrianglesAddNothing) {
    // A fan of 33 triangles (two groups of 16 and one more) around point 0; triangles 5
    // (inside a group) and 32 (the trailing one) are replaced by a degenerate triangle
    // sharing point 0, or by a valid filler far away. The fan's points, and the points
    // only the degenerate triangle touches, must come out the same in both meshes: no
    // NaN, no contribution.
    Mesh fan = Fan(33);
    const int32_t twin = fan.AddPoint({0, 0, 0}, {0.9f, 0.1f});  // at point 0's position
    const int32_t far_on_ray =
        fan.AddPoint({2 * fan.points[1].x, 2 * fan.points[1].y, 2 * fan.points[1].z},
                     {0.1f, 0.8f});  // collinear with 0 and 1
    const int32_t f0 = fan.AddPoint({10, 10, 0}, {0, 0});
    const int32_t f1 = fan.AddPoint({11, 10, 0}, {1, 0});
    const int32_t f2 = fan.AddPoint({10, 11, 0}, {0, 1});
    struct Case {
        const char* name;
        int32_t a, b, c;
    };
    const Case cases[] = {
        {"repeated index", 0, 0, 1},
        {"zero-length edge", 0, twin, 2},
        {"zero area", 0, 1, far_on_ray},
    };
    Mesh filler = fan;
    for (int j : {5, 32}) filler.SetTriangle(j, f0, f1, f2);
    const std::vector<float4> expected = Tangents(filler);
    for (const Case& c : cases) {
        Mesh m = fan;
        for (int j : {5, 32}) m.SetTriangle(j, c.a, c.b, c.c);
        const std::vector<float4> got = Tangents(m);
        for (int32_t i = 0; i < f0; ++i) {
            EXPECT_EQ(Bits(got[i].x), Bits(expected[i].x)) << c.name << " point " << i;
            EXPECT_EQ(Bits(got[i].y), Bits(expected[i].y)) << c.name << " point " << i;
            EXPECT_EQ(Bits(got[i].z), Bits(expected[i].z)) << c.name << " point " << i;
            EXPECT_EQ(Bits(got[i].w), Bits(expected[i].w)) << c.name << " point " << i;
            EXPECT_FALSE(std::isnan(got[i].x)) << c.name << " point " << i;
        }
    }
}

TEST_P(Tangent, SliversKeepTheirWeights) {
    // Nearly parallel edges (a, b, c almost on one line, b in the middle): rounding
    // can put a corner's cosine just past +-1, where the arc cosine is undefined. The
    // clamp keeps the weight at b close to pi, so b takes the sliver's tangent: u is
    // laid out against the line's direction, so the tangent is -dir.
    Mesh m;
    std::vector<float3> dirs;
    for (int k = 0; k < 300; ++k) {
        const float phi = 0.021f * float(k), l1 = 1.0f + 0.013f * float(k % 17),
                    l2 = 1.5f + 0.007f * float(k % 23), h = 1e-4f;
        const float3 dir{std::cos(phi), std::sin(phi), 0}, perp{-dir.y, dir.x, 0};
        const float3 a{float(k % 13), float(k % 7), 0};
        const int32_t ia = m.AddPoint(a, {0, 0});
        m.AddPoint({a.x + l1 * dir.x, a.y + l1 * dir.y, 0}, {-l1, 0});
        m.AddPoint({a.x + (l1 + l2) * dir.x + h * perp.x, a.y + (l1 + l2) * dir.y + h * perp.y, 0},
                   {-(l1 + l2), h});
        m.AddTriangle(ia, ia + 1, ia + 2);
        dirs.push_back(dir);
    }
    const std::vector<float4> t = Tangents(m);
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_TRUE(std::isfinite(t[i].x) && std::isfinite(t[i].y) && std::isfinite(t[i].z)) << i;
    for (size_t k = 0; k < dirs.size(); ++k) {
        const float4 b = t[3 * k + 1];
        EXPECT_LT(b.x * dirs[k].x + b.y * dirs[k].y, -0.99f) << "sliver " << k;
    }
}

TEST_P(Tangent, EveryCountMatchesFallback) {
    // Triangle counts 0 to 33 over 36 points, and point counts 0 to 36 with the
    // triangles that lie among them: whole groups and tails of every build.
    const Mesh grid = Grid(6, 6);
    const auto check = [&](int32_t triangles, int32_t points) {
        const std::vector<float4> got = Tangents(grid, triangles, points);
        const std::vector<float4> ref =
            Tangents(grid, triangles, points, kernels::fallback::ComputeTangents);
        for (int32_t i = 0; i < points; ++i) ExpectTangent(got[i], ref[i], "grid");
    };
    for (int32_t t = 0; t <= 33; ++t) check(t, 36);
    for (int32_t n = 0; n <= 36; ++n) {
        int32_t t = 0;  // the grid's triangles are ordered by their largest index
        while (t < grid.triangles() && grid.indices[3 * t + 2] < n && grid.indices[3 * t + 1] < n)
            ++t;
        check(t, n);
    }
    const Mesh fan = Fan(40);
    const std::vector<float4> got = Tangents(fan);
    const std::vector<float4> ref = Tangents(fan, -1, -1, kernels::fallback::ComputeTangents);
    for (size_t i = 0; i < got.size(); ++i) ExpectTangent(got[i], ref[i], "fan");
}

MU_INSTANTIATE_PER_BUILD(Tangent);

TEST(TangentBuilds, Sse41AndAvxGiveIdenticalBits) {
    // Same operations in the same order, and sums added in triangle order whatever the
    // lane count: a fan (shared centre) and a grid come out bit for bit the same.
    if (kernels::DetectIsaLevel() < kernels::IsaLevel::Avx)
        GTEST_SKIP() << "no AVX";
    for (const Mesh& m : {Fan(45), Grid(9, 7)}) {
        const std::vector<float4> a = Tangents(m, -1, -1, kernels::sse41::ComputeTangents);
        const std::vector<float4> b = Tangents(m, -1, -1, kernels::avx::ComputeTangents);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float4)), 0);
    }
}

}  // namespace
}  // namespace mu
