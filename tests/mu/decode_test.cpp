#include "mu/kernels/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernel_builds.h"

namespace mu {
namespace {

using test::GuardedBuffer;

float F(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Bit pattern of the float nearest to the half, from its value in double precision;
// exponent 31 by pattern: a NaN keeps its payload as the top fraction bits, and the
// AVX-512 build also sets the quiet bit.
uint32_t ReferenceHalf(uint16_t h, bool avx512) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
    if (e == 31)
        return sign | 0x7F800000 | uint32_t(f) << 13 | (avx512 && f ? 0x00400000 : 0);
    const double v = e == 0 ? std::ldexp(f, -24) : std::ldexp(1024 + f, e - 25);
    return Bits(float(sign ? -v : v));
}

// The scale factors as stated bit for bit: the floats nearest to 1/127, 1/255,
// 1/32767 and 1/65535, and the double nearest to 1/2147483647. A float times a
// float is exact in double, so rounding that product to float is the
// single-precision multiply.
float Times(double x, uint32_t k) {
    return float(x * double(F(k)));
}
float Snorm32(int32_t v) {
    return float(double(v) * std::bit_cast<double>(0x3E00000000200000ull));
}

// One decoder: runs its wrapper from raw bytes and gives the float bits element
// `element` (bytes little-endian) decodes to.
struct Decoder {
    const char* name;
    size_t bytes;
    void (*run)(float* dst, const void* src, size_t n);
    uint32_t (*expected)(const uint8_t* element, bool avx512);
};

template <class T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const Decoder kDecoders[] = {
    {"Half", 2,
     [](float* d, const void* s, size_t n) {
         ConvertHalfToFloat(d, static_cast<const uint16_t*>(s), n);
     },
     [](const uint8_t* p, bool avx512) { return ReferenceHalf(Read<uint16_t>(p), avx512); }},
    {"Snorm8", 1,
     [](float* d, const void* s, size_t n) {
         ConvertSnorm8ToFloat(d, static_cast<const int8_t*>(s), n);
     },
     [](const uint8_t* p, bool) { return Bits(Times(Read<int8_t>(p), 0x3C010204)); }},
    {"Unorm8", 1,
     [](float* d, const void* s, size_t n) {
         ConvertUnorm8ToFloat(d, static_cast<const uint8_t*>(s), n);
     },
     [](const uint8_t* p, bool) { return Bits(Times(*p, 0x3B808081)); }},
    {"Unorm8n", 1,
     [](float* d, const void* s, size_t n) {
         ConvertUnorm8nToFloat(d, static_cast<const uint8_t*>(s), n);
     },
     [](const uint8_t* p, bool) {
         // 2u - 1 is exact in double, so this is its single rounding to float.
         const float u = Times(*p, 0x3B808081);
         return Bits(float(2.0 * double(u) - 1.0));
     }},
    {"Snorm16", 2,
     [](float* d, const void* s, size_t n) {
         ConvertSnorm16ToFloat(d, static_cast<const int16_t*>(s), n);
     },
     [](const uint8_t* p, bool) { return Bits(Times(Read<int16_t>(p), 0x38000100)); }},
    {"Unorm16", 2,
     [](float* d, const void* s, size_t n) {
         ConvertUnorm16ToFloat(d, static_cast<const uint16_t*>(s), n);
     },
     [](const uint8_t* p, bool) { return Bits(Times(Read<uint16_t>(p), 0x37800080)); }},
    {"Snorm24", 3,
     [](float* d, const void* s, size_t n) {
         ConvertSnorm24ToFloat(d, static_cast<const uint8_t*>(s), n);
     },
     [](const uint8_t* p, bool) {
         const int32_t v24 = (p[0] | p[1] << 8 | p[2] << 16) - ((p[2] & 0x80) ? 1 << 24 : 0);
         return Bits(Snorm32(v24 * 256));
     }},
    {"Snorm32", 4,
     [](float* d, const void* s, size_t n) {
         ConvertSnorm32ToFloat(d, static_cast<const int32_t*>(s), n);
     },
     [](const uint8_t* p, bool) { return Bits(Snorm32(Read<int32_t>(p))); }},
};

const Decoder& Find(const char* name) {
    for (const Decoder& d : kDecoders)
        if (std::strcmp(d.name, name) == 0)
            return d;
    throw std::invalid_argument(name);
}

// Float bits of each element of src.
std::vector<uint32_t> DecodeBytes(const Decoder& d, const std::vector<uint8_t>& src) {
    const size_t n = src.size() / d.bytes;
    std::vector<float> out(n);
    d.run(out.data(), src.data(), n);
    std::vector<uint32_t> bits(n);
    std::transform(out.begin(), out.end(), bits.begin(), Bits);
    return bits;
}

// Every pattern of 8- and 16-bit encodings; for wider ones every 97th (24-bit) or
// 65521st (32-bit) pattern, plus the 256 patterns at each end of the signed range
// and around zero. Little-endian bytes.
std::vector<uint8_t> Patterns(size_t bytes) {
    const uint64_t span = uint64_t{1} << (8 * bytes);
    std::vector<uint64_t> values;
    const uint64_t stride = bytes <= 2 ? 1 : bytes == 3 ? 97 : 65521;
    for (uint64_t v = 0; v < span; v += stride) values.push_back(v);
    for (uint64_t k = 0; k < 256 && bytes > 2; ++k)
        for (uint64_t base : {uint64_t{0}, span / 2, span - 256, span / 2 - 256})
            values.push_back(base + k);
    std::vector<uint8_t> out;
    for (uint64_t v : values)
        for (size_t b = 0; b < bytes; ++b) out.push_back(uint8_t(v >> (8 * b)));
    return out;
}

class Decode : public test::PerBuild {
protected:
    bool Avx512() const { return GetParam().level == kernels::IsaLevel::Avx512Skx; }
};

TEST_P(Decode, GoldenValues) {
    // Float bits worked out with python3: struct round-trips to float32 for the
    // single-precision steps, x * (1 / 2147483647) in double then to float32 for
    // Snorm24 (x = value * 256) and Snorm32, struct.unpack('<e') for halves.
    struct Case {
        const char* decoder;
        uint32_t in;  // little-endian source bytes
        uint32_t out, out_avx512;
    };
    const Case cases[] = {
        {"Half", 0x0001, 0x33800000, 0x33800000},  // 2^-24
        {"Half", 0x03FF, 0x387FC000, 0x387FC000},  // 6.0975552e-05, largest subnormal
        {"Half", 0x0400, 0x38800000, 0x38800000},  // 2^-14
        {"Half", 0x8001, 0xB3800000, 0xB3800000},
        {"Half", 0x3C00, 0x3F800000, 0x3F800000},  // 1
        {"Half", 0xC100, 0xC0200000, 0xC0200000},  // -2.5
        {"Half", 0x7BFF, 0x477FE000, 0x477FE000},  // 65504
        {"Half", 0x7C00, 0x7F800000, 0x7F800000},  // +infinity
        {"Half", 0xFC00, 0xFF800000, 0xFF800000},
        {"Half", 0x0000, 0x00000000, 0x00000000},
        {"Half", 0x8000, 0x80000000, 0x80000000},  // -0 stays -0
        {"Half", 0x7E00, 0x7FC00000, 0x7FC00000},  // quiet NaN
        {"Half", 0xFFFF, 0xFFFFE000, 0xFFFFE000},
        {"Half", 0x7C01, 0x7F802000, 0x7FC02000},  // signalling NaN: quietened by AVX-512 only
        {"Half", 0xFDFF, 0xFFBFE000, 0xFFFFE000},
        {"Snorm8", 0x80, 0xBF810204, 0xBF810204},  // -128 gives -1.0078740
        {"Snorm8", 0x81, 0xBF800000, 0xBF800000},  // -127 gives -1
        {"Snorm8", 0x7F, 0x3F800000, 0x3F800000},
        {"Unorm8", 0xFF, 0x3F800000, 0x3F800000},
        {"Unorm8", 0x80, 0x3F008081, 0x3F008081},  // 0.50196081
        {"Unorm8n", 0x00, 0xBF800000, 0xBF800000},
        {"Unorm8n", 0xFF, 0x3F800000, 0x3F800000},
        {"Unorm8n", 0x80, 0x3B808100, 0x3B808100},    // 0.0039216280
        {"Unorm8n", 0x7F, 0xBB808000, 0xBB808000},    // -0.0039215088
        {"Snorm16", 0x8000, 0xBF800100, 0xBF800100},  // -32768 gives -1.0000305
        {"Snorm16", 0x7FFF, 0x3F800000, 0x3F800000},
        {"Unorm16", 0xFFFF, 0x3F800000, 0x3F800000},
        {"Unorm16", 0x8000, 0x3F000080, 0x3F000080},    // 0.50000763
        {"Snorm24", 0x7FFFFF, 0x3F7FFFFE, 0x3F7FFFFE},  // 0.99999988, not 1
        {"Snorm24", 0x800000, 0xBF800000, 0xBF800000},  // -1
        {"Snorm24", 0x000001, 0x34000000, 0x34000000},  // 2^-23
        {"Snorm24", 0xFFFFFF, 0xB4000000, 0xB4000000},
        {"Snorm32", 0x7FFFFFFF, 0x3F800000, 0x3F800000},
        {"Snorm32", 0x80000000, 0xBF800000, 0xBF800000},  // rounds to exactly -1
        {"Snorm32", 0x00000001, 0x30000000, 0x30000000},  // 2^-31
    };
    for (const Case& c : cases) {
        const Decoder& d = Find(c.decoder);
        std::vector<uint8_t> src(d.bytes);
        for (size_t b = 0; b < d.bytes; ++b) src[b] = uint8_t(c.in >> (8 * b));
        EXPECT_EQ(DecodeBytes(d, src)[0], Avx512() ? c.out_avx512 : c.out)
            << c.decoder << std::hex << " 0x" << c.in;
    }
}

TEST_P(Decode, EveryDecoderFollowsItsArithmetic) {
    // Exhaustive for the 8- and 16-bit encodings, all 65536 halves included.
    for (const Decoder& d : kDecoders) {
        const std::vector<uint8_t> src = Patterns(d.bytes);
        const std::vector<uint32_t> out = DecodeBytes(d, src);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], d.expected(&src[i * d.bytes], Avx512()))
                << d.name << " element " << i;
    }
}

TEST_P(Decode, EveryCountUpToTwoBlocksPlusOneStaysInBounds) {
    // Source and destination each end against an inaccessible page, so a read or
    // write past the count faults.
    for (const Decoder& d : kDecoders) {
        for (size_t n = 0; n <= 33; ++n) {
            GuardedBuffer src(n * d.bytes), dst(n * sizeof(float));
            for (size_t i = 0; i < n * d.bytes; ++i) src.as<uint8_t>()[i] = uint8_t(i * 37 + 11);
            d.run(dst.as<float>(), src.as<uint8_t>(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(Bits(dst.as<float>()[i]),
                          d.expected(src.as<uint8_t>() + i * d.bytes, Avx512()))
                    << d.name << " n=" << n << " i=" << i;
        }
    }
}

TEST_P(Decode, ElementsPastTheCountKeepTheirContents) {
    const std::vector<uint8_t> src(40 * 4, 0x42);
    for (const Decoder& d : kDecoders) {
        for (size_t n : {size_t{0}, size_t{5}, size_t{17}, size_t{33}}) {
            std::vector<float> out(40, -7.0f);
            d.run(out.data(), src.data(), n);
            EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(n), out.end(),
                                    [](float f) { return f == -7.0f; }))
                << d.name << " n=" << n;
            if (n) {  // and the last element was written (0x42 bytes never decode to -7)
                EXPECT_NE(out[n - 1], -7.0f) << d.name << " n=" << n;
            }
        }
    }
}

TEST_P(Decode, NegativeCountWritesNothing) {
    const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    float out[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
    for (int32_t count : {-1, -4, std::numeric_limits<int32_t>::min()}) {
        kernels::ConvertHalfToFloat(out, reinterpret_cast<const uint16_t*>(in), count);
        kernels::ConvertSnorm8ToFloat(out, reinterpret_cast<const int8_t*>(in), count);
        kernels::ConvertSnorm16ToFloat(out, reinterpret_cast<const int16_t*>(in), count);
        kernels::ConvertSnorm24ToFloat(out, in, count);
        kernels::ConvertSnorm32ToFloat(out, reinterpret_cast<const int32_t*>(in), count);
        kernels::ConvertUnorm8ToFloat(out, in, count);
        kernels::ConvertUnorm8nToFloat(out, in, count);
        kernels::ConvertUnorm16ToFloat(out, reinterpret_cast<const uint16_t*>(in), count);
    }
    EXPECT_TRUE(std::all_of(out, out + 4, [](float f) { return f == -7.0f; }));
}

MU_INSTANTIATE_PER_BUILD(Decode);

}  // namespace
}  // namespace mu
