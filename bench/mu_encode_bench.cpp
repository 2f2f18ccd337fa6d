// Half and Snorm16 conversions over 128 MiB of floats, each build forced in turn, in the
// same iteration loop as the plain loop a user would write (bench/plain_loops.h, -O3
// -march=native) and memcpy of the float array. Bytes processed are the float array's
// size in every row, so the rates compare directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/paired.h"
#include "bench/plain_loops.h"
#include "mu/kernels/decode.h"
#include "mu/kernels/encode.h"
#include "mu/kernels/isa.h"

namespace {

using mu::kernels::IsaLevel;

constexpr size_t kFloats = size_t{128} << 20 >> 2;  // 128 MiB of floats

struct Buffers {
    std::vector<float> floats, floats_out;
    std::vector<uint16_t> halves;
    std::vector<int16_t> snorm16;
    Buffers() : floats(kFloats), floats_out(kFloats), halves(kFloats), snorm16(kFloats) {
        for (size_t i = 0; i < kFloats; ++i)
            floats[i] = float(int(i % 4001) - 2000) / 1700.0f;  // -1.18 .. 1.18
        mu::ConvertFloatToHalf(halves.data(), floats.data(), kFloats);
        mu::ConvertFloatToSnorm16(snorm16.data(), floats.data(), kFloats);
    }
};

Buffers& Data() {
    static Buffers buffers;
    return buffers;
}

void MemcpyFloats() {
    std::memcpy(Data().floats_out.data(), Data().floats.data(), kFloats * 4);
}

// Runs the kernel with the build of the benchmark's argument forced, beside the plain
// loop and memcpy.
void ForBuild(benchmark::State& state, const std::function<void()>& kernel,
              const std::function<void()>& plain_loop) {
    const auto level = static_cast<IsaLevel>(state.range(0));
    if (static_cast<int>(level) > static_cast<int>(mu::kernels::DetectIsaLevel())) {
        state.SkipWithError("build not supported by this processor");
        return;
    }
    Data();  // filled before timing starts
    mu::kernels::OverrideIsaLevel(level);
    bench::RunPaired(state, kernel, {{"plain", plain_loop}, {"memcpy", MemcpyFloats}},
                     double(kFloats * sizeof(float)));
    mu::kernels::OverrideIsaLevel(mu::kernels::DetectIsaLevel());
}

// Milliseconds; with --benchmark_repetitions the fastest run is reported too, the
// figure least disturbed by other work on the machine.
void Builds(benchmark::internal::Benchmark* b) {
    b->ArgName("build");
    for (IsaLevel level : {IsaLevel::Sse2, IsaLevel::Sse41, IsaLevel::Avx, IsaLevel::Avx512Skx})
        b->Arg(static_cast<int>(level));
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

void BM_FloatToHalf(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(
        state, [&] { mu::ConvertFloatToHalf(d.halves.data(), d.floats.data(), kFloats); },
        [&] { plain::FloatToHalf(d.halves.data(), d.floats.data(), kFloats); });
}

void BM_HalfToFloat(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(
        state, [&] { mu::ConvertHalfToFloat(d.floats_out.data(), d.halves.data(), kFloats); },
        [&] { plain::HalfToFloat(d.floats_out.data(), d.halves.data(), kFloats); });
}

void BM_FloatToSnorm16(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(
        state, [&] { mu::ConvertFloatToSnorm16(d.snorm16.data(), d.floats.data(), kFloats); },
        [&] { plain::FloatToSnorm16(d.snorm16.data(), d.floats.data(), kFloats); });
}

void BM_Snorm16ToFloat(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(
        state, [&] { mu::ConvertSnorm16ToFloat(d.floats_out.data(), d.snorm16.data(), kFloats); },
        [&] { plain::Snorm16ToFloat(d.floats_out.data(), d.snorm16.data(), kFloats); });
}

BENCHMARK(BM_FloatToHalf)->Apply(Builds);
BENCHMARK(BM_HalfToFloat)->Apply(Builds);
BENCHMARK(BM_FloatToSnorm16)->Apply(Builds);
BENCHMARK(BM_Snorm16ToFloat)->Apply(Builds);

}  // namespace
