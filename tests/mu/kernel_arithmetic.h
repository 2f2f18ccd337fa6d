// The arithmetic each kernel build performs as its header states it, written out one
// operation at a time, so tests can demand bit-identical results per build. The
// reciprocal estimates are the processor's own instructions (RCPSS, VRCP14SS), as
// the builds use them; the fallback uses the correctly rounded 1 / len instead.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel_builds.h"

namespace mu::test {

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The processor's default NaN, which every build gives for a zero length.
constexpr uint32_t kDefaultNan = 0xFFC00000u;

enum class Estimate { Exact, Rcp12, Rcp14 };

struct Arithmetic {
    int lanes;       // elements per whole block (4 for the fallback, like the 4-lane build)
    bool fused;      // AVX-512: fused multiply-add where the kernels specify it
    bool estimates;  // false for the fallback, which divides instead
};

inline Arithmetic ArithmeticOf(const KernelBuild& build) {
    const std::string name = build.name;
    if (name == "avx512")
        return {16, true, true};
    if (name == "avx")
        return {8, false, true};
    if (name == "sse41")
        return {4, false, true};
    return {4, false, false};
}

inline float Rcp12(float x) {
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
}

// Only called when the AVX-512 build runs, so the processor has the instruction.
__attribute__((target("avx512f"))) inline float Rcp14(float x) {
    const __m128 v = _mm_set_ss(x);
    return _mm_cvtss_f32(_mm_rcp14_ss(v, v));
}

// a * s + b * t: both products and the sum rounded, or b * t rounded and a * s fused.
inline float Blend(const Arithmetic& arith, float a, float b, float s, float t) {
    return arith.fused ? std::fmaf(a, s, b * t) : a * s + b * t;
}

// Renormalises (x, y, z) in place. `in_block` says whether the element lies in a
// whole block of the build (the AVX-512 build takes the 14-bit estimate there).
inline void Renormalize(const Arithmetic& arith, bool in_block, float& x, float& y, float& z) {
    const float q = arith.fused ? std::fmaf(z, z, std::fmaf(x, x, y * y)) : (x * x + y * y) + z * z;
    const float len = std::sqrt(q);
    const float r0 = !arith.estimates          ? 1.0f / len
                     : arith.fused && in_block ? Rcp14(len)
                                               : Rcp12(len);
    const float r = arith.fused ? r0 * std::fmaf(-len, r0, 2.0f) : r0 * (2.0f - len * r0);
    x *= r;
    y *= r;
    z *= r;
}

// A destination that starts on a 64-byte boundary and is followed by sentinel
// bytes, so that a kernel writing past its count is caught.
class SentinelBuffer {
public:
    static constexpr unsigned char kSentinel = 0xA5;
    explicit SentinelBuffer(size_t bytes) : bytes_(bytes) {
        const size_t total = (bytes + kSlack + 63) / 64 * 64;
        data_ = static_cast<unsigned char*>(std::aligned_alloc(64, total));
        std::memset(data_, kSentinel, total);
        total_ = total;
    }
    ~SentinelBuffer() { std::free(data_); }
    SentinelBuffer(const SentinelBuffer&) = delete;
    SentinelBuffer& operator=(const SentinelBuffer&) = delete;

    template <class T>
    T* as() {
        return reinterpret_cast<T*>(data_);
    }

    // True when no byte after the first `bytes` was written.
    bool TailIntact() const {
        for (size_t i = bytes_; i < total_; ++i) {
            if (data_[i] != kSentinel)
                return false;
        }
        return true;
    }

private:
    static constexpr size_t kSlack = 128;
    unsigned char* data_ = nullptr;
    size_t bytes_ = 0;
    size_t total_ = 0;
};

}  // namespace mu::test
