// Change tracking costs: the order-sensitive XXH3-64 digest against the word-sum checksum
// and memcpy over the same bytes; adding meshes and collecting their checksum tasks with
// one thread and with the whole pool; and re-adding paths after erasing them, whose cost
// per path must not grow with the number of pending deletions.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <string>
#include <vector>

#include "ms/entity_manager.h"
#include "ms/mesh.h"
#include "ms/transform.h"
#include "mu/kernels/checksum.h"

namespace ms {
namespace {

constexpr size_t kBytes = 16 << 20;

const std::vector<char>& source() {
    static const std::vector<char> bytes = [] {
        std::vector<char> v(kBytes);
        for (size_t i = 0; i < v.size(); ++i) v[i] = char(i * 131 + (i >> 9));
        return v;
    }();
    return bytes;
}

void BM_Digest_XXH3(benchmark::State& state) {
    const std::vector<char>& src = source();
    for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(src.data(), src.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Digest_XXH3);

void BM_Digest_ChecksumBytes(benchmark::State& state) {
    const std::vector<char>& src = source();
    for (auto _ : state) benchmark::DoNotOptimize(mu::ChecksumBytes(src.data(), src.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Digest_ChecksumBytes);

void BM_Digest_Memcpy(benchmark::State& state) {
    const std::vector<char>& src = source();
    std::vector<char> dst(kBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Digest_Memcpy);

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
