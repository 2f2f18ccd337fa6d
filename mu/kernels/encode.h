// Encoding kernels: float arrays to half floats and normalised integers, one
// encoded element per float. The audio asset writes 16-bit PCM through
// mu::ConvertFloatToSnorm16.
//
// Every kernel takes (dst, src, count): count elements (floats), not bytes; a
// count of 0 or below writes nothing. dst and src must not overlap and need no
// alignment. No element at or past the count is read or written. Counts up to
// 2^29 are supported.
//
// Normalised encodings clamp first, c = min(max(x, lo), 1) with lo = -1 for the
// signed forms and Unorm8n and 0 for Unorm8 and Unorm16 (NaN clamps to lo), then
// scale and truncate toward zero, so only 1.0 and above reach the maximum. The
// builds give identical results except for the half encoder (see below).
#pragma once

#include <cstddef>
#include <cstdint>

// The encoders of one build, declared once per build and for the dispatchers.
#define MU_DECLARE_ENCODERS                                                    \
    void ConvertFloatToHalf(uint16_t* dst, const float* src, int32_t count);   \
    void ConvertFloatToSnorm8(int8_t* dst, const float* src, int32_t count);   \
    void ConvertFloatToSnorm16(int16_t* dst, const float* src, int32_t count); \
    void ConvertFloatToSnorm24(uint8_t* dst, const float* src, int32_t count); \
    void ConvertFloatToSnorm32(int32_t* dst, const float* src, int32_t count); \
    void ConvertFloatToUnorm8(uint8_t* dst, const float* src, int32_t count);  \
    void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, int32_t count); \
    void ConvertFloatToUnorm16(uint16_t* dst, const float* src, int32_t count);

namespace mu::kernels {

MU_DECLARE_ENCODERS

namespace avx512 {
MU_DECLARE_ENCODERS
}
namespace avx {
MU_DECLARE_ENCODERS
}
namespace sse41 {
MU_DECLARE_ENCODERS
}
namespace fallback {
MU_DECLARE_ENCODERS
}

}  // namespace mu::kernels

#undef MU_DECLARE_ENCODERS

namespace mu {

// IEEE 754 binary16 bit patterns. Finite values round to the nearest half
// (subnormal halves included), magnitudes of 65520 and above give infinity,
// infinities stay infinities, zeros keep their sign, NaNs stay NaNs of the same
// sign. The builds differ in two places only:
// - an exact tie between two halves goes to the even neighbour in the AVX-512
//   build and to the neighbour of larger magnitude in the others (fallback,
//   SSE4.1, AVX), e.g. 0x3F801000 gives 0x3C00 or 0x3C01;
// - a NaN keeps its top 9 payload bits in the AVX-512 build (sign | 0x7E00 |
//   fraction >> 13) and becomes sign | 0x7E00 in the others.
inline void ConvertFloatToHalf(uint16_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToHalf(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// trunc(c * 127): -127 .. 127 (-128 never occurs); NaN gives -127.
inline void ConvertFloatToSnorm8(int8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm8(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// trunc(c * 32767): -32767 .. 32767 (-32768 never occurs); NaN gives -32767.
inline void ConvertFloatToSnorm16(int16_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm16(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Three little-endian bytes per element (dst holds 3n bytes): the top three
// bytes of the Snorm32 value, i.e. that value shifted right arithmetically by 8.
// 1.0 gives 8388607, -1.0 gives -8388608, and any negative input below zero
// gives a negative result (-1e-9 gives -1). NaN gives -8388608.
inline void ConvertFloatToSnorm24(uint8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm24(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// trunc(double(c) * 2147483647.0): -2147483647 .. 2147483647; NaN gives -2147483647.
inline void ConvertFloatToSnorm32(int32_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm32(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// trunc(c * 255) with c in [0, 1]: 0 .. 255; NaN gives 0.
inline void ConvertFloatToUnorm8(uint8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToUnorm8(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Unsigned 8-bit PCM: trunc((c * 0.5 + 0.5) * 255) with c in [-1, 1]; -1 gives 0,
// 0 gives 127, 1 gives 255; NaN gives 0.
inline void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToUnorm8n(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// trunc(c * 65535) with c in [0, 1]: 0 .. 65535; NaN gives 0.
inline void ConvertFloatToUnorm16(uint16_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToUnorm16(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

}  // namespace mu
