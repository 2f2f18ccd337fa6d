/*
 * Scalar reference loops that the benchmarks time beside the mu kernels, each one pass over the
 * arrays in index order. The vectors are plain::F2, F3 and F4, which the benchmarks reach by
 * reinterpreting the mu arrays. ComputeNormals and ComputeTangents gather per-point sums in
 * std::vector scratch allocated on every call, so that allocation is part of their timed cost.
 */
#include "bench/plain_loops.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace plain {

// Reads size / 8 whole words and XORs them so the reads cannot be dropped; trailing bytes are not
// read, e.g. size 20 reads two words.
uint64_t ReadPass(const void* data, size_t size) {
    const auto* words = static_cast<const uint64_t*>(data);
    uint64_t acc = 0;
    for (size_t i = 0; i < size / 8; ++i) acc ^= words[i];
    return acc;
}

// Sums into 64 bits, so adding 32-bit words cannot wrap below 2^32 of them.
uint64_t SumUint32(const uint32_t* words, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += words[i];
    return sum;
}

// Translation sits at m[12..14] and w is taken as 1; each point is copied before writing, so src
// and dst may be the same array.
void TransformPoints(const float* m, const F3* src, F3* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const F3 p = src[i];
        dst[i] = {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                  m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                  m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
    }
}

void ComputeNormals(F3* dst, const F3* points, const int32_t* indices, size_t triangles,
                    size_t point_count) {
    // Each triangle adds its unnormalised cross product, whose length is twice its area, to all
    // three corners, so larger triangles weigh more; a point no triangle uses keeps a zero sum,
    // and 1/sqrt(0) makes its normal NaN.
    std::vector<F3> sums(point_count, F3{0, 0, 0});
    for (size_t t = 0; t < triangles; ++t) {
        const int32_t* c = indices + 3 * t;
        const F3 p0 = points[c[0]], p1 = points[c[1]], p2 = points[c[2]];
        const F3 e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
        const F3 e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
        const F3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        for (int k = 0; k < 3; ++k) {
            F3& s = sums[size_t(c[k])];
            s.x += n.x;
            s.y += n.y;
            s.z += n.z;
        }
    }
    for (size_t v = 0; v < point_count; ++v) {
        const F3 n = sums[v];
        const float r = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        dst[v] = {n.x * r, n.y * r, n.z * r};
    }
}

namespace {

F3 sub(F3 a, F3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float dot(F3 a, F3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
F3 unit(F3 a) {
    const float r = 1.0f / std::sqrt(dot(a, a));
    return {a.x * r, a.y * r, a.z * r};
}

}  // namespace

void ComputeTangents(F4* dst, const F3* points, const F2* uv, const F3* normals,
                     const int32_t* indices, size_t triangles, size_t point_count) {
    std::vector<F3> tan(point_count, F3{0, 0, 0}), bit(point_count, F3{0, 0, 0});
    for (size_t t = 0; t < triangles; ++t) {
        const int32_t* c = indices + 3 * t;
        const F3 p0 = points[c[0]], p1 = points[c[1]], p2 = points[c[2]];
        const F2 t0 = uv[c[0]], t1 = uv[c[1]], t2 = uv[c[2]];
        const F3 e1 = sub(p1, p0), e2 = sub(p2, p0);
        const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y, du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
        // d is the UV determinant; triangles with |d| at most 1e-8 are left out rather than
        // divided by almost nothing.
        const float d = du1 * dv2 - dv1 * du2;
        if (std::fabs(d) <= 1e-8f)
            continue;
        const float r = 1.0f / d;
        const F3 tt{(e1.x * dv2 - e2.x * dv1) * r, (e1.y * dv2 - e2.y * dv1) * r,
                    (e1.z * dv2 - e2.z * dv1) * r};
        const F3 bt{(e2.x * du1 - e1.x * du2) * r, (e2.y * du1 - e1.y * du2) * r,
                    (e2.z * du1 - e1.z * du2) * r};
        const F3 u01 = unit(e1), u02 = unit(e2), u12 = unit(sub(p2, p1));
        // Corner angles in corner order: at p0 between both edges, at p1 between p1→p0 and p1→p2
        // (hence the minus), at p2 between p2→p0 and p2→p1.
        const float angle[3] = {std::acos(dot(u01, u02)), std::acos(-dot(u01, u12)),
                                std::acos(dot(u12, u02))};
        for (int k = 0; k < 3; ++k) {
            F3& ts = tan[size_t(c[k])];
            F3& bs = bit[size_t(c[k])];
            ts.x += tt.x * angle[k];
            ts.y += tt.y * angle[k];
            ts.z += tt.z * angle[k];
            bs.x += bt.x * angle[k];
            bs.y += bt.y * angle[k];
            bs.z += bt.z * angle[k];
        }
    }
    for (size_t v = 0; v < point_count; ++v) {
        const F3 n = normals[v], s = tan[v];
        const float k = dot(n, s);
        // Subtracts n times dot(n, s), the projection on the normal when n has unit length, then
        // normalises.
        const F3 t = unit({s.x - n.x * k, s.y - n.y * k, s.z - n.z * k});
        const F3 c{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
        // w is -1 when cross(n, t) points away from the summed bitangent, else 1.
        dst[v] = {t.x, t.y, t.z, dot(c, bit[v]) < 0.0f ? -1.0f : 1.0f};
    }
}

void FloatToHalf(uint16_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = std::bit_cast<uint16_t>(static_cast<_Float16>(src[i]));
}

void HalfToFloat(float* dst, const uint16_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(std::bit_cast<_Float16>(src[i]));
}

void FloatToSnorm16(int16_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Clamps to [-1, 1] and truncates toward zero: 0.5 gives 16383, -1 gives -32767, and NaN
        // fails the first test and becomes -32767.
        float c = src[i] > -1.0f ? src[i] : -1.0f;
        c = c < 1.0f ? c : 1.0f;
        dst[i] = int16_t(c * 32767.0f);
    }
}

void Snorm16ToFloat(float* dst, const int16_t* src, size_t n) {
    // -32768 maps to about -1.00003, just below -1.
    for (size_t i = 0; i < n; ++i) dst[i] = float(src[i]) * (1.0f / 32767.0f);
}

void MinMax(const F3* points, size_t n, F3& min, F3& max) {
    // With n = 0 min stays +infinity and max -infinity; NaN components lose every comparison and
    // are skipped.
    F3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < n; ++i) {
        const F3 p = points[i];
        lo.x = p.x < lo.x ? p.x : lo.x;
        lo.y = p.y < lo.y ? p.y : lo.y;
        lo.z = p.z < lo.z ? p.z : lo.z;
        hi.x = p.x > hi.x ? p.x : hi.x;
        hi.y = p.y > hi.y ? p.y : hi.y;
        hi.z = p.z > hi.z ? p.z : hi.z;
    }
    min = lo;
    max = hi;
}

bool NearlyEqual(const float* a, const float* b, size_t n, float eps) {
    bool equal = true;
    // Accumulates with &= instead of returning early, so every element is compared; n = 0 gives
    // true.
    for (size_t i = 0; i < n; ++i) equal &= std::fabs(a[i] - b[i]) <= eps;
    return equal;
}

void Lerp(float* dst, const float* a, const float* b, size_t n, float t) {
    for (size_t i = 0; i < n; ++i) dst[i] = a[i] + (b[i] - a[i]) * t;
}

}  // namespace plain
