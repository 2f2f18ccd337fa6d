// Bounds and equality kernels: the minimum and maximum of an array in one pass
// (component by component for vector elements), and the comparison of two float
// arrays within a tolerance. The scene model takes mesh and point-set bounds with
// the float3 form of mu::FindMinMax and compares versions of their attribute
// arrays with mu::NearlyEqual.
//
// Bounds arithmetic. Minima and maxima are picked with lt(a, b) = a < b ? a : b and
// gt(a, b) = a > b ? a : b, which take the second operand when the comparison is
// false (a NaN operand, or +0 against -0). With W the build's lane count (16, 8 or
// 4; the fallback follows the 4-lane build), a count below W starts from element 0
// and runs the tail loop over every element. Otherwise W slot accumulators start as
// the first block and take lt/gt of each further whole block's element in their
// slot; halves are then folded upper half first (m_k = lt(m_k+h, m_k)), down to
// m = lt(m_0, m_1), and the count % W tail elements follow one at a time with
// m = lt(m, e). The maximum mirrors this, except that the 8- and 16-lane builds
// fold the last pair as gt(M_1, M_0) and run the tail as M = gt(e, M).
// So without NaN every build returns the exact extremes (only the sign of a zero
// extreme can differ); a NaN in the tail makes the minimum forget what came before
// it, and the maximum too in the 4-lane build and the fallback, while the wider
// builds pass such a NaN over for the maximum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mu/types.h"

namespace mu::kernels {

// Minimum and maximum of src[0..count-1], written once at the end through min and
// max (every component). A count of 0 or below reads nothing and leaves both
// outputs untouched. The source needs no alignment.
void FindMinMaxInt(const int32_t* src, int32_t count, int32_t* min, int32_t* max);
void FindMinMaxFloat(const float* src, int32_t count, float* min, float* max);
void FindMinMaxFloat2(const float2* src, int32_t count, float2* min, float2* max);
void FindMinMaxFloat3(const float3* src, int32_t count, float3* min, float3* max);
void FindMinMaxFloat4(const float4* src, int32_t count, float4* min, float4* max);

// True when eps <= |a[i] - b[i]| (single-precision difference, ordered comparison)
// holds at no position below count: a difference of exactly eps is a change, a NaN
// difference never is, and a NaN eps makes any arrays equal. A count of 0 or below
// gives true without reading. Every build returns the same result.
bool NearlyEqual(const float* a, const float* b, int32_t count, float eps);

#define MU_BOUNDS_KERNELS                                                              \
    void FindMinMaxInt(const int32_t* src, int32_t count, int32_t* min, int32_t* max); \
    void FindMinMaxFloat(const float* src, int32_t count, float* min, float* max);     \
    void FindMinMaxFloat2(const float2* src, int32_t count, float2* min, float2* max); \
    void FindMinMaxFloat3(const float3* src, int32_t count, float3* min, float3* max); \
    void FindMinMaxFloat4(const float4* src, int32_t count, float4* min, float4* max); \
    bool NearlyEqual(const float* a, const float* b, int32_t count, float eps);

namespace avx512 {
MU_BOUNDS_KERNELS
}
namespace avx {
MU_BOUNDS_KERNELS
}
namespace sse41 {
MU_BOUNDS_KERNELS
}
namespace fallback {
MU_BOUNDS_KERNELS
}

#undef MU_BOUNDS_KERNELS

namespace detail {

// Second half of every bounds build, run once per call: folds `lanes` slot
// accumulators (slot k's `components` values at k * components) as described
// above, runs the tail elements at `tail`, and stores the results. lanes == 1
// means no whole block: the slot is element 0 and the tail is every element.
// `wide` selects the operand order of the 8- and 16-lane builds for the maximum.
void FinishMinMax(const float* slot_min, const float* slot_max, int32_t lanes, int32_t components,
                  const float* tail, int32_t tail_count, bool wide, float* min, float* max);
void FinishMinMax(const int32_t* slot_min, const int32_t* slot_max, int32_t lanes,
                  int32_t components, const int32_t* tail, int32_t tail_count, bool wide,
                  int32_t* min, int32_t* max);

}  // namespace detail

}  // namespace mu::kernels

namespace mu {

inline void FindMinMax(const int32_t* src, size_t n, int32_t& min, int32_t& max) {
    kernels::FindMinMaxInt(src, static_cast<int32_t>(static_cast<uint32_t>(n)), &min, &max);
}
inline void FindMinMax(const float* src, size_t n, float& min, float& max) {
    kernels::FindMinMaxFloat(src, static_cast<int32_t>(static_cast<uint32_t>(n)), &min, &max);
}
inline void FindMinMax(const float2* src, size_t n, float2& min, float2& max) {
    kernels::FindMinMaxFloat2(src, static_cast<int32_t>(static_cast<uint32_t>(n)), &min, &max);
}
inline void FindMinMax(const float3* src, size_t n, float3& min, float3& max) {
    kernels::FindMinMaxFloat3(src, static_cast<int32_t>(static_cast<uint32_t>(n)), &min, &max);
}
inline void FindMinMax(const float4* src, size_t n, float4& min, float4& max) {
    kernels::FindMinMaxFloat4(src, static_cast<int32_t>(static_cast<uint32_t>(n)), &min, &max);
}

// Vector arrays are compared as flat runs of 2n, 3n or 4n floats.
inline bool NearlyEqual(const float* a, const float* b, size_t n, float eps) {
    return kernels::NearlyEqual(a, b, static_cast<int32_t>(static_cast<uint32_t>(n)), eps);
}
inline bool NearlyEqual(const float2* a, const float2* b, size_t n, float eps) {
    return kernels::NearlyEqual(reinterpret_cast<const float*>(a),
                                reinterpret_cast<const float*>(b),
                                static_cast<int32_t>(static_cast<uint32_t>(n) * 2u), eps);
}
inline bool NearlyEqual(const float3* a, const float3* b, size_t n, float eps) {
    return kernels::NearlyEqual(reinterpret_cast<const float*>(a),
                                reinterpret_cast<const float*>(b),
                                static_cast<int32_t>(static_cast<uint32_t>(n) * 3u), eps);
}
inline bool NearlyEqual(const float4* a, const float4* b, size_t n, float eps) {
    return kernels::NearlyEqual(reinterpret_cast<const float*>(a),
                                reinterpret_cast<const float*>(b),
                                static_cast<int32_t>(static_cast<uint32_t>(n) * 4u), eps);
}

}  // namespace mu
