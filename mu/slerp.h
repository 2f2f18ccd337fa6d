// Spherical interpolation of rotation quaternions.
#pragma once

#include "mu/types.h"

namespace mu {

// Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc: b's sign is
// folded so that the two lie within a half turn; when they are close (dot >= 0.95) the
// normalised linear path is taken.
quatf Slerp(quatf a, quatf b, float t);

}  // namespace mu
