#include "mu/kernels/encode.h"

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

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Nearest binary16 pattern, worked out in double precision without any bit trick:
// halves are multiples of 2^-24 below 2^-14 and of 2^(e-10) in [2^e, 2^(e+1)),
// and their patterns grow by one per step, carries into the exponent included.
// Exact ties go to the even neighbour (IEEE) or to the larger magnitude.
uint16_t ReferenceHalf(float f, bool ties_to_even) {
    const uint16_t sign = (Bits(f) >> 16) & 0x8000;
    if (std::isnan(f))  // quiet NaN; the AVX-512 build keeps the top payload bits
        return sign | 0x7E00 | (ties_to_even ? (Bits(f) >> 13) & 0x01FF : 0);
    const double a = std::fabs(double(f));
    if (a >= 65520.0)  // 65504 + half a step: the tie to the next, infinite, half
        return sign | 0x7C00;
    int e = 0;
    std::frexp(a, &e);  // a in [2^(e-1), 2^e)
    const int exponent = a < std::ldexp(1.0, -14) ? -14 : e - 1;
    const double q = a / std::ldexp(1.0, exponent - 10);
    double n = std::floor(q);
    const double r = q - n;
    if (r > 0.5 || (r == 0.5 && (!ties_to_even || std::fmod(n, 2.0) == 1.0)))
        n += 1;
    return static_cast<uint16_t>(sign | ((exponent + 14) * 1024 + static_cast<int>(n)));
}

double HalfValue(uint16_t h) {
    const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
    const double v = e == 0 ? std::ldexp(f, -24) : std::ldexp(1024 + f, e - 25);
    return (h & 0x8000) ? -v : v;
}

// The normalised encodings as stated: clamp to [lo, 1] (NaN gives lo), scale,
// truncate toward zero. The Unorm8n sum is rounded to float before the last multiply.
float Clamp(float x, float lo) {
    if (std::isnan(x) || x < lo)
        return lo;
    return x > 1.0f ? 1.0f : x;
}

int64_t ReferenceSnorm32(float x) {
    return int64_t(double(Clamp(x, -1.0f)) * 2147483647.0);
}

// One encoder: runs its wrapper into raw bytes and reads element i back as a
// number (Snorm24 sign-extended from its three little-endian bytes).
struct Encoder {
    const char* name;
    size_t bytes;
    void (*run)(void* dst, const float* src, size_t n);
    int64_t (*read)(const uint8_t* element);
    int64_t (*expected)(float x, bool avx512);
};

template <class T>
int64_t Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int64_t ReadSnorm24(const uint8_t* p) {
    const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    return v >> 8;
}

const Encoder kEncoders[] = {
    {"Half", 2,
     [](void* d, const float* s, size_t n) { ConvertFloatToHalf(static_cast<uint16_t*>(d), s, n); },
     Read<uint16_t>, [](float x, bool avx512) -> int64_t { return ReferenceHalf(x, avx512); }},
    {"Snorm8", 1,
     [](void* d, const float* s, size_t n) { ConvertFloatToSnorm8(static_cast<int8_t*>(d), s, n); },
     Read<int8_t>, [](float x, bool) { return int64_t(Clamp(x, -1.0f) * 127.0f); }},
    {"Unorm8", 1,
     [](void* d, const float* s, size_t n) {
         ConvertFloatToUnorm8(static_cast<uint8_t*>(d), s, n);
     },
     Read<uint8_t>, [](float x, bool) { return int64_t(Clamp(x, 0.0f) * 255.0f); }},
    {"Unorm8n", 1,
     [](void* d, const float* s, size_t n) {
         ConvertFloatToUnorm8n(static_cast<uint8_t*>(d), s, n);
     },
     Read<uint8_t>,
     [](float x, bool) {
         const float u = Clamp(x, -1.0f) * 0.5f + 0.5f;
         return int64_t(u * 255.0f);
     }},
    {"Snorm16", 2,
     [](void* d, const float* s, size_t n) {
         ConvertFloatToSnorm16(static_cast<int16_t*>(d), s, n);
     },
     Read<int16_t>, [](float x, bool) { return int64_t(Clamp(x, -1.0f) * 32767.0f); }},
    {"Unorm16", 2,
     [](void* d, const float* s, size_t n) {
         ConvertFloatToUnorm16(static_cast<uint16_t*>(d), s, n);
     },
     Read<uint16_t>, [](float x, bool) { return int64_t(Clamp(x, 0.0f) * 65535.0f); }},
    {"Snorm24", 3,
     [](void* d, const float* s, size_t n) {
         ConvertFloatToSnorm24(static_cast<uint8_t*>(d), s, n);
     },
     ReadSnorm24, [](float x, bool) { return ReferenceSnorm32(x) >> 8; }},
    {"Snorm32", 4,
     [](void* d, const float* s, size_t n) {
         ConvertFloatToSnorm32(static_cast<int32_t*>(d), s, n);
     },
     Read<int32_t>, [](float x, bool) { return ReferenceSnorm32(x); }},
};

const Encoder& Find(const char* name) {
    for (const Encoder& e : kEncoders)
        if (std::strcmp(e.name, name) == 0)
            return e;
    throw std::invalid_argument(name);
}

std::vector<int64_t> EncodeValues(const Encoder& e, const std::vector<float>& src) {
    std::vector<uint8_t> dst(src.size() * e.bytes);
    e.run(dst.data(), src.data(), src.size());
    std::vector<int64_t> out(src.size());
    for (size_t i = 0; i < src.size(); ++i) out[i] = e.read(dst.data() + i * e.bytes);
    return out;
}

class Encode : public test::PerBuild {
protected:
    bool Avx512() const { return GetParam().level == kernels::IsaLevel::Avx512Skx; }
};

TEST_P(Encode, HalfGoldenValues) {
    // Patterns checked with python3 struct.pack('<e') (IEEE, ties to even) for the
    // AVX-512 column; the other builds differ only at exact ties and in NaN payloads.
    struct Case {
        uint32_t in;
        uint16_t others, avx512;
    };
    const Case cases[] = {
        {0x3F800000, 0x3C00, 0x3C00},  // 1
        {0xC0200000, 0xC100, 0xC100},  // -2.5
        {0x3DCCCCCD, 0x2E66, 0x2E66},  // 0.1
        {0x00000000, 0x0000, 0x0000},  // +0
        {0x80000000, 0x8000, 0x8000},  // -0
        {0x477FE000, 0x7BFF, 0x7BFF},  // 65504, the largest half
        {0x477FEFFF, 0x7BFF, 0x7BFF},  // 65519.996, the largest float below 65520
        {0x477FF000, 0x7C00, 0x7C00},  // 65520 overflows
        {0xC77FF000, 0xFC00, 0xFC00},  // -65520
        {0x4E6E6B28, 0x7C00, 0x7C00},  // 1e9
        {0x7F800000, 0x7C00, 0x7C00},  // +infinity
        {0xFF800000, 0xFC00, 0xFC00},  // -infinity
        {0x38800000, 0x0400, 0x0400},  // 2^-14, the smallest normal half
        {0x33800000, 0x0001, 0x0001},  // 2^-24, the smallest subnormal half
        {0x33C00000, 0x0002, 0x0002},  // 3 * 2^-25: a tie between 1 and 2, 2 is even
        {0x32800000, 0x0000, 0x0000},  // 2^-26
        {0x80000001, 0x8000, 0x8000},  // the smallest negative float subnormal
        {0x3F801000, 0x3C01, 0x3C00},  // 1 + 2^-11: tie, the even neighbour is smaller
        {0x33000000, 0x0001, 0x0000},  // 2^-25: tie between 0 and 2^-24
        {0x3F803000, 0x3C02, 0x3C02},  // 1 + 3 * 2^-11: tie, the even neighbour is larger
        {0x7FC00000, 0x7E00, 0x7E00},  // default quiet NaN
        {0xFFC00000, 0xFE00, 0xFE00},
        {0x7F800001, 0x7E00, 0x7E00},  // signalling NaN, payload below the top 9 bits
        {0x7FFFFFFF, 0x7E00, 0x7FFF},  // payload kept by the AVX-512 build only
        {0xFFA00000, 0xFE00, 0xFF00},
    };
    std::vector<float> in;
    for (const Case& c : cases) in.push_back(F(c.in));
    const std::vector<int64_t> out = EncodeValues(Find("Half"), in);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out[i], Avx512() ? cases[i].avx512 : cases[i].others)
            << std::hex << "input 0x" << cases[i].in;
}

TEST_P(Encode, NormalisedGoldenValues) {
    // Worked out with python3: struct round-trips to float32 for the single-precision
    // steps, int() truncation, >> 8 for Snorm24.
    struct Case {
        const char* encoder;
        float in;
        int64_t out;
    };
    const float below_one = F(0x3F7FFFFF);  // 0.99999994
    const Case cases[] = {
        {"Snorm8", 1.0f, 127},          {"Snorm8", 0.5f, 63},
        {"Snorm8", 0.999f, 126},        {"Snorm8", below_one, 126},
        {"Snorm8", -1.0f, -127},        {"Snorm8", kNaN, -127},
        {"Snorm8", -kInf, -127},        {"Snorm8", 2.0f, 127},
        {"Unorm8", 1.0f, 255},          {"Unorm8", 0.5f, 127},
        {"Unorm8", 0.999f, 254},        {"Unorm8", below_one, 254},
        {"Unorm8", -0.5f, 0},           {"Unorm8", kNaN, 0},
        {"Unorm8", kInf, 255},          {"Unorm8n", -1.0f, 0},
        {"Unorm8n", 0.0f, 127},         {"Unorm8n", 1.0f, 255},
        {"Unorm8n", 0.5f, 191},         {"Unorm8n", -0.5f, 63},
        {"Unorm8n", 1e-9f, 127},        {"Unorm8n", -1e-9f, 127},
        {"Unorm8n", below_one, 255},    {"Unorm8n", kNaN, 0},
        {"Unorm8n", -2.0f, 0},          {"Snorm16", 1.0f, 32767},
        {"Snorm16", 0.5f, 16383},       {"Snorm16", -0.5f, -16383},
        {"Snorm16", -1.0f, -32767},     {"Snorm16", below_one, 32766},
        {"Snorm16", kNaN, -32767},      {"Snorm16", kInf, 32767},
        {"Unorm16", 1.0f, 65535},       {"Unorm16", 0.5f, 32767},
        {"Unorm16", below_one, 65534},  {"Unorm16", kNaN, 0},
        {"Unorm16", -kInf, 0},          {"Snorm24", 1.0f, 8388607},
        {"Snorm24", -1.0f, -8388608},   {"Snorm24", 0.5f, 4194303},
        {"Snorm24", -0.5f, -4194304},   {"Snorm24", 1e-9f, 0},
        {"Snorm24", -1e-9f, -1},        {"Snorm24", -0.0f, 0},
        {"Snorm24", kNaN, -8388608},    {"Snorm24", kInf, 8388607},
        {"Snorm32", 1.0f, 2147483647},  {"Snorm32", -1.0f, -2147483647},
        {"Snorm32", 0.5f, 1073741823},  {"Snorm32", 1e-9f, 2},
        {"Snorm32", -1e-9f, -2},        {"Snorm32", below_one, 2147483519},
        {"Snorm32", kNaN, -2147483647}, {"Snorm32", -kInf, -2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeValues(Find(c.encoder), {c.in})[0], c.out) << c.encoder << " " << c.in;
}

TEST_P(Encode, Snorm24StoresThreeLittleEndianBytesPerElement) {
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, -0.5f, 1e-9f, -1e-9f};
    uint8_t out[18];
    ConvertFloatToSnorm24(out, in.data(), in.size());
    // The top three bytes of trunc(x * 2147483647), lowest first.
    const uint8_t expected[18] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x3F,
                                  0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 18), std::vector<uint8_t>(expected, expected + 18));
}

// Floats around everything the encoders care about: -2 .. 2 on a fine grid, the
// boundaries of the normalised ranges and their neighbours, and infinities and NaNs.
std::vector<float> NormalisedSample() {
    std::vector<float> v = {kInf,  -kInf, kNaN,   -kNaN, F(0x7F800001), F(0xFFFFFFFF), 0.0f,
                            -0.0f, 1e-9f, -1e-9f, F(1),  F(0x80000001), 3.4e38f,       -3.4e38f};
    for (int i = -4096; i <= 4096; ++i) v.push_back(float(i) / 2048.0f + float(i) * 1e-7f);
    for (float edge : {-1.0f, 0.0f, 0.5f, 1.0f}) {
        float up = edge, down = edge;
        for (int k = 0; k < 64; ++k) {
            v.push_back(up = std::nextafter(up, kInf));
            v.push_back(down = std::nextafter(down, -kInf));
        }
    }
    return v;
}

TEST_P(Encode, EveryEncoderFollowsItsArithmetic) {
    const std::vector<float> in = NormalisedSample();
    for (const Encoder& e : kEncoders) {
        const std::vector<int64_t> out = EncodeValues(e, in);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], e.expected(in[i], Avx512()))
                << e.name << std::hex << " input 0x" << Bits(in[i]);
    }
}

TEST_P(Encode, EveryCountUpToTwoBlocksPlusOneStaysInBounds) {
    // Source and destination each end against an inaccessible page, so a read or
    // write past the count faults.
    for (const Encoder& e : kEncoders) {
        for (size_t n = 0; n <= 33; ++n) {
            GuardedBuffer src(n * sizeof(float)), dst(n * e.bytes);
            for (size_t i = 0; i < n; ++i) src.as<float>()[i] = float(i) / 17.0f - 0.9f;
            e.run(dst.as<uint8_t>(), src.as<float>(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(e.read(dst.as<uint8_t>() + i * e.bytes),
                          e.expected(src.as<float>()[i], Avx512()))
                    << e.name << " n=" << n << " i=" << i;
        }
    }
}

TEST_P(Encode, ElementsPastTheCountKeepTheirContents) {
    const std::vector<float> in(40, 0.75f);
    for (const Encoder& e : kEncoders) {
        for (size_t n : {size_t{0}, size_t{5}, size_t{17}, size_t{33}}) {
            std::vector<uint8_t> out(40 * e.bytes, 0xA5);
            e.run(out.data(), in.data(), n);
            const auto first_untouched = out.begin() + ptrdiff_t(n * e.bytes);
            EXPECT_TRUE(
                std::all_of(first_untouched, out.end(), [](uint8_t b) { return b == 0xA5; }))
                << e.name << " n=" << n;
            if (n) {  // and the last element was written (0.75 encodes to no 0xA5 byte)
                EXPECT_NE(out[n * e.bytes - 1], 0xA5) << e.name << " n=" << n;
            }
        }
    }
}

TEST_P(Encode, NegativeCountWritesNothing) {
    const float in[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t out[16];
    std::memset(out, 0xA5, sizeof out);
    for (int32_t count : {-1, -4, std::numeric_limits<int32_t>::min()}) {
        kernels::ConvertFloatToHalf(reinterpret_cast<uint16_t*>(out), in, count);
        kernels::ConvertFloatToSnorm8(reinterpret_cast<int8_t*>(out), in, count);
        kernels::ConvertFloatToSnorm16(reinterpret_cast<int16_t*>(out), in, count);
        kernels::ConvertFloatToSnorm24(out, in, count);
        kernels::ConvertFloatToSnorm32(reinterpret_cast<int32_t*>(out), in, count);
        kernels::ConvertFloatToUnorm8(out, in, count);
        kernels::ConvertFloatToUnorm8n(out, in, count);
        kernels::ConvertFloatToUnorm16(reinterpret_cast<uint16_t*>(out), in, count);
    }
    EXPECT_TRUE(std::all_of(out, out + 16, [](uint8_t b) { return b == 0xA5; }));
}

// Every 4093rd float pattern (a prime stride, so all fraction bits vary), and for
// each pair of adjacent halves the floats at, just below and just above their
// midpoint, plus the half itself and its float neighbours, in both signs.
const std::vector<float>& DenseHalfSample() {
    static const std::vector<float> sample = [] {
        std::vector<float> v;
        for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4093) v.push_back(F(uint32_t(b)));
        for (uint16_t h = 0; h < 0x7C00; ++h) {
            const float value = float(HalfValue(h));
            const float mid = float((HalfValue(h) + HalfValue(h + 1)) / 2);  // exact in float
            for (float x : {value, std::nextafter(value, kInf), std::nextafter(value, -kInf), mid,
                            std::nextafter(mid, kInf), std::nextafter(mid, -kInf)}) {
                v.push_back(x);
                v.push_back(-x);
            }
        }
        return v;
    }();
    return sample;
}

TEST_P(Encode, HalfMatchesReferenceOnDenseSample) {
    const std::vector<float>& in = DenseHalfSample();
    std::vector<uint16_t> out(in.size());
    ConvertFloatToHalf(out.data(), in.data(), in.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < in.size() && mismatches < 10; ++i) {
        const uint16_t expected = ReferenceHalf(in[i], Avx512());
        if (out[i] != expected) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "input 0x" << Bits(in[i]) << " gives 0x" << out[i]
                          << ", expected 0x" << expected;
        }
    }
}

MU_INSTANTIATE_PER_BUILD(Encode);

}  // namespace
}  // namespace mu
