// Instruction-set level of the processor, probed once per process and cached.
#pragma once

#include <cstdint>

namespace mu::kernels {

enum class IsaLevel : int32_t {
    Sse2 = 0,       // no build runs: dispatch falls back to plain scalar loops
    Sse41 = 1,      // 4-lane build
    Avx = 2,        // 8-lane build
    Avx2 = 3,       // 8-lane build
    Avx512Knl = 4,  // 8-lane build (no DQ, BW, VL)
    Avx512Skx = 5,  // 16-lane build
};

// Raw feature words the probe decides on: cpuid leaf 1 ECX and EDX, leaf 7
// sub-leaf 0 EBX (zero when the processor's highest leaf is below 7), and XCR0
// (meaningful only when OSXSAVE, leaf 1 ECX bit 27, is set).
struct CpuFeatures {
    uint32_t leaf1_ecx = 0;
    uint32_t leaf1_edx = 0;
    uint32_t leaf7_ebx = 0;
    uint64_t xcr0 = 0;
};

// Level for a set of feature words. Pure: tests drive it with feature tables.
// A processor without SSE2 yields Sse2 as well; it runs the scalar fallback.
IsaLevel LevelFromFeatures(const CpuFeatures& features);

// Reads the feature words of this processor. Leaf 7 is read only when leaf 0
// reports a highest leaf of at least 7, and XCR0 only when OSXSAVE is set.
CpuFeatures ReadCpuFeatures();

// Probes the processor; only GetIsaLevel calls it.
IsaLevel DetectIsaLevel();

// The cached level, probed on first use. Any thread may call it at any time.
IsaLevel GetIsaLevel();

// Replaces the cached level, so that tests and benchmarks can run every build
// through the dispatchers. Levels above what the processor supports must not be
// forced. Not called by the module itself.
void OverrideIsaLevel(IsaLevel level);

}  // namespace mu::kernels
