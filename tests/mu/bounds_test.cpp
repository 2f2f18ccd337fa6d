#include "mu/kernels/bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "kernel_arithmetic.h"
#include "kernel_builds.h"

namespace mu {
namespace {

using test::Bits;
using test::GuardedBuffer;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kMaxCount = 2 * 16 + 1;  // two blocks of the widest build, plus one

// Calls the mu::FindMinMax overload for elements of `components` floats.
void FindMinMaxOf(int components, const float* src, size_t n, float* min, float* max) {
    switch (components) {
        case 1:
            FindMinMax(src, n, *min, *max);
            break;
        case 2:
            FindMinMax(reinterpret_cast<const float2*>(src), n, *reinterpret_cast<float2*>(min),
                       *reinterpret_cast<float2*>(max));
            break;
        case 3:
            FindMinMax(reinterpret_cast<const float3*>(src), n, *reinterpret_cast<float3*>(min),
                       *reinterpret_cast<float3*>(max));
            break;
        default:
            FindMinMax(reinterpret_cast<const float4*>(src), n, *reinterpret_cast<float4*>(min),
                       *reinterpret_cast<float4*>(max));
            break;
    }
}

bool NearlyEqualOf(int components, const float* a, const float* b, size_t n, float eps) {
    switch (components) {
        case 1:
            return NearlyEqual(a, b, n, eps);
        case 2:
            return NearlyEqual(reinterpret_cast<const float2*>(a),
                               reinterpret_cast<const float2*>(b), n, eps);
        case 3:
            return NearlyEqual(reinterpret_cast<const float3*>(a),
                               reinterpret_cast<const float3*>(b), n, eps);
        default:
            return NearlyEqual(reinterpret_cast<const float4*>(a),
                               reinterpret_cast<const float4*>(b), n, eps);
    }
}

// The bounds algorithm that mu/kernels/bounds.h states, for one component: W slot
// accumulators over the whole blocks, the fold (upper half first), then the tail one
// element at a time; `wide` is the operand order of the 8- and 16-lane builds for the
// maximum.
float Lt(float a, float b) {
    return a < b ? a : b;
}
float Gt(float a, float b) {
    return a > b ? a : b;
}

void ModelMinMax(const float* src, int n, int components, int c, int lanes, bool wide, float& min,
                 float& max) {
    auto at = [&](int i) { return src[i * components + c]; };
    float m = at(0), M = at(0);
    int tail = 0;
    if (n >= lanes) {
        std::vector<float> sm(lanes), sM(lanes);
        for (int k = 0; k < lanes; ++k) sm[k] = sM[k] = at(k);
        const int blocks = n / lanes;
        for (int b = 1; b < blocks; ++b) {
            for (int k = 0; k < lanes; ++k) {
                sm[k] = Lt(sm[k], at(b * lanes + k));
                sM[k] = Gt(sM[k], at(b * lanes + k));
            }
        }
        for (int h = lanes / 2; h >= 2; h /= 2) {
            for (int k = 0; k < h; ++k) {
                sm[k] = Lt(sm[k + h], sm[k]);
                sM[k] = Gt(sM[k + h], sM[k]);
            }
        }
        m = Lt(sm[0], sm[1]);
        M = wide ? Gt(sM[1], sM[0]) : Gt(sM[0], sM[1]);
        tail = blocks * lanes;
    }
    for (int i = tail; i < n; ++i) {
        m = Lt(m, at(i));
        M = wide ? Gt(at(i), M) : Gt(M, at(i));
    }
    min = m;
    max = M;
}

class Bounds : public test::PerBuild {
protected:
    int lanes() const { return test::ArithmeticOf(GetParam()).lanes; }
    bool wide() const { return lanes() > 4; }
};

TEST_P(Bounds, CountZeroReadsNothingAndKeepsTheOutputs) {
    int32_t imin = 7, imax = 9;
    FindMinMax(static_cast<const int32_t*>(nullptr), 0, imin, imax);
    EXPECT_EQ(imin, 7);
    EXPECT_EQ(imax, 9);
    for (int components = 1; components <= 4; ++components) {
        float min[4] = {1, 2, 3, 4}, max[4] = {5, 6, 7, 8};
        FindMinMaxOf(components, nullptr, 0, min, max);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(min[c], float(c + 1));
            EXPECT_EQ(max[c], float(c + 5));
        }
        EXPECT_TRUE(NearlyEqualOf(components, nullptr, nullptr, 0, 1e-4f));
    }
}

// Distinct values in scrambled order; arrays end at a page edge.
TEST_P(Bounds, EveryCountGivesThePlainExtremesOfEachComponent) {
    for (int components = 1; components <= 4; ++components) {
        for (int n = 1; n <= kMaxCount; ++n) {
            GuardedBuffer buffer(n * components * sizeof(float));
            float* src = buffer.as<float>();
            for (int i = 0; i < n * components; ++i)
                src[i] = float((i * 37) % 101) - 50.0f + 0.25f * float(i % components);
            float min[4], max[4];
            FindMinMaxOf(components, src, n, min, max);
            for (int c = 0; c < components; ++c) {
                float lo = src[c], hi = src[c];
                for (int i = 1; i < n; ++i) {
                    lo = std::min(lo, src[i * components + c]);
                    hi = std::max(hi, src[i * components + c]);
                }
                EXPECT_EQ(min[c], lo) << components << " components, n " << n << ", c " << c;
                EXPECT_EQ(max[c], hi) << components << " components, n " << n << ", c " << c;
            }
        }
    }
}

TEST_P(Bounds, IntegersGiveTheExactSignedExtremes) {
    for (int n = 1; n <= kMaxCount; ++n) {
        GuardedBuffer buffer(n * sizeof(int32_t));
        int32_t* src = buffer.as<int32_t>();
        for (int i = 0; i < n; ++i) src[i] = (i * 7919) % 1000 - 500;
        // The extremes sit in a whole block for long arrays and in the tail for short ones.
        src[n / 2] = std::numeric_limits<int32_t>::min();
        src[n - 1] = n > 1 ? std::numeric_limits<int32_t>::max() : src[n - 1];
        int32_t min = 0, max = 0;
        FindMinMax(src, n, min, max);
        EXPECT_EQ(min, *std::min_element(src, src + n)) << n;
        EXPECT_EQ(max, *std::max_element(src, src + n)) << n;
    }
}

// NaN and signed-zero operands: minimum the same in every build, maximum by operand
// order (4-lane build and fallback: gt(M, e); 8- and 16-lane builds: gt(e, M)).
struct PickCase {
    const char* what;
    std::vector<float> values;
    float min, narrow_max, wide_max;
};

const PickCase kPickCases[] = {
    {"+0, -0", {0.0f, -0.0f}, -0.0f, -0.0f, 0.0f},
    {"-0, +0", {-0.0f, 0.0f}, 0.0f, 0.0f, -0.0f},
    {"1, NaN", {1.0f, kNan}, kNan, kNan, 1.0f},
    {"NaN, 1", {kNan, 1.0f}, 1.0f, 1.0f, kNan},
    {"5, NaN, 3", {5.0f, kNan, 3.0f}, 3.0f, 3.0f, 5.0f},
};

TEST_P(Bounds, NanAndSignedZeroFollowTheBuildsOperandOrder) {
    for (const PickCase& pick : kPickCases) {
        const float expected_max = wide() ? pick.wide_max : pick.narrow_max;
        // The float form, and the float3 form with the same series in every component.
        for (int components : {1, 3}) {
            std::vector<float> src;
            for (float v : pick.values) src.insert(src.end(), components, v);
            float min[3], max[3];
            FindMinMaxOf(components, src.data(), pick.values.size(), min, max);
            for (int c = 0; c < components; ++c) {
                EXPECT_EQ(Bits(min[c]), Bits(pick.min)) << pick.what << ", component " << c;
                EXPECT_EQ(Bits(max[c]), Bits(expected_max)) << pick.what << ", component " << c;
            }
        }
    }
}

// NaNs and zeros of both signs scattered over blocks, fold and tail: every component
// equals the model of the header's algorithm bit for bit, for the build's lane count
// and order.
TEST_P(Bounds, ScatteredNanAndZerosMatchTheModelPicks) {
    const float pool[] = {kNan, 0.0f, -0.0f, 1.0f, -1.0f, 2.5f, -7.0f, kInf, -kInf};
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> pick(0, int(std::size(pool)) - 1);
    for (int round = 0; round < 20; ++round) {
        for (int components = 1; components <= 4; ++components) {
            for (int n = 1; n <= 40; ++n) {
                std::vector<float> src(n * components);
                for (float& v : src) v = pool[pick(rng)];
                float min[4], max[4];
                FindMinMaxOf(components, src.data(), n, min, max);
                for (int c = 0; c < components; ++c) {
                    float m, M;
                    ModelMinMax(src.data(), n, components, c, lanes(), wide(), m, M);
                    ASSERT_EQ(Bits(min[c]), Bits(m)) << components << " components, n " << n;
                    ASSERT_EQ(Bits(max[c]), Bits(M)) << components << " components, n " << n;
                }
            }
        }
    }
}

class Equality : public test::PerBuild {};

struct EqualityCase {
    const char* what;
    float a, b, eps;
    bool equal;
};

const EqualityCase kEqualityCases[] = {
    {"difference of exactly eps", 0.0f, 1e-4f, 1e-4f, false},
    {"difference below eps", 0.0f, 9e-5f, 1e-4f, true},
    {"NaN in a", kNan, 1.0f, 1e-4f, true},
    {"NaN in b", 1.0f, kNan, 1e-4f, true},
    {"infinity on both sides", kInf, kInf, 1e-4f, true},
    {"infinity against 0", kInf, 0.0f, 1e-4f, false},
    {"negative difference", 5.0f, 5.5f, 1e-4f, false},
    {"eps 0 and identical values", 3.0f, 3.0f, 0.0f, false},
    {"eps NaN", 0.0f, 1e6f, kNan, true},
    {"negative eps", 2.0f, 2.0f, -1.0f, false},
};

// Each case placed at every position of arrays of every length up to two blocks plus
// one, so that it is met in whole blocks and in the tail; the arrays end at a page edge.
TEST_P(Equality, CasesAtEveryPositionAndCount) {
    for (const EqualityCase& c : kEqualityCases) {
        for (int n = 1; n <= kMaxCount; ++n) {
            GuardedBuffer ba(n * sizeof(float)), bb(n * sizeof(float));
            float* a = ba.as<float>();
            float* b = bb.as<float>();
            for (int at = 0; at < n; ++at) {
                for (int i = 0; i < n; ++i) a[i] = b[i] = float(i) * 0.5f;
                a[at] = c.a;
                b[at] = c.b;
                // With eps 0 every NaN-free position already fails; with a NaN eps none does.
                EXPECT_EQ(NearlyEqual(a, b, n, c.eps), c.equal)
                    << c.what << ", n " << n << " at " << at;
            }
        }
    }
}

TEST_P(Equality, EqualArraysAreNearlyEqualForEveryCount) {
    for (int n = 0; n <= kMaxCount; ++n) {
        std::vector<float> a(n), b(n);
        for (int i = 0; i < n; ++i) {
            a[i] = float(i) - 3.0f;
            b[i] = a[i] + 5e-5f;
        }
        EXPECT_TRUE(NearlyEqual(a.data(), b.data(), n, 1e-4f)) << n;
    }
}

TEST_P(Equality, VectorOverloadsCompareEveryFloatOfTheCount) {
    for (int components = 2; components <= 4; ++components) {
        const int n = 5;
        std::vector<float> a((n + 1) * components, 1.0f), b = a;
        // A change beyond the n elements is not looked at ...
        b[n * components] = 2.0f;
        EXPECT_TRUE(NearlyEqualOf(components, a.data(), b.data(), n, 1e-4f)) << components;
        // ... while one in the last component of the last element is found.
        b[n * components - 1] = 1.001f;
        EXPECT_FALSE(NearlyEqualOf(components, a.data(), b.data(), n, 1e-4f)) << components;
    }
}

MU_INSTANTIATE_PER_BUILD(Bounds);
MU_INSTANTIATE_PER_BUILD(Equality);

}  // namespace
}  // namespace mu
