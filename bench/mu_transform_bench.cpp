// Checksum, point transform and tangent kernels side by side with memcpy of the same
// bytes and with plain scalar loops, in one run. Each kernel runs through its wrapper,
// so the dispatcher picks the best build of this processor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mu/kernels/checksum.h"
#include "mu/kernels/isa.h"
#include "mu/kernels/tangents.h"
#include "mu/kernels/transform.h"

namespace {

// 64-byte aligned bytes holding finite floats.
struct Buffer {
    explicit Buffer(size_t bytes) : size(bytes) {
        data = static_cast<unsigned char*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
        // Finite floats: clear the top exponent bit of every word.
        for (size_t i = 3; i < bytes; i += 4) data[i] &= 0x3F;
    }
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    unsigned char* data;
    size_t size;
};

// 16 KiB (in cache), 1 MiB (in L2) and 128 MiB (memory); a whole number of float3.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t bytes : {int64_t{16} << 10, int64_t{1} << 20, int64_t{128} << 20})
        b->Arg(bytes / 12 * 12);
}

void BM_Memcpy(benchmark::State& state) {
    Buffer src(state.range(0)), dst(state.range(0));
    for (auto _ : state) {
        std::memcpy(dst.data, src.data, src.size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Apply(Sizes);

void BM_ChecksumBytes(benchmark::State& state) {
    Buffer src(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(mu::ChecksumBytes(src.data, src.size));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChecksumBytes)->Apply(Sizes);

__attribute__((optimize("no-tree-vectorize"))) uint64_t ScalarChecksum(const uint32_t* words,
                                                                       size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += words[i];
    return sum;
}

void BM_ChecksumScalarLoop(benchmark::State& state) {
    Buffer src(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ScalarChecksum(reinterpret_cast<const uint32_t*>(src.data), src.size / 4));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChecksumScalarLoop)->Apply(Sizes);

const mu::float4x4 kMatrix = {{{0.8f, 0.1f, -0.6f, 0},
                               {-0.2f, 0.9f, 0.3f, 0},
                               {0.5f, -0.4f, 0.7f, 0},
                               {1.5f, -2.0f, 3.0f, 1}}};

// Bytes processed: the source bytes (the destination is as large), as for memcpy.
void BM_TransformPoints(benchmark::State& state) {
    Buffer src(state.range(0)), dst(state.range(0));
    const size_t n = src.size / sizeof(mu::float3);
    for (auto _ : state) {
        mu::TransformPoints(kMatrix, reinterpret_cast<const mu::float3*>(src.data),
                            reinterpret_cast<mu::float3*>(dst.data), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformPoints)->Apply(Sizes);

// In place, as every caller in the module uses it.
void BM_TransformPointsInPlace(benchmark::State& state) {
    Buffer data(state.range(0));
    auto* p = reinterpret_cast<mu::float3*>(data.data);
    const size_t n = data.size / sizeof(mu::float3);
    const mu::float4x4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (auto _ : state) {
        mu::TransformPoints(identity, p, p, n);  // keeps the values bounded
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformPointsInPlace)->Apply(Sizes);

__attribute__((optimize("no-tree-vectorize"))) void ScalarTransform(const mu::float4x4& m,
                                                                    const mu::float3* src,
                                                                    mu::float3* dst, size_t n) {
    const mu::float4 a = m.m[0], b = m.m[1], c = m.m[2], t = m.m[3];
    for (size_t i = 0; i < n; ++i) {
        const mu::float3 p = src[i];
        dst[i] = {((a.x * p.x + b.x * p.y) + c.x * p.z) + t.x,
                  ((a.y * p.x + b.y * p.y) + c.y * p.z) + t.y,
                  ((a.z * p.x + b.z * p.y) + c.z * p.z) + t.z};
    }
}

void BM_TransformScalarLoop(benchmark::State& state) {
    Buffer src(state.range(0)), dst(state.range(0));
    const size_t n = src.size / sizeof(mu::float3);
    for (auto _ : state) {
        ScalarTransform(kMatrix, reinterpret_cast<const mu::float3*>(src.data),
                        reinterpret_cast<mu::float3*>(dst.data), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformScalarLoop)->Apply(Sizes);

// A 709 x 709 grid of points: 1,002,528 triangles over 502,681 points, uv a sheared copy of the
// positions and normals tilted a little.
struct GridMesh {
    std::vector<mu::float3> points, normals;
    std::vector<mu::float2> uv;
    std::vector<int32_t> indices;
    mu::float4* tangents;

    GridMesh() {
        constexpr int w = 709;
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x) {
                const float fx = float(x), fy = float(y);
                points.push_back({fx, fy, 0.1f * std::sin(0.3f * fx + 0.2f * fy)});
                uv.push_back({0.01f * fx + 0.001f * fy, 0.01f * fy});
                normals.push_back({0.05f * std::cos(fx), -0.05f * std::sin(fy), 1.0f});
            }
        for (int y = 0; y + 1 < w; ++y)
            for (int x = 0; x + 1 < w; ++x) {
                const int32_t i = y * w + x;
                indices.insert(indices.end(), {i, i + 1, i + w + 1, i, i + w + 1, i + w});
            }
        tangents = static_cast<mu::float4*>(
            std::aligned_alloc(64, (points.size() * sizeof(mu::float4) + 63) / 64 * 64));
    }
    ~GridMesh() { std::free(tangents); }
    int32_t triangles() const { return int32_t(indices.size() / 3); }
};

const GridMesh& Grid() {
    static const GridMesh mesh;
    return mesh;
}

void RunTangents(benchmark::State& state, mu::kernels::IsaLevel level) {
    const GridMesh& m = Grid();
    mu::kernels::OverrideIsaLevel(level);
    for (auto _ : state) {
        mu::ComputeTangents(m.tangents, m.points.data(), m.uv.data(), m.normals.data(),
                            m.indices.data(), m.triangles(), int32_t(m.points.size()));
        benchmark::ClobberMemory();
    }
    mu::kernels::OverrideIsaLevel(mu::kernels::DetectIsaLevel());
    state.SetItemsProcessed(state.iterations() * m.triangles());
}

void BM_ComputeTangents(benchmark::State& state) {
    RunTangents(state, mu::kernels::DetectIsaLevel());
}
BENCHMARK(BM_ComputeTangents)->Unit(benchmark::kMillisecond);

// The plain scalar loop: the fallback build, forced through the dispatcher.
void BM_TangentsScalarLoop(benchmark::State& state) {
    RunTangents(state, mu::kernels::IsaLevel::Sse2);
}
BENCHMARK(BM_TangentsScalarLoop)->Unit(benchmark::kMillisecond);

}  // namespace
