/*
 * Interpolates between two quaternions along the shorter arc, falling back to a normalised linear
 * blend when they are nearly aligned.
 */
#include "mu/slerp.h"

#include <cmath>

namespace mu {

quatf Slerp(quatf a, quatf b, float t) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (!(d >= 0.0f)) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    // Below 0.95 the angle exceeds acos(0.95), about 0.32 radians, so s stays well away from zero
    // in the division.
    if (d >= 0.95f) {
        const quatf q = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                         a.w + (b.w - a.w) * t};
        const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return {q.x / len, q.y / len, q.z / len, q.w / len};
    }
    const float angle = std::acos(d);
    const float wa = std::sin((1.0f - t) * angle);
    const float wb = std::sin(t * angle);
    const float s = std::sin(angle);
    return {(a.x * wa + b.x * wb) / s, (a.y * wa + b.y * wb) / s, (a.z * wa + b.z * wb) / s,
            (a.w * wa + b.w * wb) / s};
}

}  // namespace mu
