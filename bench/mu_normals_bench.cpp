// Normal generation, and the memory-bound bounds, equality and interpolation kernels,
// each in the same iteration loop as the plain loop a user would write
// (bench/plain_loops.h, -O3 -march=native) and as a read-only pass of the same bytes
// (read-only kernels) or memcpy (kernels that write).
//
// Bytes processed are the bytes each call reads plus the bytes it writes. The
// argument of the kernel benchmarks is the forced instruction-set level:
// 0 fallback, 1 SSE4.1, 2 AVX, 5 AVX-512.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/paired.h"
#include "bench/plain_loops.h"
#include "mu/kernels/bounds.h"
#include "mu/kernels/isa.h"
#include "mu/kernels/lerp.h"
#include "mu/kernels/normals.h"

namespace {

// Size of each array the memory-bound benchmarks stream.
constexpr size_t kBytes = size_t{128} << 20;
constexpr int kGridSide = 708;  // 707 x 707 quads: 999,698 triangles, 501,264 points

// Releases what Aligned obtains from std::aligned_alloc, which is freed with std::free rather than
// delete[].
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
std::unique_ptr<T[], FreeDeleter> Aligned(size_t count) {
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the byte count is
    // rounded up to 64: 3 floats, 12 bytes, ask for 64; the elements are left unwritten.
    const size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
    return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(std::aligned_alloc(64, bytes)));
}

// Forces the build of the benchmark's argument for its lifetime.
class ForcedBuild {
public:
    // Sets the dispatch level from the argument; the destructor restores the detected level on
    // every way out of the benchmark, so the next benchmark starts with the dispatcher's own
    // choice.
    explicit ForcedBuild(const benchmark::State& state) {
        mu::kernels::OverrideIsaLevel(static_cast<mu::kernels::IsaLevel>(state.range(0)));
    }
    ~ForcedBuild() { mu::kernels::OverrideIsaLevel(mu::kernels::DetectIsaLevel()); }
};

// Skips the run when the argument is above the level the processor reports; each benchmark calls
// this before ForcedBuild, so an unsupported level is never forced.
bool Runs(benchmark::State& state) {
    if (static_cast<int>(mu::kernels::DetectIsaLevel()) >= state.range(0))
        return true;
    state.SkipWithError("processor lacks this instruction set");
    return false;
}

void Builds(benchmark::internal::Benchmark* b) {
    // UseManualTime makes the row's time the kernel's alone, as RunPaired sets it each iteration,
    // not the wall time of all sides together.
    b->ArgName("build")->Arg(0)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
    b->UseManualTime();
}

// Point positions and triangle corner indices, three per triangle.
struct Grid {
    std::vector<mu::float3> points;
    std::vector<int32_t> indices;
    int32_t triangles() const { return int32_t(indices.size() / 3); }
    int32_t point_count() const { return int32_t(points.size()); }
};

const Grid& TriangleGrid() {
    // Built once on first call and shared by every build; BM_ComputeNormals calls it before
    // RunPaired, so building stays out of the timing.
    static const Grid grid = [] {
        Grid g;
        // Point (i, j) sits at index j * kGridSide + i; the sine-cosine height curves the surface
        // so normals differ from point to point.
        for (int j = 0; j < kGridSide; ++j) {
            for (int i = 0; i < kGridSide; ++i)
                g.points.push_back({float(i), float(j), std::sin(0.05f * i) * std::cos(0.03f * j)});
        }
        for (int j = 0; j + 1 < kGridSide; ++j) {
            for (int i = 0; i + 1 < kGridSide; ++i) {
                // a, b, c, d are the quad's corners; both triangles share the diagonal a-d, e.g.
                // for i = j = 0: (0, 1, 709) and (0, 709, 708).
                const int32_t a = j * kGridSide + i, b = a + 1, c = a + kGridSide, d = c + 1;
                g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
            }
        }
        return g;
    }();
    return grid;
}

// Points count twice, read once and written once as normals, one per point; indices alone are
// 999,698 × 3 × 4 = 11,996,376 bytes.
size_t GridBytes(const Grid& g) {
    // Indices and points read, normals written.
    return g.indices.size() * sizeof(int32_t) + 2 * g.points.size() * sizeof(mu::float3);
}

void BM_ComputeNormals(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    const Grid& g = TriangleGrid();
    // Separate outputs for the kernel and the plain loop, so neither side's writes land where the
    // other writes.
    auto dst = Aligned<mu::float3>(g.points.size());
    auto plain_dst = Aligned<plain::F3>(g.points.size());
    bench::RunPaired(
        state,
        [&] {
            mu::ComputeNormals(dst.get(), g.points.data(), g.indices.data(), g.triangles(),
                               g.point_count());
        },
        {{"plain",
          [&] {
              plain::ComputeNormals(plain_dst.get(),
                                    reinterpret_cast<const plain::F3*>(g.points.data()),
                                    g.indices.data(), size_t(g.triangles()), g.points.size());
          }}},
        double(GridBytes(g)));
    // Also reports triangles per second alongside the byte rate.
    state.SetItemsProcessed(int64_t(state.iterations()) * g.triangles());
}
BENCHMARK(BM_ComputeNormals)->Apply(Builds);

// 128 MiB of floats with finite, varied values; every page touched before timing.
std::unique_ptr<float[], FreeDeleter> Filled(size_t floats, float offset) {
    auto p = Aligned<float>(floats);
    // Values run from offset to offset + 0.999 in steps of 0.001, repeating every 1000 floats.
    for (size_t i = 0; i < floats; ++i) p[i] = float(i % 1000) * 0.001f + offset;
    return p;
}

void BM_FindMinMaxFloat3(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    // Number of float3 in 128 MiB; src holds 3n floats, viewed as n points.
    const size_t n = kBytes / sizeof(mu::float3);
    auto src = Filled(3 * n, 0.0f);
    const auto* points = reinterpret_cast<const mu::float3*>(src.get());
    bench::RunPaired(
        state,
        [&] {
            mu::float3 min, max;
            mu::FindMinMax(points, n, min, max);
            // DoNotOptimize keeps the results live, since nothing else reads them.
            benchmark::DoNotOptimize(min);
            benchmark::DoNotOptimize(max);
        },
        {{"plain",
          [&] {
              plain::F3 min, max;
              plain::MinMax(reinterpret_cast<const plain::F3*>(points), n, min, max);
              benchmark::DoNotOptimize(min);
              benchmark::DoNotOptimize(max);
          }},
         {"read", [&] { benchmark::DoNotOptimize(plain::ReadPass(src.get(), kBytes)); }}},
        double(n * sizeof(mu::float3)));
}
BENCHMARK(BM_FindMinMaxFloat3)->Apply(Builds);

void BM_NearlyEqual(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    const size_t n = kBytes / sizeof(float);
    // b is a shifted by 0.00005, inside the 1e-4 tolerance, so every pair compares equal and both
    // arrays are read to the end.
    auto a = Filled(n, 0.0f), b = Filled(n, 0.00005f);
    bench::RunPaired(
        state, [&] { benchmark::DoNotOptimize(mu::NearlyEqual(a.get(), b.get(), n, 1e-4f)); },
        {{"plain",
          [&] { benchmark::DoNotOptimize(plain::NearlyEqual(a.get(), b.get(), n, 1e-4f)); }},
         {"read",
          [&] {
              // Both arrays are read, matching the 2 * kBytes counted for the kernel.
              benchmark::DoNotOptimize(plain::ReadPass(a.get(), kBytes));
              benchmark::DoNotOptimize(plain::ReadPass(b.get(), kBytes));
          }}},
        double(2 * kBytes));
}
BENCHMARK(BM_NearlyEqual)->Apply(Builds);

void BM_Lerp(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    const size_t n = kBytes / sizeof(float);
    // dst is filled too, so its pages are touched before the first timed write; bytes are the two
    // arrays read plus the one written.
    auto a = Filled(n, 0.0f), b = Filled(n, 1.0f), dst = Filled(n, 2.0f);
    bench::RunPaired(
        state, [&] { mu::Lerp(dst.get(), a.get(), b.get(), n, 0.3f); },
        {{"plain", [&] { plain::Lerp(dst.get(), a.get(), b.get(), n, 0.3f); }},
         {"memcpy", [&] { std::memcpy(dst.get(), a.get(), kBytes); }}},
        double(3 * kBytes));
}
BENCHMARK(BM_Lerp)->Apply(Builds);

}  // namespace
