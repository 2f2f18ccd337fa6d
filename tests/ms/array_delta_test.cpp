// The two rules of the delta tolerance side by side: the version comparisons count a NaN
// difference as equal, trimming and snapping (strictlyNear) count it as different.
#include "ms/array_delta.h"

#include <gtest/gtest.h>

#include <limits>

#include "mu/types.h"

namespace ms {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(DeltaTolerance, VersionComparisonsAndStrictNearnessDifferOnlyOnNaN) {
    struct Case {
        float a, b;
        bool version_equal, strictly_near;
    };
    const Case cases[] = {
        {1.0f, 1.00005f, true, true}, {1.0f, 1.0002f, false, false}, {-2.0f, -2.0f, true, true},
        {kInf, kInf, true, true},  // inf - inf is NaN; identical all the same
        {kInf, -kInf, false, false},  {kInf, 1.0f, false, false},    {kNaN, 1.0f, true, false},
        {1.0f, kNaN, true, false},    {kNaN, kNaN, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " against " << c.b);
        const mu::float2 a{c.a, 0.0f}, b{c.b, 0.0f};
        EXPECT_EQ(nearlyEqualValues(a, b), c.version_equal);
        mu::SharedAlignedVector<mu::float2> va(1), vb(1);
        va[0] = a;
        vb[0] = b;
        EXPECT_EQ(nearlyEqual(va, vb), c.version_equal);
        EXPECT_EQ(strictlyNear(c.a, c.b), c.strictly_near);
    }
}

}  // namespace
}  // namespace ms
