/*
 * Checks the processor-level probe in two ways. First, a table of feature words, each built from
 * named bit masks, is fed to LevelFromFeatures, and each row must map to its listed IsaLevel.
 * Second, the level that GetIsaLevel returns on four threads at once must equal the one
 * DetectIsaLevel reports.
 */
#include "mu/kernels/isa.h"

#include <gtest/gtest.h>

#include <thread>

namespace mu::kernels {
namespace {

// Mask with only bit n set; n must stay below 32, because shifting a 32-bit value by 32 or more is
// undefined.
constexpr uint32_t B(int n) {
    return uint32_t{1} << n;
}

// Leaf 1 ECX bits.
constexpr uint32_t kSse41 = B(19), kOsxsave = B(27), kAvx = B(28), kF16c = B(29), kRdrand = B(30);
// Leaf 7 EBX bits.
constexpr uint32_t kAvx2 = B(5), kF = B(16), kDq = B(17), kPf = B(26), kEr = B(27), kCd = B(28),
                   kBw = B(30), kVl = B(31);
constexpr uint32_t kSse2 = B(26);  // leaf 1 EDX
// Values for the fourth CpuFeatures field, which the case names call xcr0. The "avx state off" row
// uses 0x2, which lacks the 0x4 bit of kAvxState, and that row is held at Sse41.
constexpr uint64_t kAvxState = 0x6, kAvx512State = 0xE6;

// One table row. As the rows fill it, features holds leaf 1 ECX, leaf 1 EDX, leaf 7 EBX and then
// the state word; what labels the row when it fails.
struct ProbeCase {
    const char* what;
    CpuFeatures features;
    IsaLevel level;
};

// The rows pin these rules: with OSXSAVE clear the level stops at Sse41 even when every other bit
// is set; Avx2 also needs F16C and RDRAND; both AVX-512 levels need the full kAvx512State; a Skx
// mask without VL falls back to Avx2.
const ProbeCase kProbeCases[] = {
    {"sse2 only", {0, kSse2, 0, 0}, IsaLevel::Sse2},
    {"nothing at all", {0, 0, 0, 0}, IsaLevel::Sse2},
    {"sse4.1, osxsave clear, everything else set",
     {kSse41 | kAvx | kF16c | kRdrand, kSse2, kAvx2 | kF | kDq | kCd | kBw | kVl, 0xFF},
     IsaLevel::Sse41},
    {"avx without avx2",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, 0, kAvxState},
     IsaLevel::Avx},
    {"avx2 without f16c",
     {kSse41 | kOsxsave | kAvx | kRdrand, kSse2, kAvx2, kAvxState},
     IsaLevel::Avx},
    {"avx2 without rdrand",
     {kSse41 | kOsxsave | kAvx | kF16c, kSse2, kAvx2, kAvxState},
     IsaLevel::Avx},
    {"avx2 f16c rdrand",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, kAvx2, kAvxState},
     IsaLevel::Avx2},
    {"avx state off in xcr0",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, kAvx2, 0x2},
     IsaLevel::Sse41},
    {"knights landing",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, kAvx2 | kF | kPf | kEr | kCd,
      kAvx512State},
     IsaLevel::Avx512Knl},
    {"skylake server",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, kAvx2 | kF | kDq | kCd | kBw | kVl,
      kAvx512State},
     IsaLevel::Avx512Skx},
    {"avx-512 bits but the os leaves its state off",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, kAvx2 | kF | kDq | kCd | kBw | kVl,
      kAvxState},
     IsaLevel::Avx2},
    {"avx-512 state off, no f16c",
     {kSse41 | kOsxsave | kAvx | kRdrand, kSse2, kAvx2 | kF | kDq | kCd | kBw | kVl, kAvxState},
     IsaLevel::Avx},
    {"avx512f without avx2",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, kF, kAvx512State},
     IsaLevel::Avx},
    {"avx-512 missing vl falls to avx2",
     {kSse41 | kOsxsave | kAvx | kF16c | kRdrand, kSse2, kAvx2 | kF | kDq | kCd | kBw,
      kAvx512State},
     IsaLevel::Avx2},
};

TEST(IsaProbe, LevelFollowsFeatureTable) {
    // EXPECT_EQ keeps going after a mismatch, so every failing row is reported, each named by
    // c.what.
    for (const auto& c : kProbeCases) EXPECT_EQ(LevelFromFeatures(c.features), c.level) << c.what;
}

TEST(IsaProbe, CachedLevelIsTheProbedOneOnEveryThread) {
    const IsaLevel probed = DetectIsaLevel();
    IsaLevel seen[4];
    std::thread threads[4];
    // Each thread writes only its own slot of seen, and the joins below order those writes before
    // the reads.
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = GetIsaLevel(); });
    for (auto& t : threads) t.join();
    for (IsaLevel level : seen) EXPECT_EQ(level, probed);
}

}  // namespace
}  // namespace mu::kernels
