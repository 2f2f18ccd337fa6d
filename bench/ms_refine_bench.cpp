// ms::Mesh::refine on height fields of 1M and 10M triangles with per-corner normals and
// texture coordinates, as the connector hands them over: split at 65000 vertices (or
// at 64, to show that many splits cost no more), triangulated, grouped into sub-meshes
// by material, tangents generated. One thread, the default allocator (a plug-in gets
// the host's heap as it is).
//
// The competitor is a copy of the mesh's arrays into freshly mapped memory, timed in
// the same iteration loop (fresh_copy_x: its time over refine's; a first call meets
// its target at 0.5 or more).
//
// BM_Refine times refine on a fresh copy of the mesh per iteration (the copy is not
// timed), after one untimed refine: the second and later calls of a session. per_corner
// is the time per entry of the index array.
//
// BM_RefineFirstCall runs one refine in a forked child process, which hands the heap
// it inherited back to the system (malloc_trim), builds its mesh, times the fresh copy,
// reads VmRSS from /proc/self/status, resets the peak (VmHWM) by writing 5 to
// /proc/self/clear_refs, refines and reads VmHWM again: the difference is the memory
// refine needed beyond the mesh it started with. mesh_MB is the byte size of the mesh's
// arrays, peak_ratio = (mesh_MB + extra_MB) / mesh_MB the peak relative to the mesh's own
// size. Its time (manual) is the child's refine: a fresh process, nothing reused.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ms/mesh.h"
#include "mu/vector_math.h"

namespace ms {
namespace {

using mu::float2;
using mu::float3;

struct Grid {
    int width, height;  // cells; two triangles each
};

Grid gridFor(int64_t triangles) {
    return triangles >= 10'000'000 ? Grid{2500, 2000} : Grid{1000, 500};
}

float heightAt(float x, float y) {
    return std::sin(x * 0.05f) * std::cos(y * 0.07f);
}

float3 normalAt(float x, float y) {
    const float dx = 0.05f * std::cos(x * 0.05f) * std::cos(y * 0.07f);
    const float dy = -0.07f * std::sin(x * 0.05f) * std::sin(y * 0.07f);
    return normalize(float3{-dx, -dy, 1.0f});
}

// Fills a mesh straight into its arrays (no temporary copies, so that the process's
// memory before refine is the mesh's). Normals per corner: the surface normal at the
// corner's point (smooth, shared by the point's corners) or the triangle's normal
// (flat: every corner its own vertex). Texture u restarts in every band of 100 columns
// (a seam); material ids in blocks of 250 x 250 cells.
void fillMesh(Mesh& m, Grid g, bool flat) {
    const size_t points = size_t(g.width + 1) * (g.height + 1);
    const size_t triangles = size_t(2) * g.width * g.height, corners = 3 * triangles;
    m.points.resize_discard(points);
    m.face_vertex_counts.resize_discard(triangles);
    m.indices.resize_discard(corners);
    m.material_ids.resize_discard(triangles);
    m.normals.resize_discard(corners);
    m.m_uv[0].resize_discard(corners);
    float3* p = m.points.data();
    for (int y = 0; y <= g.height; ++y)
        for (int x = 0; x <= g.width; ++x)
            p[size_t(y) * (g.width + 1) + x] = {float(x), float(y), heightAt(float(x), float(y))};
    int32_t* counts = m.face_vertex_counts.data();
    int32_t* indices = m.indices.data();
    int32_t* ids = m.material_ids.data();
    float3* normals = m.normals.data();
    float2* uv = m.m_uv[0].data();
    size_t f = 0, c = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const int32_t i0 = y * (g.width + 1) + x, i1 = i0 + 1, i2 = i0 + g.width + 2,
                          i3 = i0 + g.width + 1;
            const int32_t tris[2][3] = {{i0, i1, i2}, {i0, i2, i3}};
            for (const auto& t : tris) {
                counts[f] = 3;
                ids[f++] = x / 250 + 16 * (y / 250);
                const float3 face = normalize(cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]]));
                for (const int32_t i : t) {
                    const float3 q = p[i];
                    indices[c] = i;
                    normals[c] = flat ? face : normalAt(q.x, q.y);
                    uv[c++] = {(q.x - float(x / 100 * 100)) / 100.0f, q.y / float(g.height)};
                }
            }
        }
    m.refine_options.flags = RefineOptions::split | RefineOptions::generate_tangents;
}

size_t meshBytes(const Mesh& m) {
    return m.points.size() * sizeof(float3) + m.face_vertex_counts.size() * 4 +
           m.indices.size() * 4 + m.material_ids.size() * 4 + m.normals.size() * sizeof(float3) +
           m.m_uv[0].size() * sizeof(float2);
}

template <class T>
void copyArray(mu::SharedAlignedVector<T>& to, const mu::SharedAlignedVector<T>& from) {
    to.assign(from.data(), from.size());
}

void copyMesh(Mesh& to, const Mesh& from) {
    copyArray(to.points, from.points);
    copyArray(to.face_vertex_counts, from.face_vertex_counts);
    copyArray(to.indices, from.indices);
    copyArray(to.material_ids, from.material_ids);
    copyArray(to.normals, from.normals);
    copyArray(to.m_uv[0], from.m_uv[0]);
    to.refine_options = from.refine_options;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Copies the mesh's arrays into one block of freshly mapped memory, as a first refine
// writes into memory it has not touched; seconds, the mapping included.
double copyToFreshMemory(const Mesh& m) {
    const auto start = Clock::now();
    const size_t bytes = meshBytes(m);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return 0.0;
    char* out = static_cast<char*>(block);
    const auto put = [&](const void* data, size_t size) {
        std::memcpy(out, data, size);
        out += size;
    };
    put(m.points.data(), m.points.size() * sizeof(float3));
    put(m.face_vertex_counts.data(), m.face_vertex_counts.size() * 4);
    put(m.indices.data(), m.indices.size() * 4);
    put(m.material_ids.data(), m.material_ids.size() * 4);
    put(m.normals.data(), m.normals.size() * sizeof(float3));
    put(m.m_uv[0].data(), m.m_uv[0].size() * sizeof(float2));
    benchmark::DoNotOptimize(block);
    munmap(block, bytes);
    return secondsSince(start);
}

// Arguments: triangles, 1 for flat normals, split vertex limit.
void BM_Refine(benchmark::State& state) {
    const Grid g = gridFor(state.range(0));
    auto source = Mesh::create();
    fillMesh(*source, g, state.range(1) != 0);
    source->refine_options.split_vertex_limit = int32_t(state.range(2));
    const size_t corners = source->indices.size();
    size_t vertices = 0, splits = 0, submeshes = 0;
    {
        // The first call of the session, untimed: BM_RefineFirstCall measures it.
        auto warm = Mesh::create();
        copyMesh(*warm, *source);
        warm->refine();
    }
    double refine_seconds = 0.0, copy_seconds = 0.0;
    for (auto _ : state) {
        auto m = Mesh::create();
        copyMesh(*m, *source);
        copy_seconds += copyToFreshMemory(*source);
        const auto start = Clock::now();
        m->refine();
        const double seconds = secondsSince(start);
        refine_seconds += seconds;
        state.SetIterationTime(seconds);
        vertices = m->points.size();
        splits = m->splits.size();
        submeshes = m->submeshes.size();
    }
    state.counters["fresh_copy_x"] = copy_seconds / refine_seconds;
    state.SetItemsProcessed(int64_t(state.iterations() * corners));
    state.counters["per_corner"] =
        benchmark::Counter(double(corners), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
    state.counters["vertices"] = double(vertices);
    state.counters["splits"] = double(splits);
    state.counters["submeshes"] = double(submeshes);
}

// kB value of a line of /proc/self/status.
long statusKB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0)
            return std::stol(line.substr(n + 1));
    return -1;
}

struct PeakReport {
    double seconds, copy_seconds;
    long rss_before_kb, hwm_kb, mesh_bytes, corners;
    bool reset_ok;
};

PeakReport measureInChild(Grid g, bool flat, int32_t split_limit) {
    // Heap memory the parent freed is still resident here and would be reused without
    // showing in VmRSS: hand it back first.
    malloc_trim(0);
    PeakReport r{};
    auto m = Mesh::create();
    fillMesh(*m, g, flat);
    m->refine_options.split_vertex_limit = split_limit;
    r.mesh_bytes = long(meshBytes(*m));
    r.corners = long(m->indices.size());
    r.copy_seconds = copyToFreshMemory(*m);
    r.rss_before_kb = statusKB("VmRSS:");
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        r.reset_ok = bool(clear);
    }
    const auto start = std::chrono::steady_clock::now();
    m->refine();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.hwm_kb = statusKB("VmHWM:");
    return r;
}

void BM_RefineFirstCall(benchmark::State& state) {
    const Grid g = gridFor(state.range(0));
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const PeakReport r = measureInChild(g, state.range(1) != 0, int32_t(state.range(2)));
            const ssize_t written = write(fds[1], &r, sizeof(r));
            _exit(written == ssize_t(sizeof(r)) ? 0 : 1);
        }
        close(fds[1]);
        PeakReport r{};
        const bool got = read(fds[0], &r, sizeof(r)) == ssize_t(sizeof(r));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!got || !r.reset_ok) {
            state.SkipWithError("child measurement failed (is /proc/self/clear_refs writable?)");
            return;
        }
        state.SetIterationTime(r.seconds);
        const double mesh_mb = double(r.mesh_bytes) / 1e6;
        const double extra_mb = double(r.hwm_kb - r.rss_before_kb) * 1024.0 / 1e6;
        state.counters["mesh_MB"] = mesh_mb;
        state.counters["extra_MB"] = extra_mb;
        state.counters["peak_ratio"] = (mesh_mb + extra_mb) / mesh_mb;
        state.counters["ns_per_corner"] = r.seconds * 1e9 / double(r.corners);
        state.counters["fresh_copy_x"] = r.copy_seconds / r.seconds;
    }
}

// 1M and 10M triangles, smooth and flat normals, split at 65000 vertices.
void meshSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"tris", "flat", "limit"});
    for (const int64_t triangles : {1'000'000, 10'000'000})
        for (const int64_t flat : {0, 1}) b->Args({triangles, flat, 65000});
}

// The child processes run first, while this process's heap is still small.
BENCHMARK(BM_RefineFirstCall)
    ->Apply(meshSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refine)
    ->Apply(meshSizes)
    ->Args({1'000'000, 0, 64})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ms
