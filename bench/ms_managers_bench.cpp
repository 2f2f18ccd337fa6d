// Change tracking costs: the order-sensitive XXH3-64 digest and the word-sum checksum
// beside the shared library's XXH3 and a read-only pass over the same bytes; adding meshes and
// collecting their checksum tasks with one thread and with the whole pool; and re-adding paths
// after erasing them, whose cost per path must not grow with the number of pending deletions.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/plain_loops.h"
#include "ms/digest_stream.h"
#include "ms/entity_manager.h"
#include "ms/mesh.h"
#include "ms/transform.h"
#include "mu/kernels/checksum.h"

namespace ms {
namespace {

constexpr size_t kBytes = size_t{128} << 20;

const std::vector<char>& source() {
    static const std::vector<char> bytes = [] {
        std::vector<char> v(kBytes);
        for (size_t i = 0; i < v.size(); ++i) v[i] = char(i * 131 + (i >> 9));
        return v;
    }();
    return bytes;
}

// The change trackers' digest (ms::DigestStream, XXH3 inlined and built per instruction
// set) over the first `bytes` of the source, beside the shared library's XXH3 and a
// read-only pass of the same bytes. Argument: bytes (16 KiB in cache, 128 MiB memory).
void BM_Digest(benchmark::State& state) {
    const char* src = source().data();
    const size_t bytes = size_t(state.range(0));
    bench::RunPaired(
        state,
        [&] {
            DigestStream stream;
            stream.write(src, std::streamsize(bytes));
            benchmark::DoNotOptimize(stream.digest());
        },
        {{"libxxhash", [&] { benchmark::DoNotOptimize(XXH3_64bits(src, bytes)); }},
         {"read", [&] { benchmark::DoNotOptimize(plain::ReadPass(src, bytes)); }}},
        double(bytes), bench::RepeatsFor(double(bytes)));
}
BENCHMARK(BM_Digest)->Arg(16 << 10)->Arg(kBytes)->UseManualTime();

void BM_ChecksumBytes(benchmark::State& state) {
    const char* src = source().data();
    const size_t bytes = size_t(state.range(0));
    bench::RunPaired(
        state, [&] { benchmark::DoNotOptimize(mu::ChecksumBytes(src, bytes)); },
        {{"read", [&] { benchmark::DoNotOptimize(plain::ReadPass(src, bytes)); }}}, double(bytes),
        bench::RepeatsFor(double(bytes)));
}
BENCHMARK(BM_ChecksumBytes)->Arg(16 << 10)->Arg(kBytes)->UseManualTime();

// 64 meshes of 64k points and 128k triangles each (about 2.3 MB of arrays per mesh).
std::vector<std::shared_ptr<Mesh>> makeMeshes() {
    std::vector<std::shared_ptr<Mesh>> meshes;
    for (int m = 0; m < 64; ++m) {
        auto mesh = Mesh::create("/mesh" + std::to_string(m));
        mesh->points.resize(1 << 16);
        for (size_t i = 0; i < mesh->points.size(); ++i)
            mesh->points[i] = {float(i), float(m), float(i ^ m)};
        mesh->indices.resize(3 << 17);
        for (size_t i = 0; i < mesh->indices.size(); ++i)
            mesh->indices[i] = int32_t((i * 7) & 0xFFFF);
        mesh->face_vertex_counts.resize(1 << 17);
        for (int32_t& c : mesh->face_vertex_counts) c = 3;
        meshes.push_back(mesh);
    }
    return meshes;
}

// Argument: task concurrency (0: one per processor).
void BM_TrackMeshes(benchmark::State& state) {
    static const std::vector<std::shared_ptr<Mesh>> meshes = makeMeshes();
    int64_t bytes = 0;
    for (const auto& m : meshes)
        bytes += int64_t(m->points.size() * sizeof(mu::float3) + m->indices.size() * 4 +
                         m->face_vertex_counts.size() * 4);
    for (auto _ : state) {
        EntityManager manager(int(state.range(0)));
        for (const auto& m : meshes) manager.add(m);
        benchmark::DoNotOptimize(manager.getDirtyGeometries().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_TrackMeshes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: number of paths erased in one block and then re-added.
void BM_ReAddAfterErase(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<std::shared_ptr<Transform>> transforms;
    for (int i = 0; i < n; ++i) {
        transforms.push_back(Transform::create("/node" + std::to_string(i)));
        transforms.back()->position = {float(i), 0, 0};
    }
    for (auto _ : state) {
        state.PauseTiming();
        EntityManager manager;
        for (const auto& t : transforms) manager.add(t);
        for (const auto& t : transforms) manager.erase(t->path);
        state.ResumeTiming();
        for (const auto& t : transforms) manager.add(t);
        benchmark::DoNotOptimize(manager.getDeleted().size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ReAddAfterErase)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ms
