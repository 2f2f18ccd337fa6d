// Test helper: two quaternions that give the same rotation (q and -q alike).
#pragma once

#include <gtest/gtest.h>

#include "mu/types.h"

namespace mu::test {

inline void expectSameRotation(mu::quatf a, mu::quatf b, float eps = 1e-5f) {
    const float sign = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(a.x, sign * b.x, eps);
    EXPECT_NEAR(a.y, sign * b.y, eps);
    EXPECT_NEAR(a.z, sign * b.z, eps);
    EXPECT_NEAR(a.w, sign * b.w, eps);
}

}  // namespace mu::test
