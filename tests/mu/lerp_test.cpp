#include "mu/kernels/lerp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kernel_arithmetic.h"
#include "kernel_builds.h"

namespace mu {
namespace {

using test::Bits;
using test::FromBits;
using test::GuardedBuffer;
using test::SentinelBuffer;

constexpr int kMaxCount = 2 * 16 + 1;  // two blocks of the widest build, plus one
constexpr float kFactors[] = {0.0f, 1.0f, 0.3f, 0.5f, 1.5f, -0.25f};

std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -10.0f, float hi = 10.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& f : v) f = dist(rng);
    return v;
}

class LerpKernel : public test::PerBuild {
protected:
    test::Arithmetic arith() const { return test::ArithmeticOf(GetParam()); }
};

// Every count up to two blocks plus one, every factor: each float is the build's
// blend bit for bit; sources end at a page edge, so the tail reads nothing more, and
// the destination also ends at a page edge, so it writes nothing more.
TEST_P(LerpKernel, EveryFloatIsTheBuildsBlend) {
    for (float t : kFactors) {
        const float s = 1.0f - t;
        for (int n = 0; n <= kMaxCount; ++n) {
            const std::vector<float> a = RandomFloats(n, 1 + n), b = RandomFloats(n, 100 + n);
            GuardedBuffer ga(n * sizeof(float)), gb(n * sizeof(float)), gd(n * sizeof(float));
            std::copy(a.begin(), a.end(), ga.as<float>());
            std::copy(b.begin(), b.end(), gb.as<float>());
            Lerp(gd.as<float>(), ga.as<float>(), gb.as<float>(), size_t(n), t);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(Bits(gd.as<float>()[i]), Bits(test::Blend(arith(), a[i], b[i], s, t)))
                    << "t " << t << ", n " << n << ", i " << i;
            }
        }
    }
}

// t = 0.3f, a = 0xC08D219C, b = 0x41053B03 (worked out exactly with python3 fractions):
// rounded products and sum give 0xBF16D428, a * s fused onto the rounded b * t gives
// 0xBF16D427. Checked in a whole block and in the tail.
TEST_P(LerpKernel, FusedOnlyInTheAvx512Build) {
    const uint32_t expected = arith().fused ? 0xBF16D427u : 0xBF16D428u;
    std::vector<float> a(kMaxCount, FromBits(0xC08D219Cu)), b(kMaxCount, FromBits(0x41053B03u));
    std::vector<float> dst(kMaxCount);
    Lerp(dst.data(), a.data(), b.data(), dst.size(), 0.3f);
    for (float v : dst) EXPECT_EQ(Bits(v), expected);
}

TEST_P(LerpKernel, EndpointsExtrapolationAndInfinity) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::vector<float> a = RandomFloats(kMaxCount, 7), b = RandomFloats(kMaxCount, 8);
    std::vector<float> dst(kMaxCount);
    Lerp(dst.data(), a.data(), b.data(), dst.size(), 0.0f);
    EXPECT_EQ(dst, a);
    Lerp(dst.data(), a.data(), b.data(), dst.size(), 1.0f);
    EXPECT_EQ(dst, b);
    // 2 * -0.5 + 4 * 1.5 = 5 exactly.
    const std::vector<float> two(kMaxCount, 2.0f), four(kMaxCount, 4.0f);
    Lerp(dst.data(), two.data(), four.data(), dst.size(), 1.5f);
    EXPECT_EQ(dst, std::vector<float>(kMaxCount, 5.0f));
    // inf * 0 is NaN, even where b has no weight.
    const std::vector<float> inf(kMaxCount, kInf);
    Lerp(dst.data(), a.data(), inf.data(), dst.size(), 0.0f);
    for (float v : dst) EXPECT_TRUE(std::isnan(v));
}

TEST_P(LerpKernel, VectorOverloadsBlendAllTheirFloats) {
    // 5 elements of 2, 3 and 4 floats are 10, 15 and 20 floats; the next float stays.
    for (int components = 2; components <= 4; ++components) {
        const int floats = 5 * components;
        std::vector<float> a(floats + 1, 1.0f), b(floats + 1, 3.0f), dst(floats + 1, -1.0f);
        switch (components) {
            case 2:
                Lerp(reinterpret_cast<float2*>(dst.data()), reinterpret_cast<float2*>(a.data()),
                     reinterpret_cast<float2*>(b.data()), 5, 0.5f);
                break;
            case 3:
                Lerp(reinterpret_cast<float3*>(dst.data()), reinterpret_cast<float3*>(a.data()),
                     reinterpret_cast<float3*>(b.data()), 5, 0.5f);
                break;
            default:
                Lerp(reinterpret_cast<float4*>(dst.data()), reinterpret_cast<float4*>(a.data()),
                     reinterpret_cast<float4*>(b.data()), 5, 0.5f);
                break;
        }
        EXPECT_EQ(std::vector<float>(dst.begin(), dst.end() - 1), std::vector<float>(floats, 2.0f));
        EXPECT_EQ(dst.back(), -1.0f);
    }
}

TEST_P(LerpKernel, InPlaceEqualsSeparateDestination) {
    const std::vector<float> a = RandomFloats(kMaxCount, 3), b = RandomFloats(kMaxCount, 4);
    std::vector<float> expected(kMaxCount);
    Lerp(expected.data(), a.data(), b.data(), expected.size(), 0.3f);
    std::vector<float> in_a = a, in_b = b;
    Lerp(in_a.data(), in_a.data(), b.data(), in_a.size(), 0.3f);
    Lerp(in_b.data(), a.data(), in_b.data(), in_b.size(), 0.3f);
    EXPECT_EQ(in_a, expected);
    EXPECT_EQ(in_b, expected);
}

// Normals and tangents: n elements of `components` floats (3 or 4), a and b ending at
// a page edge, the destination 64-byte aligned and followed by sentinel bytes.
struct UnitCase {
    int components;
    int n;
    float t;
};

void RunUnitLerp(const UnitCase& c, float* dst, const float* a, const float* b) {
    if (c.components == 3)
        LerpNormals(reinterpret_cast<float3*>(dst), reinterpret_cast<const float3*>(a),
                    reinterpret_cast<const float3*>(b), size_t(c.n), c.t);
    else
        LerpTangents(reinterpret_cast<float4*>(dst), reinterpret_cast<const float4*>(a),
                     reinterpret_cast<const float4*>(b), size_t(c.n), c.t);
}

class UnitLerp : public LerpKernel {
protected:
    // Expected x, y, z of element i by the build's arithmetic, and w for tangents.
    void Expect(const UnitCase& c, const float* dst, const float* a, const float* b) {
        const float s = 1.0f - c.t;
        const int whole = c.n / arith().lanes * arith().lanes;
        for (int i = 0; i < c.n; ++i) {
            const float* ai = a + i * c.components;
            const float* bi = b + i * c.components;
            float x = test::Blend(arith(), ai[0], bi[0], s, c.t);
            float y = test::Blend(arith(), ai[1], bi[1], s, c.t);
            float z = test::Blend(arith(), ai[2], bi[2], s, c.t);
            test::Renormalize(arith(), i < whole, x, y, z);
            const float* out = dst + i * c.components;
            ASSERT_EQ(Bits(out[0]), Bits(x))
                << c.components << " components, n " << c.n << ", i " << i;
            ASSERT_EQ(Bits(out[1]), Bits(y))
                << c.components << " components, n " << c.n << ", i " << i;
            ASSERT_EQ(Bits(out[2]), Bits(z))
                << c.components << " components, n " << c.n << ", i " << i;
            if (c.components == 4) {
                ASSERT_EQ(Bits(out[3]), Bits(ai[3])) << "w of " << i;
            }
        }
    }
};

// Every count up to two blocks plus one: each element is the build's blend and
// renormalisation bit for bit (the AVX-512 build with the 14-bit estimate in whole
// blocks of 16 and the 12-bit one after them); nothing past the count is touched.
TEST_P(UnitLerp, EveryElementIsTheBuildsArithmetic) {
    for (int components : {3, 4}) {
        for (float t : {0.3f, 0.5f, 1.5f}) {
            for (int n = 0; n <= kMaxCount; ++n) {
                const UnitCase c{components, n, t};
                const size_t bytes = n * components * sizeof(float);
                const std::vector<float> a = RandomFloats(n * components, 10 + n, -1.0f, 1.0f);
                const std::vector<float> b = RandomFloats(n * components, 20 + n, -1.0f, 1.0f);
                GuardedBuffer ga(bytes), gb(bytes);
                std::copy(a.begin(), a.end(), ga.as<float>());
                std::copy(b.begin(), b.end(), gb.as<float>());
                SentinelBuffer dst(bytes);
                RunUnitLerp(c, dst.as<float>(), ga.as<float>(), gb.as<float>());
                Expect(c, dst.as<float>(), a.data(), b.data());
                EXPECT_TRUE(dst.TailIntact()) << components << " components, n " << n;
            }
        }
    }
}

// Independent of the build's arithmetic: the results are unit vectors in the blended
// direction to within a few units in the last place (double-precision reference).
TEST_P(UnitLerp, ResultsAreUnitVectorsInTheBlendedDirection) {
    for (int components : {3, 4}) {
        const int n = 200;
        const std::vector<float> a = RandomFloats(n * components, 31),
                                 b = RandomFloats(n * components, 32);
        std::vector<float> dst(n * components + 4);
        float* out = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(dst.data()) + 15) &
                                              ~uintptr_t(15));
        RunUnitLerp({components, n, 0.3f}, out, a.data(), b.data());
        for (int i = 0; i < n; ++i) {
            double v[3], len = 0;
            for (int k = 0; k < 3; ++k) {
                v[k] = 0.7 * a[i * components + k] + 0.3 * b[i * components + k];
                len += v[k] * v[k];
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[i * components + k], v[k] / std::sqrt(len), 1.0 / (1 << 20)) << i;
        }
    }
}

TEST_P(UnitLerp, ZeroLengthGivesTheDefaultNanAndKeepsW) {
    // (0, 0, 1) and (0, 0, -1) at t = 0.5 cancel; one block of 16 plus one element.
    for (int components : {3, 4}) {
        const int n = 17;
        std::vector<float> a(n * components, 0.0f), b(n * components, 0.0f);
        for (int i = 0; i < n; ++i) {
            a[i * components + 2] = 1.0f;
            b[i * components + 2] = -1.0f;
            if (components == 4) {
                a[i * components + 3] = -1.0f;
                b[i * components + 3] = 1.0f;
            }
        }
        SentinelBuffer dst(n * components * sizeof(float));
        RunUnitLerp({components, n, 0.5f}, dst.as<float>(), a.data(), b.data());
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Bits(dst.as<float>()[i * components + k]), test::kDefaultNan) << i;
            if (components == 4) {
                EXPECT_EQ(dst.as<float>()[i * components + 3], -1.0f) << i;
            }
        }
    }
}

// w is copied from a bit for bit: a.w = 1 against b.w = -1 at t = 1, a negative zero
// and a signalling NaN with a payload, in whole blocks and in the tail.
TEST_P(UnitLerp, TangentWComesFromTheFirstSource) {
    const uint32_t w_bits[] = {0x3F800000u, 0x80000000u, 0x7F800123u};
    const int n = kMaxCount;
    std::vector<float4> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        a[i] = {1.0f, 0.0f, 0.0f, FromBits(w_bits[i % 3])};
        b[i] = {0.0f, 2.0f, 0.0f, -1.0f};
    }
    SentinelBuffer dst(n * sizeof(float4));
    LerpTangents(dst.as<float4>(), a.data(), b.data(), n, 1.0f);
    for (int i = 0; i < n; ++i) {
        const float4 r = dst.as<float4>()[i];
        EXPECT_EQ(Bits(r.w), w_bits[i % 3]) << i;
        EXPECT_EQ(r.x, 0.0f) << i;
        EXPECT_NEAR(r.y, 1.0f, 1.0 / (1 << 21)) << i;
        EXPECT_EQ(r.z, 0.0f) << i;
    }
}

TEST_P(UnitLerp, InPlaceEqualsSeparateDestination) {
    for (int components : {3, 4}) {
        const int n = kMaxCount;
        const UnitCase c{components, n, 0.3f};
        // Sizes in multiples of 16 floats keep each copy 64-byte aligned in the buffer.
        const size_t floats = (n * components + 15) / 16 * 16;
        SentinelBuffer buffer(4 * floats * sizeof(float));
        float* a = buffer.as<float>();
        float* b = a + floats;
        float* expected = b + floats;
        float* in_place = expected + floats;
        const std::vector<float> ra = RandomFloats(n * components, 41),
                                 rb = RandomFloats(n * components, 42);
        std::copy(ra.begin(), ra.end(), a);
        std::copy(rb.begin(), rb.end(), b);
        RunUnitLerp(c, expected, a, b);
        std::copy(ra.begin(), ra.end(), in_place);
        RunUnitLerp(c, in_place, in_place, b);
        EXPECT_TRUE(std::equal(in_place, in_place + n * components, expected)) << "dst is a";
        std::copy(rb.begin(), rb.end(), in_place);
        RunUnitLerp(c, in_place, a, in_place);
        EXPECT_TRUE(std::equal(in_place, in_place + n * components, expected)) << "dst is b";
    }
}

TEST_P(UnitLerp, CountZeroTouchesNoMemory) {
    LerpNormals(static_cast<float3*>(nullptr), nullptr, nullptr, 0, 0.5f);
    LerpTangents(static_cast<float4*>(nullptr), nullptr, nullptr, 0, 0.5f);
    Lerp(static_cast<float*>(nullptr), nullptr, nullptr, 0, 0.5f);
    kernels::Lerp(nullptr, nullptr, nullptr, -3, 0.5f);
    kernels::LerpNormals(nullptr, nullptr, nullptr, -3, 0.5f);
    kernels::LerpTangents(nullptr, nullptr, nullptr, -3, 0.5f);
}

MU_INSTANTIATE_PER_BUILD(LerpKernel);
MU_INSTANTIATE_PER_BUILD(UnitLerp);

}  // namespace
}  // namespace mu
