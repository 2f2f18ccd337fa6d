// Decoding kernels: half floats and normalised integers to float arrays, one float
// per element. The audio asset reads 8-, 16-, 24- and 32-bit PCM samples through
// mu::ConvertUnorm8nToFloat, ConvertSnorm16ToFloat, ConvertSnorm24ToFloat and
// ConvertSnorm32ToFloat.
//
// Every kernel takes (dst, src, count): count elements, not bytes; a count of 0
// or below writes nothing. dst and src must not overlap and need no alignment.
// No element at or past the count is read or written. Counts up to 2^29 are
// supported. Integers are scaled by the float (Snorm24, Snorm32: the double)
// nearest to the reciprocal of the positive maximum, without clamping, so the
// most negative value of a signed encoding decodes slightly below -1. The builds
// give identical results except for signalling NaN halves (see below).
#pragma once

#include <cstddef>
#include <cstdint>

// The decoders of one build, declared once per build and for the dispatchers.
#define MU_DECLARE_DECODERS                                                    \
    void ConvertHalfToFloat(float* dst, const uint16_t* src, int32_t count);   \
    void ConvertSnorm8ToFloat(float* dst, const int8_t* src, int32_t count);   \
    void ConvertSnorm16ToFloat(float* dst, const int16_t* src, int32_t count); \
    void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, int32_t count); \
    void ConvertSnorm32ToFloat(float* dst, const int32_t* src, int32_t count); \
    void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, int32_t count);  \
    void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, int32_t count); \
    void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, int32_t count);

namespace mu::kernels {

MU_DECLARE_DECODERS

namespace avx512 {
MU_DECLARE_DECODERS
}
namespace avx {
MU_DECLARE_DECODERS
}
namespace sse41 {
MU_DECLARE_DECODERS
}
namespace fallback {
MU_DECLARE_DECODERS
}

}  // namespace mu::kernels

#undef MU_DECLARE_DECODERS

namespace mu {

// Exact IEEE 754 binary16 to binary32: every finite half (subnormals, signed
// zeros) becomes the float of the same value, infinities stay infinities, and a
// NaN keeps its sign with its 10 payload bits as the float's top fraction bits.
// The builds differ only for signalling NaN halves (exponent 31, fraction bit 9
// clear, fraction not 0): the AVX-512 build quietens them (sets float fraction bit
// 22, 0x7C01 gives 0x7FC02000), the others copy them bit for bit (0x7F802000).
inline void ConvertHalfToFloat(float* dst, const uint16_t* src, size_t n) {
    kernels::ConvertHalfToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// float(x) * (1/127 as a float): 127 gives 1, -128 gives -1.0078740.
inline void ConvertSnorm8ToFloat(float* dst, const int8_t* src, size_t n) {
    kernels::ConvertSnorm8ToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// float(x) * (1/32767 as a float): 32767 gives 1, -32768 gives -1.0000305.
inline void ConvertSnorm16ToFloat(float* dst, const int16_t* src, size_t n) {
    kernels::ConvertSnorm16ToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Three little-endian bytes per element (src holds 3n bytes), taken as the top
// 24 bits of a 32-bit value and decoded as Snorm32: 0x7FFFFF gives 0.99999988,
// 0x800000 gives -1.
inline void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, size_t n) {
    kernels::ConvertSnorm24ToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// float(double(x) * (1/2147483647 as a double)): 2147483647 gives 1, -2147483648 gives -1.
inline void ConvertSnorm32ToFloat(float* dst, const int32_t* src, size_t n) {
    kernels::ConvertSnorm32ToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// float(x) * (1/255 as a float): 255 gives 1.
inline void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, size_t n) {
    kernels::ConvertUnorm8ToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Unsigned 8-bit PCM: 2u - 1 with u = float(x) * (1/255 as a float); 0 gives -1,
// 255 gives 1, 128 gives 0.0039216280.
inline void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, size_t n) {
    kernels::ConvertUnorm8nToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// float(x) * (1/65535 as a float): 65535 gives 1.
inline void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, size_t n) {
    kernels::ConvertUnorm16ToFloat(dst, src, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

}  // namespace mu
