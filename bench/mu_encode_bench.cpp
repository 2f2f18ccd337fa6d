// Half and Snorm16 conversions over 128 MiB of floats, each build forced in turn,
// beside memcpy of the float array and a plain scalar loop. Bytes processed are
// the float array's size in every row, so the rates compare directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Runs the body with the build of the benchmark's argument forced.
template <class Body>
void ForBuild(benchmark::State& state, Body body) {
    const auto level = static_cast<IsaLevel>(state.range(0));
    if (static_cast<int>(level) > static_cast<int>(mu::kernels::DetectIsaLevel())) {
        state.SkipWithError("build not supported by this processor");
        return;
    }
    mu::kernels::OverrideIsaLevel(level);
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    mu::kernels::OverrideIsaLevel(mu::kernels::DetectIsaLevel());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFloats * sizeof(float)));
}

// Milliseconds of wall time; with --benchmark_repetitions the fastest run is
// reported too, the figure least disturbed by other work on the machine.
void Timed(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

void Builds(benchmark::internal::Benchmark* b) {
    b->ArgName("build");
    for (IsaLevel level : {IsaLevel::Sse2, IsaLevel::Sse41, IsaLevel::Avx, IsaLevel::Avx512Skx})
        b->Arg(static_cast<int>(level));
    Timed(b);
}

void Plain(benchmark::State& state, void (*loop)()) {
    Data();  // filled before timing starts
    for (auto _ : state) {
        loop();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFloats * sizeof(float)));
}

void MemcpyFloats() {
    std::memcpy(Data().floats_out.data(), Data().floats.data(), kFloats * 4);
}

void BM_Memcpy(benchmark::State& state) {
    Plain(state, MemcpyFloats);
}

void BM_FloatToHalf(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(state, [&] { mu::ConvertFloatToHalf(d.halves.data(), d.floats.data(), kFloats); });
}

void BM_HalfToFloat(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(state, [&] { mu::ConvertHalfToFloat(d.floats_out.data(), d.halves.data(), kFloats); });
}

void BM_FloatToSnorm16(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(state, [&] { mu::ConvertFloatToSnorm16(d.snorm16.data(), d.floats.data(), kFloats); });
}

void BM_Snorm16ToFloat(benchmark::State& state) {
    Buffers& d = Data();
    ForBuild(state,
             [&] { mu::ConvertSnorm16ToFloat(d.floats_out.data(), d.snorm16.data(), kFloats); });
}

// Plain scalar loops with the same arithmetic, kept scalar.
#define SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))

SCALAR void ScalarFloatToHalf() {
    const float* src = Data().floats.data();
    uint16_t* dst = Data().halves.data();
    for (size_t i = 0; i < kFloats; ++i) {
        const uint32_t b = std::bit_cast<uint32_t>(src[i]);
        const uint32_t a = b & 0x7FFFFFFFu;
        float s = std::bit_cast<float>(b & 0x7FFFF000u) * 0x1p-112f;
        s = s < 0x1.ffep-97f ? s : 0x1.ffep-97f;  // 65520 scaled
        const uint32_t h = a > 0x7F800000u ? 0x7E00u : (std::bit_cast<uint32_t>(s) + 0x1000u) >> 13;
        dst[i] = uint16_t(h | ((b >> 16) & 0x8000u));
    }
}

SCALAR void ScalarHalfToFloat() {
    const uint16_t* src = Data().halves.data();
    float* dst = Data().floats_out.data();
    for (size_t i = 0; i < kFloats; ++i) {
        const uint32_t c = uint32_t{src[i]} << 13;
        const uint32_t bits = c & 0x0FFFE000u, exp = c & 0x0F800000u;
        uint32_t r = bits + 0x38000000u;
        if (exp == 0x0F800000u)
            r = c | 0x70000000u;
        else if (exp == 0)
            r = std::bit_cast<uint32_t>(std::bit_cast<float>(bits + 0x38800000u) - 0x1p-14f);
        dst[i] = std::bit_cast<float>(r | ((uint32_t{src[i]} << 16) & 0x80000000u));
    }
}

SCALAR void ScalarFloatToSnorm16() {
    const float* src = Data().floats.data();
    int16_t* dst = Data().snorm16.data();
    for (size_t i = 0; i < kFloats; ++i) {
        float c = src[i] > -1.0f ? src[i] : -1.0f;
        c = c < 1.0f ? c : 1.0f;
        dst[i] = int16_t(c * 32767.0f);
    }
}

SCALAR void ScalarSnorm16ToFloat() {
    const int16_t* src = Data().snorm16.data();
    float* dst = Data().floats_out.data();
    for (size_t i = 0; i < kFloats; ++i) dst[i] = float(src[i]) * (1.0f / 32767.0f);
}

void BM_ScalarFloatToHalf(benchmark::State& state) {
    Plain(state, ScalarFloatToHalf);
}
void BM_ScalarHalfToFloat(benchmark::State& state) {
    Plain(state, ScalarHalfToFloat);
}
void BM_ScalarFloatToSnorm16(benchmark::State& state) {
    Plain(state, ScalarFloatToSnorm16);
}
void BM_ScalarSnorm16ToFloat(benchmark::State& state) {
    Plain(state, ScalarSnorm16ToFloat);
}

BENCHMARK(BM_Memcpy)->Apply(Timed);
BENCHMARK(BM_FloatToHalf)->Apply(Builds);
BENCHMARK(BM_ScalarFloatToHalf)->Apply(Timed);
BENCHMARK(BM_HalfToFloat)->Apply(Builds);
BENCHMARK(BM_ScalarHalfToFloat)->Apply(Timed);
BENCHMARK(BM_FloatToSnorm16)->Apply(Builds);
BENCHMARK(BM_ScalarFloatToSnorm16)->Apply(Timed);
BENCHMARK(BM_Snorm16ToFloat)->Apply(Builds);
BENCHMARK(BM_ScalarSnorm16ToFloat)->Apply(Timed);

}  // namespace
