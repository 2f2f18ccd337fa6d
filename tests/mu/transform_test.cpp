/*
 * Tests the transform kernels, once per instruction set build through test::PerBuild: points and
 * vectors by a 4x4 matrix, negating x, scaling, and normalizing. Inputs sit in GuardedBuffer,
 * whose end meets an inaccessible page, so reads past the count fault. Outputs go to AlignedArray,
 * whose 0xA5 guard tail catches writes past the count. Results are compared bit for bit with
 * golden values or the fallback build. The AVX-512 build fuses multiply-add pairs and so has its
 * own golden values or a bound. Counts run from 0 to kMaxCount so every block/tail split occurs.
 */
#include "mu/kernels/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel_builds.h"
#include "mu/vector_math.h"

namespace mu {
namespace {

using test::GuardedBuffer;

// Two whole blocks of the widest build plus one: every block/tail split occurs.
constexpr int kMaxCount = 33;

// Bits and FromBits reinterpret through memcpy, so comparisons on them tell -0 from +0 and one NaN
// from another.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Turns one stored triple of a golden row into a float3.
float3 FromBits(const uint32_t (&b)[3]) {
    return {FromBits(b[0]), FromBits(b[1]), FromBits(b[2])};
}

// c is 0, 1 or 2; any other value gives z.
float Component(float3 v, int c) {
    return c == 0 ? v.x : c == 1 ? v.y : v.z;
}

// Reads the current test parameter, so it works only inside a TEST_P body. This is the one build
// that uses the fused golden values and the looser bound.
bool IsAvx512() {
    return test::PerBuild::GetParam().level == kernels::IsaLevel::Avx512Skx;
}

// 64-byte aligned array of n elements followed by guard elements whose bits must
// survive every kernel call.
template <class T>
class AlignedArray {
public:
    static constexpr int kGuard = 4;
    explicit AlignedArray(int n) : n_(n) {
        // Rounds the size up to a multiple of 64, as aligned_alloc requires. For float3 with n =
        // 5: (9 * 12 + 63) / 64 * 64 = 128 bytes. With n = 0 it is still 64, enough for the guard.
        // The whole block, padding included, is filled with 0xA5.
        const size_t bytes = ((n + kGuard) * sizeof(T) + 63) / 64 * 64;
        data_ = static_cast<T*>(std::aligned_alloc(64, bytes));
        std::memset(static_cast<void*>(data_), 0xA5, bytes);
    }
    // Copying is deleted so the pointer from aligned_alloc is freed exactly once.
    ~AlignedArray() { std::free(data_); }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;

    T* data() { return data_; }
    T& operator[](int i) { return data_[i]; }
    // Checks only the kGuard elements directly after element n_, not the rounding padding beyond
    // them.
    bool GuardIntact() const {
        const auto* guard = reinterpret_cast<const unsigned char*>(data_ + n_);
        for (size_t i = 0; i < kGuard * sizeof(T); ++i)
            if (guard[i] != 0xA5)
                return false;
        return true;
    }

private:
    int n_;
    T* data_;
};

// Bitwise, so a -0 where +0 is expected fails.
void ExpectSameBits(float3 actual, float3 expected, const char* what, int i) {
    EXPECT_EQ(Bits(actual.x), Bits(expected.x)) << what << " element " << i << " x";
    EXPECT_EQ(Bits(actual.y), Bits(expected.y)) << what << " element " << i << " y";
    EXPECT_EQ(Bits(actual.z), Bits(expected.z)) << what << " element " << i << " z";
}

// A fixed seed gives repeatable data within one standard library; components are uniform in
// [-range, range).
std::vector<float3> RandomVectors(int n, float range, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-range, range);
    std::vector<float3> v(n);
    for (auto& e : v) e = {d(rng), d(rng), d(rng)};
    return v;
}

// Golden values: matrix and points are random floats; the results were rounded from
// exact rational arithmetic with python3 (fractions), once with every operation
// rounded in the SSE4.1 order and once with the AVX-512 build's fused pairs.
const uint32_t kMatrix[4][3] = {{0xBF34652F, 0xBFB2C3E6, 0x3F1A8E91},
                                {0xBFDAE9A2, 0x3E12F902, 0xBF0988D8},
                                {0xBFE24DF7, 0x3CF3A773, 0xBFECCD5E},
                                {0xBE87E4C6, 0xBFDC3BE9, 0xBFD18E10}};

// For one input, the expected result bits of points and of vectors, each in the per-operation
// rounding order and in the fused order.
struct GoldenPoint {
    uint32_t in[3];
    uint32_t point_rounded[3], point_fused[3];
    uint32_t vector_rounded[3], vector_fused[3];
};

// Three inputs that tests cycle through with i % 3, so every element of every count has a known
// answer.
const GoldenPoint kGolden[] = {
    {{0xC17189E1, 0x4282BDA8, 0xC2967AAE},
     {0x41FCC51D, 0x41D40F2D, 0x42BAA598},
     {0x41FCC51B, 0x41D40F2E, 0x42BAA597},
     {0x41FEE4B0, 0x41E1D2EC, 0x42BDEBD0},
     {0x41FEE4AE, 0x41E1D2ED, 0x42BDEBCF}},
    {{0xC2B55DEF, 0x428F632C, 0xC2285005},
     {0x4176A8F6, 0x4305F77E, 0xC18876A1},
     {0x4176A8F5, 0x4305F77F, 0xC18876A3},
     {0x417AE81C, 0x4307AFF6, 0xC176BB80},
     {0x417AE81B, 0x4307AFF7, 0xC176BB84}},
    {{0x41F4C3CE, 0x426FB70A, 0xC2A616AF},
     {0x41B40851, 0xC21946B0, 0x430A4587},
     {0x41B4084E, 0xC21946B1, 0x430A4588},
     {0x41B627E4, 0xC21264D1, 0x430BE8A3},
     {0x41B627E1, 0xC21264D2, 0x430BE8A4}},
};

// Row c of kMatrix becomes m.m[c] with the given w; m.m[3] is the translation row. Callers set w
// to NaN to prove it is never read.
float4x4 GoldenMatrix(float w) {
    float4x4 m;
    for (int c = 0; c < 4; ++c)
        m.m[c] = {FromBits(kMatrix[c][0]), FromBits(kMatrix[c][1]), FromBits(kMatrix[c][2]), w};
    return m;
}

class Transform : public test::PerBuild {};

TEST_P(Transform, EveryCountRoundsAsItsBuildAndStaysInBounds) {
    // The w components must not be read: a NaN there changes nothing.
    const float4x4 m = GoldenMatrix(std::numeric_limits<float>::quiet_NaN());
    const bool fused = IsAvx512();
    for (int n = 0; n <= kMaxCount; ++n) {
        // A new source per count, ending at the inaccessible page; with n = 0 the kernels must not
        // read it at all.
        GuardedBuffer source(n * sizeof(float3));
        float3* src = source.as<float3>();
        for (int i = 0; i < n; ++i) src[i] = FromBits(kGolden[i % 3].in);
        AlignedArray<float3> points(n), vectors(n);
        TransformPoints(m, src, points.data(), size_t(n));
        TransformVectors(m, src, vectors.data(), size_t(n));
        for (int i = 0; i < n; ++i) {
            const GoldenPoint& g = kGolden[i % 3];
            ExpectSameBits(points[i], FromBits(fused ? g.point_fused : g.point_rounded), "point",
                           i);
            ExpectSameBits(vectors[i], FromBits(fused ? g.vector_fused : g.vector_rounded),
                           "vector", i);
        }
        EXPECT_TRUE(points.GuardIntact()) << n;
        EXPECT_TRUE(vectors.GuardIntact()) << n;
    }
}

// Each kernel runs once with a separate destination and once with src == dst, and the two results
// must match bit for bit.
TEST_P(Transform, InPlaceEqualsSeparateDestination) {
    const float4x4 m = GoldenMatrix(1.0f);
    const std::vector<float3> input = RandomVectors(kMaxCount, 50.0f, 1);
    // Both kernels share one signature, so the loop runs over their function pointers.
    for (auto kernel : {&TransformPoints, &TransformVectors}) {
        AlignedArray<float3> separate(kMaxCount), in_place(kMaxCount);
        std::memcpy(in_place.data(), input.data(), sizeof(float3) * kMaxCount);
        kernel(m, input.data(), separate.data(), kMaxCount);
        kernel(m, in_place.data(), in_place.data(), kMaxCount);
        for (int i = 0; i < kMaxCount; ++i) ExpectSameBits(in_place[i], separate[i], "in place", i);
    }
}

TEST_P(Transform, SpecialMatrices) {
    const float inf = std::numeric_limits<float>::infinity();
    const float3 input[5] = {{1.5f, -2.0f, 3.25f},
                             {-0.0f, 0.0f, -0.0f},
                             {1e30f, -1e-30f, 7.0f},
                             {0.125f, 1024.0f, -3.0f},
                             {-9.0f, 0.5f, 0.0f}};
    struct Case {
        const char* name;
        float4x4 m;
        bool points;
        float scale;  // expected result: input * scale, compared with == (so -0 == +0)
    };
    // Vectors ignore row 3, so translation alone leaves them unchanged. The last case puts
    // infinity and NaN in every w, which stay harmless only while w is never read.
    const Case cases[] = {
        {"identity points", float4x4_identity(), true, 1.0f},
        {"translation only, vectors",
         {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, -6, 7, 1}}},
         false,
         1.0f},
        {"uniform scale 2, vectors", scale44({2, 2, 2}), false, 2.0f},
        {"infinite and NaN w",
         {{{1, 0, 0, inf}, {0, 1, 0, -inf}, {0, 0, 1, NAN}, {0, 0, 0, NAN}}},
         true,
         1.0f},
    };
    for (const Case& c : cases) {
        AlignedArray<float3> out(5);
        (c.points ? TransformPoints : TransformVectors)(c.m, input, out.data(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(out[i] == input[i] * c.scale) << c.name << " element " << i;
    }
    // The translation is added last, so a negative zero comes back positive.
    AlignedArray<float3> out(1);
    // Input 1 is (-0, +0, -0); only x and z start negative, so only they are checked for +0.
    TransformPoints(float4x4_identity(), &input[1], out.data(), 1);
    EXPECT_EQ(Bits(out[0].x), 0u);
    EXPECT_EQ(Bits(out[0].z), 0u);
}

TEST_P(Transform, MatchesFallbackOnRandomData) {
    // The fallback rounds every operation in the SSE4.1 order: SSE4.1 and AVX must give
    // its bits, AVX-512 (fused pairs) must stay within a few units of the largest term.
    constexpr int n = 1000;
    const std::vector<float3> input = RandomVectors(n, 1000.0f, 2);
    // A w of 0 keeps the golden matrix finite for the bound computed below.
    const float4x4 m = GoldenMatrix(0.0f);
    for (bool points : {true, false}) {
        AlignedArray<float3> out(n), ref(n);
        (points ? TransformPoints : TransformVectors)(m, input.data(), out.data(), n);
        (points ? kernels::fallback::TransformPoints : kernels::fallback::TransformVectors)(
            m, input.data(), ref.data(), n);
        for (int i = 0; i < n; ++i) {
            // Every build except AVX-512 must reproduce the fallback's bits exactly.
            if (!IsAvx512()) {
                ExpectSameBits(out[i], ref[i], "random", i);
                continue;
            }
            const float3 p = input[i];
            for (int c = 0; c < 3; ++c) {
                // The bound is 4 units of 2^-24 times the sum of the absolute terms; if they total
                // 1000, it allows about 2.4e-4. The translation term is included for vectors too,
                // which only widens their bound.
                const float terms = std::fabs(at(m, 0, c) * p.x) + std::fabs(at(m, 1, c) * p.y) +
                                    std::fabs(at(m, 2, c) * p.z) + std::fabs(at(m, 3, c));
                EXPECT_NEAR(Component(out[i], c), Component(ref[i], c), 4 * terms * 0x1p-24f)
                    << i << " component " << c;
            }
        }
    }
}

class NegateAndScale : public test::PerBuild {};

TEST_P(NegateAndScale, NegateXFlipsOnlyTheSignOfX) {
    // Seven values against widths of 3 and 4 put each value, including NaN, infinity and a
    // subnormal, into the x slot at some element.
    const float values[] = {1.5f, -2.0f, 0.0f, -0.0f, NAN, -INFINITY, 1e-40f};
    for (int n = 0; n <= kMaxCount; ++n) {
        GuardedBuffer b3(n * sizeof(float3)), b4(n * sizeof(float4));
        float* f3 = b3.as<float>();
        float* f4 = b4.as<float>();
        for (int i = 0; i < 3 * n; ++i) f3[i] = values[i % 7];
        for (int i = 0; i < 4 * n; ++i) f4[i] = values[i % 7];
        NegateX(b3.as<float3>(), size_t(n));
        NegateX(b4.as<float4>(), size_t(n));
        for (auto [f, width] : {std::pair{f3, 3}, std::pair{f4, 4}}) {
            for (int i = 0; i < width * n; ++i) {
                const float before = values[i % 7];
                // Only x may change, and only in its sign bit; for NaN the test requires only that
                // the result is still NaN.
                if (i % width != 0)
                    EXPECT_EQ(Bits(f[i]), Bits(before)) << "width " << width << " float " << i;
                else if (std::isnan(before))
                    EXPECT_TRUE(std::isnan(f[i])) << "width " << width << " float " << i;
                else
                    EXPECT_EQ(Bits(f[i]), Bits(before) ^ 0x80000000u)
                        << "width " << width << " float " << i;
            }
        }
    }
}

TEST_P(NegateAndScale, ScaleValuesIsOneRoundedProduct) {
    // Golden products rounded from exact rational arithmetic with python3 (fractions).
    struct Case {
        uint32_t x, s, expected;
    };
    const Case cases[] = {
        {0x3F8CCCCD, 0x40533333, 0x406851EC},  // 1.1 * 3.3
        {0xC0E80000, 0x3DCCCCCD, 0xBF39999A},  // -7.25 * 0.1
        {0x1E3CE508, 0x1E3CE508, 0x000116C2},  // 1e-20 * 1e-20: subnormal result kept
        {0x7F61B1E6, 0x40000000, 0x7F800000},  // 3e38 * 2 overflows to +inf
        {0xC0A00000, 0x00000000, 0x80000000},  // -5 * 0 = -0
        {0x40A00000, 0xBF800000, 0xC0A00000},  // 5 * -1 = -5
    };
    // Two whole blocks of the widest build (64 floats each) plus one.
    for (int n = 0; n <= 129; ++n) {
        for (const Case& c : cases) {
            GuardedBuffer buffer(n * sizeof(float));
            float* f = buffer.as<float>();
            for (int i = 0; i < n; ++i) f[i] = FromBits(c.x);
            ScaleValues(f, FromBits(c.s), size_t(n));
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(Bits(f[i]), c.expected) << "count " << n << " float " << i;
        }
    }
    float inf = INFINITY;
    // Infinity times zero is NaN, so ScaleValues is a plain product with no special case for zero.
    ScaleValues(&inf, 0.0f, 1);
    EXPECT_TRUE(std::isnan(inf));
}

TEST_P(NegateAndScale, ScaleFloat3CountsThreeFloatsPerElement) {
    GuardedBuffer buffer(16 * sizeof(float));
    float* f = buffer.as<float>();
    for (int i = 0; i < 16; ++i) f[i] = float(i + 1);
    // Five float3 elements cover 15 floats; the 16th must stay untouched.
    ScaleValues(reinterpret_cast<float3*>(f), -2.0f, 5);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(f[i], -2.0f * float(i + 1)) << i;
    EXPECT_EQ(f[15], 16.0f);
}

class Normalize : public test::PerBuild {};

// Unit results differ from the exact quotient by the estimate's residue after one
// Newton step (below 2^-22 for the 12-bit estimate) plus a few roundings.
constexpr double kUnitTolerance = 1e-6;

void ExpectUnitOf(float3 actual, float3 v, int i) {
    // The reference length is computed in double, so only the kernel's own error counts against
    // the tolerance.
    const double len = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    EXPECT_NEAR(actual.x, v.x / len, kUnitTolerance) << i;
    EXPECT_NEAR(actual.y, v.y / len, kUnitTolerance) << i;
    EXPECT_NEAR(actual.z, v.z / len, kUnitTolerance) << i;
}

TEST_P(Normalize, EveryCountGivesUnitVectorsAndStaysInBounds) {
    const std::vector<float3> input = RandomVectors(kMaxCount, 100.0f, 3);
    for (int n = 0; n <= kMaxCount; ++n) {
        AlignedArray<float3> a(n);
        std::memcpy(a.data(), input.data(), n * sizeof(float3));
        NormalizeVectors(a.data(), size_t(n));
        for (int i = 0; i < n; ++i) ExpectUnitOf(a[i], input[i], i);
        EXPECT_TRUE(a.GuardIntact()) << n;
    }
    // Counts that are a multiple of 4 keep the array 16-byte aligned when it ends at an
    // inaccessible page, which catches reads past the end.
    for (int n = 4; n <= kMaxCount; n += 4) {
        GuardedBuffer buffer(n * sizeof(float3));
        float3* a = buffer.as<float3>();
        std::memcpy(a, input.data(), n * sizeof(float3));
        NormalizeVectors(a, size_t(n));
        ExpectUnitOf(a[n - 1], input[n - 1], n - 1);
    }
}

TEST_P(Normalize, ThreeFourZero) {
    // 0.6 and 0.8 are 0x3F19999A and 0x3F4CCCCD; a few units in the last place allowed.
    alignas(64) float3 v[17];
    for (auto& e : v) e = {3.0f, 4.0f, 0.0f};
    // All 17 elements are identical, so a block and its tail must give the same near-exact answer.
    NormalizeVectors(v, 17);  // a block of 16 and a trailing element in every build
    for (int i = 0; i < 17; ++i) {
        EXPECT_NEAR(double(Bits(v[i].x)), double(0x3F19999A), 4.0) << i;
        EXPECT_NEAR(double(Bits(v[i].y)), double(0x3F4CCCCD), 4.0) << i;
        EXPECT_EQ(v[i].z, 0.0f) << i;
    }
}

TEST_P(Normalize, ZeroAndInfiniteLengthsGiveNaN) {
    // Zero, underflowing, overflowing and infinite lengths meet 0 * inf in the Newton
    // step and give the default NaN; a NaN component passes its own NaN on.
    const float inf = INFINITY;
    struct Case {
        float3 v;
        bool default_nan;
    };
    const Case cases[] = {{{0, 0, 0}, true},     {{-0.0f, 0, -0.0f}, true}, {{1e-30f, 0, 0}, true},
                          {{3e20f, 0, 0}, true}, {{inf, 1, 2}, true},       {{1, -inf, 0}, true},
                          {{NAN, 1, 1}, false}};
    alignas(64) float3 v[kMaxCount];
    for (const Case& c : cases) {
        // The bad vector sits in a whole block (index 0) and in the tail (index 32).
        for (int i = 0; i < kMaxCount; ++i) v[i] = {1, 2, 2};
        // Elements 0 and 32 go bad while the rest stay (1, 2, 2), whose length is 3.
        v[0] = v[kMaxCount - 1] = c.v;
        NormalizeVectors(v, kMaxCount);
        for (int i : {0, kMaxCount - 1}) {
            for (float r : {v[i].x, v[i].y, v[i].z}) {
                if (c.default_nan)
                    EXPECT_EQ(Bits(r), 0xFFC00000u) << c.v.x << " at " << i;
                else
                    EXPECT_TRUE(std::isnan(r)) << c.v.x << " at " << i;
            }
        }
        // The neighbour must still come out as a unit vector, so a bad lane does not spill into
        // its block.
        ExpectUnitOf(v[1], {1, 2, 2}, 1);
    }
}

TEST_P(Normalize, CloseToFallback) {
    constexpr int n = 1000;
    const std::vector<float3> input = RandomVectors(n, 1e4f, 4);
    AlignedArray<float3> out(n), ref(n);
    std::memcpy(out.data(), input.data(), n * sizeof(float3));
    std::memcpy(ref.data(), input.data(), n * sizeof(float3));
    NormalizeVectors(out.data(), n);
    // The two builds differ in estimate and rounding, so they are compared within the unit
    // tolerance, not bit for bit.
    kernels::fallback::NormalizeVectors(ref.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(out[i].x, ref[i].x, kUnitTolerance) << i;
        EXPECT_NEAR(out[i].y, ref[i].y, kUnitTolerance) << i;
        EXPECT_NEAR(out[i].z, ref[i].z, kUnitTolerance) << i;
    }
}

// Each suite runs once per build that test::PerBuild provides.
MU_INSTANTIATE_PER_BUILD(Transform);
MU_INSTANTIATE_PER_BUILD(NegateAndScale);
MU_INSTANTIATE_PER_BUILD(Normalize);

TEST(NormalizeBuilds, Sse41AndAvxGiveIdenticalBits) {
    // Runs only where the CPU supports AVX, then calls both builds directly. 101 elements give
    // whole blocks and a tail, and every bit must match.
    if (kernels::DetectIsaLevel() < kernels::IsaLevel::Avx)
        GTEST_SKIP() << "no AVX";
    constexpr int n = 101;
    const std::vector<float3> input = RandomVectors(n, 10.0f, 5);
    alignas(64) float3 a[n], b[n];
    std::memcpy(a, input.data(), sizeof(a));
    std::memcpy(b, input.data(), sizeof(b));
    kernels::sse41::NormalizeVectors(a, n);
    kernels::avx::NormalizeVectors(b, n);
    for (int i = 0; i < n; ++i) ExpectSameBits(a[i], b[i], "sse41 vs avx", i);
}

}  // namespace
}  // namespace mu
