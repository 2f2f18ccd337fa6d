// Checksum, point transform and tangent kernels, each in the same iteration loop as
// its competitors: the plain loop a user would write (bench/plain_loops.h, -O3
// -march=native), a read-only pass of the same bytes for the read-only checksum, and
// memcpy for the transform, which writes. Each kernel runs through its wrapper, so the
// dispatcher picks the best build of this processor unless a build is forced.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/paired.h"
#include "bench/plain_loops.h"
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

void BM_ChecksumBytes(benchmark::State& state) {
    Buffer src(state.range(0));
    const auto* words = reinterpret_cast<const uint32_t*>(src.data);
    const size_t bytes = src.size / 8 * 8;
    bench::RunPaired(
        state, [&] { benchmark::DoNotOptimize(mu::ChecksumBytes(src.data, bytes)); },
        {{"plain", [&] { benchmark::DoNotOptimize(plain::SumUint32(words, bytes / 4)); }},
         {"read", [&] { benchmark::DoNotOptimize(plain::ReadPass(src.data, bytes)); }}},
        double(bytes), bench::RepeatsFor(double(bytes)));
}
BENCHMARK(BM_ChecksumBytes)->Apply(Sizes)->UseManualTime();

const mu::float4x4 kMatrix = {{{0.8f, 0.1f, -0.6f, 0},
                               {-0.2f, 0.9f, 0.3f, 0},
                               {0.5f, -0.4f, 0.7f, 0},
                               {1.5f, -2.0f, 3.0f, 1}}};

// Bytes processed: the source bytes (the destination is as large), as for memcpy.
void BM_TransformPoints(benchmark::State& state) {
    Buffer src(state.range(0)), dst(state.range(0));
    const size_t n = src.size / sizeof(mu::float3);
    const auto* from = reinterpret_cast<const mu::float3*>(src.data);
    auto* to = reinterpret_cast<mu::float3*>(dst.data);
    bench::RunPaired(
        state, [&] { mu::TransformPoints(kMatrix, from, to, n); },
        {{"plain",
          [&] {
              plain::TransformPoints(&kMatrix.m[0].x, reinterpret_cast<const plain::F3*>(from),
                                     reinterpret_cast<plain::F3*>(to), n);
          }},
         {"memcpy", [&] { std::memcpy(dst.data, src.data, src.size); }}},
        double(src.size), bench::RepeatsFor(double(src.size)));
}
BENCHMARK(BM_TransformPoints)->Apply(Sizes)->UseManualTime();

// In place, as every caller in the module uses it; the identity keeps the values bounded.
void BM_TransformPointsInPlace(benchmark::State& state) {
    Buffer data(state.range(0));
    auto* p = reinterpret_cast<mu::float3*>(data.data);
    const size_t n = data.size / sizeof(mu::float3);
    const mu::float4x4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    auto* q = reinterpret_cast<plain::F3*>(p);
    bench::RunPaired(
        state, [&] { mu::TransformPoints(identity, p, p, n); },
        {{"plain", [&] { plain::TransformPoints(&identity.m[0].x, q, q, n); }}}, double(data.size),
        bench::RepeatsFor(double(data.size)));
}
BENCHMARK(BM_TransformPointsInPlace)->Apply(Sizes)->UseManualTime();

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

// Argument: the forced build (0 the fallback, which works in double precision; 5 AVX-512).
void BM_ComputeTangents(benchmark::State& state) {
    const auto level = static_cast<mu::kernels::IsaLevel>(state.range(0));
    if (level > mu::kernels::DetectIsaLevel()) {
        state.SkipWithError("processor lacks this instruction set");
        return;
    }
    const GridMesh& m = Grid();
    mu::kernels::OverrideIsaLevel(level);
    auto plain_tangents = std::make_unique<plain::F4[]>(m.points.size());
    bench::RunPaired(
        state,
        [&] {
            mu::ComputeTangents(m.tangents, m.points.data(), m.uv.data(), m.normals.data(),
                                m.indices.data(), m.triangles(), int32_t(m.points.size()));
        },
        {{"plain_float",
          [&] {
              plain::ComputeTangents(plain_tangents.get(),
                                     reinterpret_cast<const plain::F3*>(m.points.data()),
                                     reinterpret_cast<const plain::F2*>(m.uv.data()),
                                     reinterpret_cast<const plain::F3*>(m.normals.data()),
                                     m.indices.data(), size_t(m.triangles()), m.points.size());
          }}},
        0.0);
    mu::kernels::OverrideIsaLevel(mu::kernels::DetectIsaLevel());
    state.SetItemsProcessed(state.iterations() * m.triangles());
}
BENCHMARK(BM_ComputeTangents)
    ->ArgName("build")
    ->Arg(0)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
