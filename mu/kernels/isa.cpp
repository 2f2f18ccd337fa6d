#include "mu/kernels/isa.h"

#include <cpuid.h>

#include <atomic>

namespace mu::kernels {
namespace {

std::atomic<int32_t> g_level{-1};

constexpr bool AllSet(uint64_t word, uint64_t mask) {
    return (word & mask) == mask;
}

constexpr uint32_t Bit(int n) {
    return uint32_t{1} << n;
}

uint64_t ReadXcr0() {
    uint32_t eax = 0, edx = 0;
    // xgetbv with ecx = 0; written as an instruction so that this file needs no
    // -mxsave flag (it is compiled for the baseline processor).
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t{edx} << 32) | eax;
}

}  // namespace

IsaLevel LevelFromFeatures(const CpuFeatures& f) {
    const uint32_t ecx = f.leaf1_ecx, edx = f.leaf1_edx, ebx = f.leaf7_ebx;
    if (ecx & Bit(27)) {  // OSXSAVE: XCR0 is meaningful
        if (AllSet(ebx, Bit(5) | Bit(16)) && AllSet(f.xcr0, 0xE6)) {
            if (AllSet(ebx, Bit(17) | Bit(28) | Bit(30) | Bit(31)))
                return IsaLevel::Avx512Skx;
            if (AllSet(ebx, Bit(26) | Bit(27) | Bit(28)))
                return IsaLevel::Avx512Knl;
        }
        if (AllSet(ecx, Bit(27) | Bit(28)) && AllSet(f.xcr0, 0x6)) {
            const bool avx2 = (ebx & Bit(5)) && AllSet(ecx, Bit(29) | Bit(30));
            return avx2 ? IsaLevel::Avx2 : IsaLevel::Avx;
        }
    }
    if (ecx & Bit(19))
        return IsaLevel::Sse41;
    (void)edx;  // SSE2 or not, no build exists below SSE4.1: both run the fallback
    return IsaLevel::Sse2;
}

CpuFeatures ReadCpuFeatures() {
    CpuFeatures f;
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    const uint32_t highest = __get_cpuid_max(0, nullptr);
    if (highest >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        f.leaf1_ecx = ecx;
        f.leaf1_edx = edx;
    }
    if (highest >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.leaf7_ebx = ebx;
    }
    if (f.leaf1_ecx & Bit(27))
        f.xcr0 = ReadXcr0();
    return f;
}

IsaLevel DetectIsaLevel() {
    return LevelFromFeatures(ReadCpuFeatures());
}

IsaLevel GetIsaLevel() {
    int32_t level = g_level.load(std::memory_order_relaxed);
    if (level < 0) {
        // Concurrent first calls may both probe; they store the same value.
        level = static_cast<int32_t>(DetectIsaLevel());
        g_level.store(level, std::memory_order_relaxed);
    }
    return static_cast<IsaLevel>(level);
}

void OverrideIsaLevel(IsaLevel level) {
    g_level.store(static_cast<int32_t>(level), std::memory_order_relaxed);
}

}  // namespace mu::kernels
