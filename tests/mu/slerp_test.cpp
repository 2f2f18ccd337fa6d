#include "mu/slerp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/mu/same_rotation.h"

namespace mu {
namespace {

using test::expectSameRotation;

TEST(Slerp, FoldsTheSignAndTakesTheShorterPath) {
    const float r = std::sqrt(0.5f);
    const mu::quatf a = {0.1f, 0.2f, 0.3f, std::sqrt(1 - 0.14f)};
    expectSameRotation(mu::Slerp(a, {-a.x, -a.y, -a.z, -a.w}, 0.5f), a);
    const mu::quatf same = mu::Slerp(a, {-a.x, -a.y, -a.z, -a.w}, 0.5f);
    EXPECT_GT(same.w, 0.0f);  // a itself, not -a

    // python3: dot 0.96 takes the normalised linear path: (0, 0, 0.14, 0.98) / |...|
    const mu::quatf near = mu::Slerp({0, 0, 0, 1}, {0, 0, 0.28f, 0.96f}, 0.5f);
    EXPECT_NEAR(near.z, 0.141421356f, 1e-6f);
    EXPECT_NEAR(near.w, 0.989949494f, 1e-6f);

    // Halfway between identity and a quarter turn about z is an eighth turn:
    // (0, 0, sin 22.5°, cos 22.5°).
    const mu::quatf half = mu::Slerp({0, 0, 0, 1}, {0, 0, r, r}, 0.5f);
    expectSameRotation(half, {0, 0, 0.382683432f, 0.923879533f});
    expectSameRotation(mu::Slerp({0, 0, 0, 1}, {0, 0, r, r}, 0.0f), {0, 0, 0, 1});
    expectSameRotation(mu::Slerp({0, 0, 0, 1}, {0, 0, r, r}, 1.0f), {0, 0, r, r});
}

}  // namespace
}  // namespace mu
