/*
 * Checks the scalar conversion and array kernels: half-float encode and decode, normalised-integer
 * encode and decode, lerp and renormalising lerp, matrix transforms, normalisation, negation,
 * scaling, summing, min/max and approximate equality. Expected values are compared as bit patterns
 * through B and F, which pins down rounding order, the sign of zero and NaN handling. Half
 * conversions are checked over all inputs against a reference built from ldexp and binary search,
 * and against the processor's F16C instructions when the processor reports them at run time. Many
 * calls pass a count smaller than the buffer and then check that elements past it are left alone.
 */
#include "mu/scalar.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mu/vector_math.h"

namespace mu {
namespace {

float F(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
uint32_t B(float value) {
    return std::bit_cast<uint32_t>(value);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Half conversions, checked against references built another way: the value of
// a half from ldexp, the nearest half by binary search over those values, and
// the processor's own F16C conversions where it has them (for every input but
// NaN, whose payload the processor treats differently).

bool HasF16c() {
    // The F16C helpers below are compiled only for that extension, so they may be called only when
    // this reports support at run time.
    return __builtin_cpu_supports("f16c");
}
__attribute__((target("f16c"))) uint16_t HardwareHalf(float x) {
    // This uses round-to-nearest mode, matching the ties-to-even rounding of ReferenceHalf.
    return static_cast<uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_NEAREST_INT));
}
__attribute__((target("f16c"))) float HardwareFloat(uint16_t h) {
    return _cvtsh_ss(h);
}

// Value of a finite half.
double HalfValue(uint16_t h) {
    // The exponent is in bits 10..14 and the fraction in bits 0..9.
    const int exponent = (h >> 10) & 0x1F, fraction = h & 0x3FF;
    // Normal halves are (1024 + fraction) * 2^(exponent - 25), which includes the implicit leading
    // one, and subnormals are fraction * 2^-24. For 0x3C00, exponent 15 and fraction 0 give 1024 *
    // 2^-10 = 1.
    const double magnitude =
        exponent ? std::ldexp(1024 + fraction, exponent - 25) : std::ldexp(fraction, -24);
    return (h & 0x8000) ? -magnitude : magnitude;
}

bool IsHalfNaN(uint16_t h) {
    // This is an all-ones exponent with a non-zero fraction; a zero fraction there would be
    // infinity.
    return (h & 0x7C00) == 0x7C00 && (h & 0x03FF);
}

// Nearest half to a non-NaN float, ties to the even pattern; 65520 and above overflow.
uint16_t ReferenceHalf(float x) {
    const uint16_t sign = std::signbit(x) ? 0x8000 : 0;
    const double a = std::fabs(double(x));
    // 65520 lies halfway between 65504, the largest half, and 65536, the next step up. The tie
    // goes to the even pattern 0x7C00, so 65520 and everything above become infinity.
    if (a >= 65520.0)
        return sign | 0x7C00;
    // Positive finite patterns increase with their value, which makes this binary search valid.
    uint16_t lo = 0, hi = 0x7BFF;  // largest pattern whose value is <= a
    while (lo < hi) {
        // Rounding mid up lets lo = mid make progress; rounding it down would loop forever once hi
        // = lo + 1.
        const uint16_t mid = static_cast<uint16_t>((lo + hi + 1) / 2);
        if (HalfValue(mid) <= a)
            lo = mid;
        else
            hi = static_cast<uint16_t>(mid - 1);
    }
    uint16_t h = lo;
    // 0x7BFF has no finite neighbour above it, and inputs that reach it are below 65520, so they
    // stay there.
    if (h < 0x7BFF) {
        const double below = a - HalfValue(h), above = HalfValue(h + 1) - a;
        // On a tie an odd pattern steps up to its even neighbour, and an even one stays. For
        // example, 1 + 2^-11 sits between 0x3C00 and 0x3C01 and stays at 0x3C00.
        if (above < below || (above == below && (h & 1)))
            ++h;
    }
    return sign | h;
}

uint16_t ToHalf(float x) {
    uint16_t h;
    scalar::ConvertFloatToHalf(&h, &x, 1);
    return h;
}

TEST(ScalarHalf, EveryHalfDecodesToItsExactValue) {
    std::vector<uint16_t> halves(65536);
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint16_t>(i);
    std::vector<float> floats(halves.size());
    // All 65536 patterns are decoded in a single call.
    scalar::ConvertHalfToFloat(floats.data(), halves.data(), halves.size());

    const bool hardware = HasF16c();
    for (uint32_t h = 0; h < 65536; ++h) {
        const float f = floats[h];
        if (IsHalfNaN(uint16_t(h))) {
            ASSERT_TRUE(std::isnan(f)) << std::hex << h;
            EXPECT_EQ(std::signbit(f), bool(h & 0x8000)) << std::hex << h;
            // The half's 10 fraction bits must land at the top of the float's 23, a shift of 13.
            EXPECT_EQ(B(f) & 0x007FFFFF, (h & 0x3FF) << 13) << "payload copied " << std::hex << h;
            continue;  // the processor's conversion also makes a signalling NaN quiet
        } else if ((h & 0x7FFF) == 0x7C00) {
            EXPECT_EQ(f, (h & 0x8000) ? -kInf : kInf) << std::hex << h;
        } else {
            EXPECT_EQ(B(f), B(float(HalfValue(uint16_t(h))))) << std::hex << h;  // -0 stays -0
        }
        if (hardware) {
            // With F16C, the decoder must also agree bit for bit with the processor.
            EXPECT_EQ(B(f), B(HardwareFloat(uint16_t(h)))) << std::hex << h;
        }
    }
}

TEST(ScalarHalf, EncoderRoundsEveryHalfAndEveryTieCorrectly) {
    // Inputs: every finite half value, the exact midpoint between each pair of
    // neighbouring finite halves, the floats on either side of each midpoint,
    // and random bit patterns over the whole float range.
    std::vector<float> inputs;
    for (uint32_t h = 0; h < 65536; ++h) {
        // Infinity and NaN patterns are skipped; overflow to infinity is reached through the
        // midpoints below.
        if ((h & 0x7C00) == 0x7C00)
            continue;
        const float value = float(HalfValue(uint16_t(h)));
        inputs.push_back(value);
        const uint16_t next = uint16_t(h + 1);
        // Above the largest finite half, the neighbour is taken as ±65536 so that the 65520
        // midpoint is tested. For negative h, h + 1 is the next more negative half.
        const double upper =
            (next & 0x7C00) == 0x7C00 ? ((h & 0x8000) ? -65536.0 : 65536.0) : HalfValue(next);
        const float mid = float((double(value) + upper) / 2);  // exact in a float
        inputs.push_back(mid);
        // This adds one float on each side of the midpoint: one toward zero, and one away from it,
        // since mid * 2 has the same sign and a larger magnitude.
        inputs.push_back(std::nextafter(mid, 0.0f));
        inputs.push_back(std::nextafter(mid, mid * 2));
    }
    // A fixed seed keeps the random inputs the same on every run.
    std::mt19937 random(12345);
    // Random bit patterns can also produce NaNs, infinities and float subnormals.
    for (int i = 0; i < 200000; ++i) inputs.push_back(F(random()));

    const bool hardware = HasF16c();
    std::vector<uint16_t> out(inputs.size());
    scalar::ConvertFloatToHalf(out.data(), inputs.data(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const float x = inputs[i];
        if (std::isnan(x)) {
            // Every NaN must become the default quiet half NaN, keeping only its sign.
            EXPECT_EQ(out[i], std::signbit(x) ? 0xFE00 : 0x7E00) << std::hex << B(x);
            continue;  // the processor's conversion keeps the top payload bits
        } else {
            // ASSERT stops at the first mismatch, so a systematic error does not print hundreds of
            // thousands of failures.
            ASSERT_EQ(out[i], ReferenceHalf(x)) << std::hex << "float bits " << B(x);
        }
        if (hardware) {
            EXPECT_EQ(out[i], HardwareHalf(x)) << std::hex << "float bits " << B(x);
        }
    }
}

TEST(ScalarHalf, EncoderKnownValues) {
    // Values from IEEE 754 binary16 (ties to even), worked out by hand.
    const struct {
        uint32_t float_bits;
        uint16_t half;
    } cases[] = {
        {0x3F800000, 0x3C00},  // 1.0
        {0xC0200000, 0xC100},  // -2.5
        {0x3DCCCCCD, 0x2E66},  // 0.1
        {0x00000000, 0x0000},  // +0
        {0x80000000, 0x8000},  // -0
        {0x477FE000, 0x7BFF},  // 65504
        {0x477FEFFF, 0x7BFF},  // largest float below 65520
        {0x477FF000, 0x7C00},  // 65520: tie, rounds to infinity
        {0xC77FF000, 0xFC00},  // -65520
        {0x4E6E6B28, 0x7C00},  // 1e9
        {0x7F800000, 0x7C00},  // +infinity
        {0xFF800000, 0xFC00},  // -infinity
        {0x38800000, 0x0400},  // 2^-14, smallest normal
        {0x33800000, 0x0001},  // 2^-24, smallest subnormal
        {0x33C00000, 0x0002},  // 3 * 2^-25: tie between 1 and 2, even is 2
        {0x33000000, 0x0000},  // 2^-25: tie between 0 and 1, even is 0
        {0x33000001, 0x0001},  // just above 2^-25
        {0x32800000, 0x0000},  // 2^-26
        {0x80000001, 0x8000},  // smallest negative float subnormal
        {0x3F801000, 0x3C00},  // 1 + 2^-11: tie, even is 0x3C00
        {0x3F803000, 0x3C02},  // 1 + 3 * 2^-11: tie, even is 0x3C02
        {0x3F802000, 0x3C01},  // 1 + 2^-10, exact
        {0x358637BD, 0x0011},  // 1e-6 = 16.78 * 2^-24
        {0x387FC000, 0x03FF},  // largest subnormal half
        {0x387FE000, 0x0400},  // tie between 0x03FF and 0x0400: carries into the exponent
        {0x7FC00000, 0x7E00},  // default quiet NaN
        {0xFFC00000, 0xFE00},
        {0x7F800001, 0x7E00},  // signalling NaN with a low payload: made quiet
        {0x7FFFFFFF, 0x7E00},  // payload dropped
        {0xFF800001, 0xFE00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHalf(F(c.float_bits)), c.half) << std::hex << c.float_bits;
}

TEST(ScalarHalf, DecoderKnownValues) {
    // IEEE 754 binary16 values, worked out by hand.
    const struct {
        uint16_t half;
        // 0x7C01 decodes to 0x7F802000: the fraction moves up 13 bits and a signalling NaN stays
        // signalling.
        uint32_t float_bits;
    } cases[] = {
        {0x3C00, 0x3F800000}, {0xC000, 0xC0000000}, {0x0000, 0x00000000}, {0x8000, 0x80000000},
        {0x0001, 0x33800000}, {0x8001, 0xB3800000}, {0x03FF, 0x387FC000}, {0x0400, 0x38800000},
        {0x7BFF, 0x477FE000}, {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000}, {0x7E00, 0x7FC00000},
        {0x7C01, 0x7F802000}, {0x7E01, 0x7FC02000}, {0xFFFF, 0xFFFFE000},
    };
    for (const auto& c : cases) {
        float f;
        scalar::ConvertHalfToFloat(&f, &c.half, 1);
        EXPECT_EQ(B(f), c.float_bits) << std::hex << c.half;
    }
}

// ---------------------------------------------------------------------------
// Normalised integers.

TEST(ScalarEncode, EncodersTruncateClampedScaledValues) {
    // Worked out with python3 (struct for single-precision rounding): c clamped,
    // scaled, truncated; Snorm24 is bytes 1..3 of the Snorm32 value.
    const struct {
        // The input is given as float bits, so the -0 and NaN cases are exact.
        uint32_t x;
        int8_t snorm8;
        // unorm8n maps [-1, 1] onto 0..255. For example, 0.5 gives 0.75 * 255 = 191.25, truncated
        // to 191, and 0 gives 127.
        uint8_t unorm8, unorm8n;
        int16_t snorm16;
        uint16_t unorm16;
        // These are the little-endian bytes of the 24-bit value. 0.5 gives Snorm32 0x3FFFFFFF,
        // whose bytes 1..3 are FF FF 3F. -1e-9 gives -2, whose bytes 1..3 are FF FF FF, which read
        // as -1.
        uint8_t snorm24[3];
        // NaN lands at the low end of every format, and -1 gives -127 or its wider counterpart,
        // never the most negative integer.
        int32_t snorm32;
    } cases[] = {
        {0x3F000000u, 63, 127, 191, 16383, 32767, {0xFF, 0xFF, 0x3F}, 1073741823},   // 0.5
        {0xBF000000u, -63, 0, 63, -16383, 0, {0x00, 0x00, 0xC0}, -1073741823},       // -0.5
        {0x3F7FBE77u, 126, 254, 254, 32734, 65469, {0x3B, 0xDF, 0x7F}, 2145336191},  // 0.999
        {0x3F7FFFFFu, 126, 254, 255, 32766, 65534, {0xFF, 0xFF, 0x7F}, 2147483519},  // 1 - 2^-24
        {0x3F800000u, 127, 255, 255, 32767, 65535, {0xFF, 0xFF, 0x7F}, 2147483647},  // 1
        {0xBF800000u, -127, 0, 0, -32767, 0, {0x00, 0x00, 0x80}, -2147483647},       // -1
        {0x40000000u, 127, 255, 255, 32767, 65535, {0xFF, 0xFF, 0x7F}, 2147483647},  // 2
        {0xC0000000u, -127, 0, 0, -32767, 0, {0x00, 0x00, 0x80}, -2147483647},       // -2
        {0x7F800000u, 127, 255, 255, 32767, 65535, {0xFF, 0xFF, 0x7F}, 2147483647},  // inf
        {0xFF800000u, -127, 0, 0, -32767, 0, {0x00, 0x00, 0x80}, -2147483647},       // -inf
        {0x7FC00000u, -127, 0, 0, -32767, 0, {0x00, 0x00, 0x80}, -2147483647},       // NaN
        {0xFFC00000u, -127, 0, 0, -32767, 0, {0x00, 0x00, 0x80}, -2147483647},       // -NaN
        {0x3089705Fu, 0, 0, 127, 0, 0, {0x00, 0x00, 0x00}, 2},                       // 1e-9
        {0xB089705Fu, 0, 0, 127, 0, 0, {0xFF, 0xFF, 0xFF}, -2},                      // -1e-9
        {0x80000000u, 0, 0, 127, 0, 0, {0x00, 0x00, 0x00}, 0},                       // -0
        {0x3DCCCCCDu, 12, 25, 140, 3276, 6553, {0xCC, 0xCC, 0x0C}, 214748367},       // 0.1
        {0xBE99999Au, -38, 0, 89, -9830, 0, {0x99, 0x99, 0xD9}, -644245119},         // -0.3
    };
    for (const auto& c : cases) {
        const float x = F(c.x);
        int8_t s8;
        uint8_t u8, u8n, s24[3];
        int16_t s16;
        uint16_t u16;
        int32_t s32;
        scalar::ConvertFloatToSnorm8(&s8, &x, 1);
        scalar::ConvertFloatToUnorm8(&u8, &x, 1);
        scalar::ConvertFloatToUnorm8n(&u8n, &x, 1);
        scalar::ConvertFloatToSnorm16(&s16, &x, 1);
        scalar::ConvertFloatToUnorm16(&u16, &x, 1);
        scalar::ConvertFloatToSnorm24(s24, &x, 1);
        scalar::ConvertFloatToSnorm32(&s32, &x, 1);
        SCOPED_TRACE(testing::Message() << std::hex << c.x);
        EXPECT_EQ(s8, c.snorm8);
        EXPECT_EQ(u8, c.unorm8);
        EXPECT_EQ(u8n, c.unorm8n);
        EXPECT_EQ(s16, c.snorm16);
        EXPECT_EQ(u16, c.unorm16);
        EXPECT_EQ(0, std::memcmp(s24, c.snorm24, 3));
        EXPECT_EQ(s32, c.snorm32);
    }
}

TEST(ScalarEncode, ArraysAreWrittenUpToTheirCountOnly) {
    const float src[4] = {1.0f, -1.0f, 0.5f, 0.25f};
    uint8_t s24[13];
    std::memset(s24, 0xAB, sizeof(s24));
    // Four elements write exactly 12 bytes, so byte 12 keeps its 0xAB fill.
    scalar::ConvertFloatToSnorm24(s24, src, 4);
    // 8388607, -8388608, 4194303, 0x1FFFFF (0.25 * 2147483647 = 0x1FFFFFFF >> 8).
    const uint8_t expected[13] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF,
                                  0xFF, 0x3F, 0xFF, 0xFF, 0x1F, 0xAB};
    EXPECT_EQ(0, std::memcmp(s24, expected, 13));

    int16_t s16[3] = {7, 7, 7};
    // A count of zero writes nothing, so the 7s survive until the count-2 call, which touches only
    // s16[0] and s16[1].
    scalar::ConvertFloatToSnorm16(s16, src, 0);
    scalar::ConvertFloatToSnorm16(s16, src, 2);
    EXPECT_EQ(s16[0], 32767);
    EXPECT_EQ(s16[1], -32767);
    EXPECT_EQ(s16[2], 7);
}

TEST(ScalarDecode, DecodersMultiplyByTheStoredReciprocals) {
    // Worked out with python3 (struct): value times the reciprocal constant,
    // rounded to float; Snorm24 and Snorm32 through double precision.
    const int8_t s8[] = {-128, -127, 127, 0, 1};
    // Snorm8 is not clamped on the way back: -128 times 1/127 decodes a little below -1, while
    // -127 gives exactly -1.
    const uint32_t s8_expected[] = {0xBF810204, 0xBF800000, 0x3F800000, 0x00000000, 0x3C010204};
    const uint8_t u8[] = {255, 128, 0, 127};
    const uint32_t u8_expected[] = {0x3F800000, 0x3F008081, 0x00000000, 0x3EFEFF00};
    // unorm8n maps 0..255 back onto [-1, 1], so 0 gives -1 and 255 gives 1.
    const uint32_t u8n_expected[] = {0x3F800000, 0x3B808100, 0xBF800000, 0xBB808000};
    const int16_t s16[] = {-32768, -32767, 32767, 1};
    const uint32_t s16_expected[] = {0xBF800100, 0xBF800000, 0x3F800000, 0x38000100};
    const uint16_t u16[] = {65535, 32768, 1};
    const uint32_t u16_expected[] = {0x3F800000, 0x3F000080, 0x37800080};
    // The bytes hold five little-endian 24-bit values: 0x7FFFFF, 0x800000, 1, 0xFFFFFF (-1) and
    // 0x400000.
    const uint8_t s24[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00,
                           0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40};
    const uint32_t s24_expected[] = {0x3F7FFFFE, 0xBF800000, 0x34000000, 0xB4000000, 0x3F000000};
    const int32_t s32[] = {2147483647, INT32_MIN, 1, -1, 1073741823};
    const uint32_t s32_expected[] = {0x3F800000, 0xBF800000, 0x30000000, 0xB0000000, 0x3F000000};

    float out[6];
    // out is reused, so each check reads only the elements its call has just written.
    auto expect_bits = [&](const uint32_t* expected, size_t n, const char* what) {
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(B(out[i]), expected[i]) << what << " element " << i;
    };
    scalar::ConvertSnorm8ToFloat(out, s8, 5);
    expect_bits(s8_expected, 5, "snorm8");
    scalar::ConvertUnorm8ToFloat(out, u8, 4);
    expect_bits(u8_expected, 4, "unorm8");
    scalar::ConvertUnorm8nToFloat(out, u8, 4);
    expect_bits(u8n_expected, 4, "unorm8n");
    scalar::ConvertSnorm16ToFloat(out, s16, 4);
    expect_bits(s16_expected, 4, "snorm16");
    scalar::ConvertUnorm16ToFloat(out, u16, 3);
    expect_bits(u16_expected, 3, "unorm16");
    scalar::ConvertSnorm24ToFloat(out, s24, 5);
    expect_bits(s24_expected, 5, "snorm24");
    scalar::ConvertSnorm32ToFloat(out, s32, 5);
    expect_bits(s32_expected, 5, "snorm32");

    out[0] = 42.0f;
    scalar::ConvertSnorm24ToFloat(out, s24, 0);
    EXPECT_EQ(out[0], 42.0f);
}

// ---------------------------------------------------------------------------
// Interpolation, transforms, normalisation.

TEST(ScalarLerp, BlendsWithTwoRoundedProducts) {
    // python3: f32(f32(a * f32(1 - t)) + f32(b * t)) with t = 0.3.
    const float a[5] = {1.0f, -2.5f, 3e-3f, 7.0f, 1e30f};
    const float b[5] = {3.0f, 0.1f, -1e-3f, 7.0f, -1e30f};
    const uint32_t expected[5] = {0x3FCCCCCD, 0xBFDC28F6, 0x3AEBEDFA, 0x40E00000, 0x70A18F08};
    float dst[6];
    // dst[5] is a sentinel past the count of 5.
    dst[5] = 99.0f;
    scalar::Lerp(dst, a, b, 5, 0.3f);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(B(dst[i]), expected[i]) << i;
    EXPECT_EQ(dst[5], 99.0f);

    const float inf_b[1] = {kInf};
    scalar::Lerp(dst, a, inf_b, 1, 0.0f);  // inf * 0 is NaN even at t = 0
    EXPECT_TRUE(std::isnan(dst[0]));
}

TEST(ScalarLerp, NormalsAndTangentsAreRenormalisedExactly) {
    // python3: blend as Lerp, then v * f32(1 / f32(sqrt((x*x + y*y) + z*z))).
    const struct {
        float3 a, b;
        float t;
        uint32_t expected[3];
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, 0.25f, {0x3F72DCE8, 0x3EA1E89B, 0x00000000}},
        {{0.3f, 0.4f, 0.5f}, {-0.2f, 0.9f, 0.1f}, 0.7f, {0xBD82BEF3, 0x3F752608, 0x3E8FD20B}},
    };
    for (const auto& c : cases) {
        float3 n;
        scalar::LerpNormals(&n, &c.a, &c.b, 1, c.t);
        // The first case blends (1,0,0) and (0,1,0) to (0.75, 0.25, 0) before renormalising.
        EXPECT_EQ(B(n.x), c.expected[0]);
        EXPECT_EQ(B(n.y), c.expected[1]);
        EXPECT_EQ(B(n.z), c.expected[2]);

        // Tangents: same xyz; w from a, bit for bit, also a NaN payload or -0.
        for (const uint32_t w : {0x3F800000u, 0x80000000u, 0x7FC01234u}) {
            float4 a = {c.a.x, c.a.y, c.a.z, F(w)};
            const float4 b = {c.b.x, c.b.y, c.b.z, -1.0f};
            scalar::LerpTangents(&a, &a, &b, 1, c.t);  // in place
            EXPECT_EQ(B(a.x), c.expected[0]);
            EXPECT_EQ(B(a.y), c.expected[1]);
            EXPECT_EQ(B(a.z), c.expected[2]);
            // The -1 in b's w has no effect on the result.
            EXPECT_EQ(B(a.w), w);
        }
    }

    const float3 up{0, 0, 1}, down{0, 0, -1};
    float3 n;
    // Opposite unit vectors at t = 0.5 blend to zero, and renormalising zero gives NaN in every
    // component.
    scalar::LerpNormals(&n, &up, &down, 1, 0.5f);
    EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z));
}

TEST(ScalarTransform, PointsAddTranslationToTheThirdProductFirst) {
    // python3: (m0.c*x + m1.c*y) + (m2.c*z + m3.c). The kernels' grouping
    // ((m0.c*x + m1.c*y) + m2.c*z) + m3.c gives the last bit marked "kernel".
    const float4x4 m = {{{0.36f, 0.48f, -0.8f, 0},
                         {-0.8f, 0.6f, 0, 0},
                         {0.48f, 0.64f, 0.6f, 0},
                         {1.5f, -2.25f, 3.125f, 1}}};
    const float3 src[3] = {{1.1f, 2.2f, 3.3f}, {0.7f, -1.9f, 2.3f}, {-3.3f, 0.45f, -7.1f}};
    const uint32_t points[3][3] = {{0x3FDC28F6, 0x3FDAE148, 0x40873333},   // kernel x ...F5
                                   {0x408C0831, 0xBFCA7EFB, 0x407C7AE2},   // kernel z ...E1
                                   {0xC05D2F1B, 0xC101BA5E, 0x3FC0A3D6}};  // kernel x ...1C
    const uint32_t vectors[3][3] = {{0x3E6147A8, 0x407D70A4, 0x3F8CCCCC},
                                    {0x40381062, 0x3F2B020A, 0x3F51EB85},
                                    {0xC09E978E, 0xC0BB74BC, 0xBFCF5C2A}};
    float3 dst[3];
    // The matrix comes first, then the source, then the destination, unlike Lerp, which takes the
    // destination first.
    scalar::TransformPoints(m, src, dst, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(B(dst[i].x), points[i][0]) << i;
        EXPECT_EQ(B(dst[i].y), points[i][1]) << i;
        EXPECT_EQ(B(dst[i].z), points[i][2]) << i;
    }
    // Vectors take no part of the translation row m[3].
    scalar::TransformVectors(m, src, dst, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(B(dst[i].x), vectors[i][0]) << i;
        EXPECT_EQ(B(dst[i].y), vectors[i][1]) << i;
        EXPECT_EQ(B(dst[i].z), vectors[i][2]) << i;
    }

    float3 in_place[3] = {src[0], src[1], src[2]};
    // Here the source and destination alias, and the result must equal the separate-buffer run.
    scalar::TransformPoints(m, in_place, in_place, 3);
    EXPECT_EQ(B(in_place[2].x), points[2][0]);
    EXPECT_EQ(B(in_place[2].z), points[2][2]);
}

TEST(ScalarTransform, IdentityTurnsNegativeZeroPositiveAndIgnoresW) {
    float4x4 m = float4x4_identity();
    m.m[0].w = kNaN;
    m.m[3].w = kInf;
    const float3 src = {-0.0f, 2.5f, -7.0f};
    float3 dst;
    scalar::TransformPoints(m, &src, &dst, 1);
    // x sums 1 * -0 with +0 terms such as 0 * 2.5, and -0 + +0 is +0, so the sign is lost. The NaN
    // and infinity in the w column do not reach x, y or z.
    EXPECT_EQ(B(dst.x), 0u);
    EXPECT_EQ(dst.y, 2.5f);
    EXPECT_EQ(dst.z, -7.0f);

    // Vectors ignore row 3 entirely, even its NaN w.
    m.m[3] = {5, 6, 7, kNaN};  // translation only: vectors unchanged
    scalar::TransformVectors(m, &src, &dst, 1);
    EXPECT_EQ(dst.y, 2.5f);
    EXPECT_EQ(dst.z, -7.0f);
}

TEST(ScalarNormalize, ScalesToUnitLengthWithExactSqrtAndDivision) {
    // python3: v * f32(1 / f32(sqrt((x*x + y*y) + z*z))).
    float3 v[5] = {{3, 4, 0}, {1, 1, 1}, {1e-3f, -2e-3f, 5e-4f}, {0.1f, 0.2f, 0.3f}, {0, 0, 0}};
    const uint32_t expected[4][3] = {{0x3F19999A, 0x3F4CCCCD, 0x00000000},
                                     {0x3F13CD3A, 0x3F13CD3A, 0x3F13CD3A},
                                     {0x3EDF7483, 0xBF5F7483, 0x3E5F7483},
                                     {0x3E88D677, 0x3F08D677, 0x3F4D41B2}};
    // The count of 5 includes the zero vector, which normalises to NaN.
    scalar::NormalizeVectors(v, 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(B(v[i].x), expected[i][0]) << i;
        EXPECT_EQ(B(v[i].y), expected[i][1]) << i;
        EXPECT_EQ(B(v[i].z), expected[i][2]) << i;
    }
    EXPECT_TRUE(std::isnan(v[4].x) && std::isnan(v[4].y) && std::isnan(v[4].z));
}

TEST(ScalarNegate, FlipsTheSignOfXOnly) {
    float3 v3[3] = {{0.0f, 1, 2}, {-0.0f, 3, 4}, {kNaN, 5, 6}};
    // Only the sign bit flips: +0 becomes -0, -0 becomes +0, and the NaN keeps its payload.
    scalar::NegateX(v3, 3);
    EXPECT_EQ(B(v3[0].x), 0x80000000u);
    EXPECT_EQ(B(v3[1].x), 0x00000000u);
    EXPECT_EQ(B(v3[2].x), B(kNaN) ^ 0x80000000u);
    EXPECT_EQ(v3[2].y, 5.0f);
    EXPECT_EQ(v3[2].z, 6.0f);

    float4 v4[2] = {{1.5f, 2, 3, -0.0f}, {-2.0f, 4, 5, kNaN}};
    // A count of 1 leaves v4[1].x at -2, and w, even -0, is not touched.
    scalar::NegateX(v4, 1);  // only the first element
    EXPECT_EQ(v4[0].x, -1.5f);
    EXPECT_EQ(B(v4[0].w), 0x80000000u);
    EXPECT_EQ(v4[1].x, -2.0f);
}

TEST(ScalarScale, Float3FormScalesThreeFloatsPerElement) {
    float3 v[3] = {{1, -2, kInf}, {0.5f, -0.0f, 3}, {9, 9, 9}};
    // A count of 2 covers six floats, so v[2] keeps its 9s.
    scalar::ScaleValues(v, 0.0f, 2);
    EXPECT_EQ(B(v[0].x), 0x00000000u);
    EXPECT_EQ(B(v[0].y), 0x80000000u);  // 0 * -2 is -0
    EXPECT_TRUE(std::isnan(v[0].z));    // 0 * inf
    EXPECT_EQ(B(v[1].y), 0x80000000u);  // 0 * -0 is -0
    EXPECT_EQ(v[2].x, 9.0f);
}

TEST(ScalarSum, WordsAreWidenedBeforeAdding) {
    const uint32_t words[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 2};
    // Two maximum words plus 2 make 2^33, which a 32-bit sum would wrap to 0.
    EXPECT_EQ(scalar::SumUint32(words, 3), 0x200000000ull);
    EXPECT_EQ(scalar::SumUint32(words, 0), 0u);
}

// ---------------------------------------------------------------------------
// Bounds and equality.

TEST(ScalarMinMax, StrictComparisonsKeepTheFirstOfEqualValues) {
    const float f[3] = {3, -1, 2};
    float lo = 0, hi = 0;
    scalar::FindMinMax(f, 3, lo, hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 3.0f);

    const float zeros[2] = {0.0f, -0.0f};
    // 0 and -0 compare equal, so the first value, +0, stays in both outputs.
    scalar::FindMinMax(zeros, 2, lo, hi);
    EXPECT_EQ(B(lo), 0u);
    EXPECT_EQ(B(hi), 0u);

    const float later_nan[3] = {5, kNaN, 3};
    // NaN fails both comparisons, so it is skipped and the bounds come from 5 and 3.
    scalar::FindMinMax(later_nan, 3, lo, hi);
    EXPECT_EQ(lo, 3.0f);
    EXPECT_EQ(hi, 5.0f);

    const int32_t ints[3] = {7, INT32_MIN, INT32_MAX};
    int32_t ilo = 0, ihi = 0;
    scalar::FindMinMax(ints, 3, ilo, ihi);
    EXPECT_EQ(ilo, INT32_MIN);
    EXPECT_EQ(ihi, INT32_MAX);

    ilo = ihi = 42;
    // A count of zero leaves both outputs untouched.
    scalar::FindMinMax(ints, 0, ilo, ihi);
    EXPECT_EQ(ilo, 42);
    EXPECT_EQ(ihi, 42);
}

TEST(ScalarMinMax, VectorFormsWorkPerComponentAndNaNNeverReplaces) {
    const float2 v2[2] = {{kNaN, 1}, {2, 0}};
    float2 lo2{9, 9}, hi2{9, 9};
    // The first element seeds the bounds, so a leading NaN in x stays, because no later comparison
    // can replace it.
    scalar::FindMinMax(v2, 2, lo2, hi2);
    EXPECT_TRUE(std::isnan(lo2.x) && std::isnan(hi2.x));
    EXPECT_EQ(lo2.y, 0.0f);
    EXPECT_EQ(hi2.y, 1.0f);

    const float3 v3[3] = {{1, -5, 0}, {-2, kNaN, 4}, {3, 7, -4}};
    float3 lo3, hi3;
    // A NaN in a later element is skipped in that component only.
    scalar::FindMinMax(v3, 3, lo3, hi3);
    EXPECT_EQ(lo3, (float3{-2, -5, -4}));
    EXPECT_EQ(hi3, (float3{3, 7, 4}));

    const float4 v4[2] = {{1, 2, 3, 4}, {4, 3, 2, 1}};
    float4 lo4{7, 7, 7, 7}, hi4 = lo4;
    scalar::FindMinMax(v4, 0, lo4, hi4);
    EXPECT_EQ(lo4, (float4{7, 7, 7, 7}));
    scalar::FindMinMax(v4, 2, lo4, hi4);
    // Each component is tracked on its own, so the bounds mix elements, for example lo =
    // (1,2,2,1).
    EXPECT_EQ(lo4, (float4{1, 2, 2, 1}));
    EXPECT_EQ(hi4, (float4{4, 3, 3, 4}));
}

TEST(ScalarNearlyEqual, EveryDifferenceMustBeBelowEps) {
    const float a[2] = {1, 2};
    const float b[2] = {1.4f, 2.6f};
    const float with_nan[2] = {kNaN, 2.1f};
    const float inf[1] = {kInf};
    const float zero[1] = {0};
    // Equal means every |a - b| is strictly below eps. A NaN difference or a NaN eps fails that
    // comparison, so it never counts as a change, and a count of zero is equal.
    const struct {
        const float *a, *b;
        size_t n;
        float eps;
        bool equal;
    } cases[] = {
        {a, b, 2, 0.5f, false},  // second difference 0.6 is not below 0.5
        {a, b, 1, 0.5f, true},   // 0.4 (rounded) is
        {a, b, 2, 0.7f, true},
        {with_nan, a, 2, 0.5f, true},  // a NaN difference is not a change
        {inf, inf, 1, 0.5f, true},     // inf - inf is NaN
        {inf, zero, 1, 0.5f, false},
        {a, a, 2, 0.0f, false},  // a difference of exactly eps is a change
        {a, b, 2, kNaN, true},
        {a, b, 0, 0.0f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scalar::NearlyEqual(c.a, c.b, c.n, c.eps), c.equal)
            << c.n << " " << c.eps << " " << c.a[0];
}

}  // namespace
}  // namespace mu
