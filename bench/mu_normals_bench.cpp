// Normal generation against a plain scalar loop of the same arithmetic, and the
// memory-bound bounds, equality and interpolation kernels against memcpy.
//
// Bytes processed are the bytes each call reads plus the bytes it writes (memcpy:
// twice its size), so the bytes-per-second columns compare like with like. The
// argument of the kernel benchmarks is the forced instruction-set level:
// 0 fallback, 1 SSE4.1, 2 AVX, 5 AVX-512.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mu/kernels/bounds.h"
#include "mu/kernels/isa.h"
#include "mu/kernels/lerp.h"
#include "mu/kernels/normals.h"

namespace {

constexpr size_t kBytes = size_t{128} << 20;
constexpr int kGridSide = 708;  // 707 x 707 quads: 999,698 triangles, 501,264 points

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
std::unique_ptr<T[], FreeDeleter> Aligned(size_t count) {
    const size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
    return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(std::aligned_alloc(64, bytes)));
}

// Forces the build of the benchmark's argument for its lifetime.
class ForcedBuild {
public:
    explicit ForcedBuild(const benchmark::State& state) {
        mu::kernels::OverrideIsaLevel(static_cast<mu::kernels::IsaLevel>(state.range(0)));
    }
    ~ForcedBuild() { mu::kernels::OverrideIsaLevel(mu::kernels::DetectIsaLevel()); }
};

bool Runs(benchmark::State& state) {
    if (static_cast<int>(mu::kernels::DetectIsaLevel()) >= state.range(0))
        return true;
    state.SkipWithError("processor lacks this instruction set");
    return false;
}

void Builds(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
}

struct Grid {
    std::vector<mu::float3> points;
    std::vector<int32_t> indices;
    int32_t triangles() const { return int32_t(indices.size() / 3); }
    int32_t point_count() const { return int32_t(points.size()); }
};

const Grid& TriangleGrid() {
    static const Grid grid = [] {
        Grid g;
        for (int j = 0; j < kGridSide; ++j) {
            for (int i = 0; i < kGridSide; ++i)
                g.points.push_back({float(i), float(j), std::sin(0.05f * i) * std::cos(0.03f * j)});
        }
        for (int j = 0; j + 1 < kGridSide; ++j) {
            for (int i = 0; i + 1 < kGridSide; ++i) {
                const int32_t a = j * kGridSide + i, b = a + 1, c = a + kGridSide, d = c + 1;
                g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
            }
        }
        return g;
    }();
    return grid;
}

size_t GridBytes(const Grid& g) {
    // Indices and points read, normals written.
    return g.indices.size() * sizeof(int32_t) + 2 * g.points.size() * sizeof(mu::float3);
}

// Plain scalar loop with the kernels' arithmetic: rounded face normals, sums in
// triangle order, sqrt, reciprocal and one Newton step.
__attribute__((optimize("no-tree-vectorize"))) void ScalarNormals(mu::float3* dst,
                                                                  const mu::float3* points,
                                                                  const int32_t* indices,
                                                                  int32_t triangles,
                                                                  int32_t point_count) {
    auto* sums = static_cast<mu::float3*>(std::calloc(size_t(point_count), sizeof(mu::float3)));
    for (int32_t t = 0; t < triangles; ++t) {
        const int32_t* corner = indices + 3 * size_t(t);
        const mu::float3 p0 = points[corner[0]], p1 = points[corner[1]], p2 = points[corner[2]];
        const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
        const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
        const float nx = e1y * e2z - e1z * e2y;
        const float ny = e1z * e2x - e1x * e2z;
        const float nz = e1x * e2y - e1y * e2x;
        for (int32_t c = 0; c < 3; ++c) {
            mu::float3& s = sums[corner[c]];
            s.x += nx;
            s.y += ny;
            s.z += nz;
        }
    }
    for (int32_t v = 0; v < point_count; ++v) {
        const mu::float3 n = sums[v];
        const float len = std::sqrt((n.x * n.x + n.y * n.y) + n.z * n.z);
        const float r0 = 1.0f / len;
        const float r = r0 * (2.0f - len * r0);
        dst[v] = {n.x * r, n.y * r, n.z * r};
    }
    std::free(sums);
}

void BM_ComputeNormals(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    const Grid& g = TriangleGrid();
    auto dst = Aligned<mu::float3>(g.points.size());
    for (auto _ : state) {
        mu::ComputeNormals(dst.get(), g.points.data(), g.indices.data(), g.triangles(),
                           g.point_count());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(GridBytes(g)));
    state.SetItemsProcessed(int64_t(state.iterations()) * g.triangles());
}
BENCHMARK(BM_ComputeNormals)->Apply(Builds);

void BM_ComputeNormalsScalarLoop(benchmark::State& state) {
    const Grid& g = TriangleGrid();
    auto dst = Aligned<mu::float3>(g.points.size());
    for (auto _ : state) {
        ScalarNormals(dst.get(), g.points.data(), g.indices.data(), g.triangles(), g.point_count());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(GridBytes(g)));
    state.SetItemsProcessed(int64_t(state.iterations()) * g.triangles());
}
BENCHMARK(BM_ComputeNormalsScalarLoop)->Unit(benchmark::kMillisecond);

// 128 MiB of floats with finite, varied values; every page touched before timing.
std::unique_ptr<float[], FreeDeleter> Filled(size_t floats, float offset) {
    auto p = Aligned<float>(floats);
    for (size_t i = 0; i < floats; ++i) p[i] = float(i % 1000) * 0.001f + offset;
    return p;
}

void BM_Memcpy(benchmark::State& state) {
    auto src = Filled(kBytes / sizeof(float), 0.0f);
    auto dst = Filled(kBytes / sizeof(float), 1.0f);
    for (auto _ : state) {
        std::memcpy(dst.get(), src.get(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_FindMinMaxFloat3(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    const size_t n = kBytes / sizeof(mu::float3);
    auto src = Filled(3 * n, 0.0f);
    const auto* points = reinterpret_cast<const mu::float3*>(src.get());
    for (auto _ : state) {
        mu::float3 min, max;
        mu::FindMinMax(points, n, min, max);
        benchmark::DoNotOptimize(min);
        benchmark::DoNotOptimize(max);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n * sizeof(mu::float3)));
}
BENCHMARK(BM_FindMinMaxFloat3)->Apply(Builds);

void BM_NearlyEqual(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    const size_t n = kBytes / sizeof(float);
    auto a = Filled(n, 0.0f), b = Filled(n, 0.00005f);
    for (auto _ : state) benchmark::DoNotOptimize(mu::NearlyEqual(a.get(), b.get(), n, 1e-4f));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kBytes));
}
BENCHMARK(BM_NearlyEqual)->Apply(Builds);

void BM_Lerp(benchmark::State& state) {
    if (!Runs(state))
        return;
    ForcedBuild build(state);
    const size_t n = kBytes / sizeof(float);
    auto a = Filled(n, 0.0f), b = Filled(n, 1.0f), dst = Filled(n, 2.0f);
    for (auto _ : state) {
        mu::Lerp(dst.get(), a.get(), b.get(), n, 0.3f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(3 * kBytes));
}
BENCHMARK(BM_Lerp)->Apply(Builds);

}  // namespace
