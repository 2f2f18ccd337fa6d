/*
 * Each public bounds and equality entry point hands its arguments unchanged to Dispatch, which
 * calls the AVX-512, AVX, SSE4.1 or fallback build chosen from the cached instruction-set level.
 * FinishMinMax is the shared second half of the bounds builds. It copies the slot accumulators and
 * folds them pairwise to one value per component. It then takes in the tail elements one by one
 * and only after that writes min and max, so each output is written once.
 */
#include "mu/kernels/bounds.h"

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

// Each dispatcher returns whatever the chosen build returns and adds no checks of its own, so
// count and pointer rules are those of the builds.
void FindMinMaxInt(const int32_t* src, int32_t count, int32_t* min, int32_t* max) {
    Dispatch<avx512::FindMinMaxInt, avx::FindMinMaxInt, sse41::FindMinMaxInt,
             fallback::FindMinMaxInt>(src, count, min, max);
}

void FindMinMaxFloat(const float* src, int32_t count, float* min, float* max) {
    Dispatch<avx512::FindMinMaxFloat, avx::FindMinMaxFloat, sse41::FindMinMaxFloat,
             fallback::FindMinMaxFloat>(src, count, min, max);
}

void FindMinMaxFloat2(const float2* src, int32_t count, float2* min, float2* max) {
    Dispatch<avx512::FindMinMaxFloat2, avx::FindMinMaxFloat2, sse41::FindMinMaxFloat2,
             fallback::FindMinMaxFloat2>(src, count, min, max);
}

void FindMinMaxFloat3(const float3* src, int32_t count, float3* min, float3* max) {
    Dispatch<avx512::FindMinMaxFloat3, avx::FindMinMaxFloat3, sse41::FindMinMaxFloat3,
             fallback::FindMinMaxFloat3>(src, count, min, max);
}

void FindMinMaxFloat4(const float4* src, int32_t count, float4* min, float4* max) {
    Dispatch<avx512::FindMinMaxFloat4, avx::FindMinMaxFloat4, sse41::FindMinMaxFloat4,
             fallback::FindMinMaxFloat4>(src, count, min, max);
}

bool NearlyEqual(const float* a, const float* b, int32_t count, float eps) {
    return Dispatch<avx512::NearlyEqual, avx::NearlyEqual, sse41::NearlyEqual,
                    fallback::NearlyEqual>(a, b, count, eps);
}

namespace detail {

namespace {

// The two picks; both return the second operand when the comparison is false.
template <class T>
T Lt(T a, T b) {
    return a < b ? a : b;
}
template <class T>
T Gt(T a, T b) {
    return a > b ? a : b;
}

// Sixteen lanes of up to four components; a lanes * components above 64 would overrun the local
// arrays.
constexpr int32_t kMaxSlotValues = 16 * 4;

template <class T>
void Finish(const T* slot_min, const T* slot_max, int32_t lanes, int32_t components, const T* tail,
            int32_t tail_count, bool wide, T* min, T* max) {
    // Working copies, since the slot inputs are const and each fold overwrites the lower entries
    // in place.
    T m[kMaxSlotValues], M[kMaxSlotValues];
    for (int32_t i = 0; i < lanes * components; ++i) {
        m[i] = slot_min[i];
        M[i] = slot_max[i];
    }
    // Halve down to two slots, the upper half's value as the first operand.
    for (int32_t h = lanes / 2; h >= 2; h /= 2) {
        // Each pass keeps the lower h slots, each combined with the slot h above it; with 8 lanes
        // and 1 component, h = 4 leaves 4 slots and h = 2 leaves 2.
        for (int32_t i = 0; i < h * components; ++i) {
            m[i] = Lt(m[i + h * components], m[i]);
            M[i] = Gt(M[i + h * components], M[i]);
        }
    }
    // With lanes == 1 there is no pair to fold, and m and M already hold element 0.
    if (lanes >= 2) {
        for (int32_t c = 0; c < components; ++c) {
            m[c] = Lt(m[c], m[components + c]);
            // Only the maximum's operand order depends on wide; it decides which value survives
            // when the comparison is false.
            M[c] = wide ? Gt(M[components + c], M[c]) : Gt(M[c], M[components + c]);
        }
    }
    for (int32_t e = 0; e < tail_count; ++e) {
        for (int32_t c = 0; c < components; ++c) {
            const T v = tail[e * components + c];
            m[c] = Lt(m[c], v);
            // A NaN v replaces m because Lt returns its second operand on a false comparison; the
            // wide order keeps M instead.
            M[c] = wide ? Gt(v, M[c]) : Gt(M[c], v);
        }
    }
    for (int32_t c = 0; c < components; ++c) {
        min[c] = m[c];
        max[c] = M[c];
    }
}

}  // namespace

// Thin overloads give the builds one name for float and int32 data over the same template.
void FinishMinMax(const float* slot_min, const float* slot_max, int32_t lanes, int32_t components,
                  const float* tail, int32_t tail_count, bool wide, float* min, float* max) {
    Finish(slot_min, slot_max, lanes, components, tail, tail_count, wide, min, max);
}

void FinishMinMax(const int32_t* slot_min, const int32_t* slot_max, int32_t lanes,
                  int32_t components, const int32_t* tail, int32_t tail_count, bool wide,
                  int32_t* min, int32_t* max) {
    Finish(slot_min, slot_max, lanes, components, tail, tail_count, wide, min, max);
}

}  // namespace detail

}  // namespace mu::kernels
