// Mesh refinement of a 1M-triangle height field with per-corner normals and texture
// coordinates: connectivity, vertex splitting, triangulation and sub-meshes, on one
// thread, on the default allocator. A memcpy of the per-corner input bytes runs in the
// same iteration loop (memcpy_x: its time over the refinement's).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ms/mesh_refiner.h"
#include "ms/vertex_connectivity.h"
#include "mu/vector_math.h"

namespace mu {
namespace {

// 1000 x 500 grid cells, two triangles each.
constexpr int kWidth = 1000, kHeight = 500;

struct HeightField {
    std::vector<float3> points;
    std::vector<int32_t> counts, indices, material_ids;
    std::vector<float3> smooth_normals, flat_normals;  // per corner
    std::vector<float2> uvs;                           // per corner, seams every 100 columns

    HeightField() {
        for (int y = 0; y <= kHeight; ++y)
            for (int x = 0; x <= kWidth; ++x)
                points.push_back({float(x), float(y), std::sin(x * 0.05f) * std::cos(y * 0.07f)});
        std::vector<float3> point_normals(points.size(), float3{0, 0, 0});
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int32_t i0 = y * (kWidth + 1) + x, i1 = i0 + 1, i2 = i0 + kWidth + 2,
                              i3 = i0 + kWidth + 1;
                const std::array<int32_t, 3> triangles[2] = {{i0, i1, i2}, {i0, i2, i3}};
                for (const std::array<int32_t, 3>& t : triangles) {
                    const float3 n =
                        normalize(cross(points[t[1]] - points[t[0]], points[t[2]] - points[t[0]]));
                    counts.push_back(3);
                    material_ids.push_back((x / 250) + 4 * (y / 250));
                    for (int k = 0; k < 3; ++k) {
                        indices.push_back(t[k]);
                        flat_normals.push_back(n);
                        point_normals[t[k]] += n;
                        const float3 p = points[t[k]];
                        // u restarts at 0 in every band of 100 columns: a seam.
                        uvs.push_back({(p.x - float(x / 100 * 100)) / 100.0f, p.y / kHeight});
                    }
                }
            }
        for (const int32_t i : indices) smooth_normals.push_back(normalize(point_normals[i]));
    }
};

const HeightField& Field() {
    static const HeightField field;
    return field;
}

// The per-corner input bytes the refiner reads (indices, normals, uvs), copied into
// memory touched before.
struct CornerCopy {
    std::vector<char> source, target;
    explicit CornerCopy(size_t corners)
        : source(corners * (sizeof(int32_t) + sizeof(float3) + sizeof(float2)), 1),
          target(source.size()) {}
    void run() {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
};

// The refinement ms::Mesh::refine runs: a refiner and working arrays, connectivity,
// splitting, triangulation and material sub-meshes.
// Arguments: split vertex cap (0 for none), 1 for flat (per-face) normals, 1 to keep
// one refiner and its arrays across iterations (clear only; one untimed run fills them
// first), 0 for a fresh refiner and fresh arrays in every iteration.
void BM_RefineHeightField(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const HeightField& field = Field();
    const int32_t cap = int32_t(state.range(0));
    const std::vector<float3>& normals = state.range(1) ? field.flat_normals : field.smooth_normals;
    const bool reuse = state.range(2) != 0;
    struct Work {
        MeshRefiner refiner;
        AlignedVector<float3> normal_values;
        AlignedVector<float2> uv_values;
        AlignedVector<int> normal_origins, uv_origins;
    };
    auto kept = std::make_unique<Work>();
    size_t vertices = 0, splits = 0;
    const auto run = [&] {
        std::unique_ptr<Work> fresh = reuse ? nullptr : std::make_unique<Work>();
        Work& w = reuse ? *kept : *fresh;
        w.refiner.clear();
        w.normal_origins.clear();
        w.uv_origins.clear();
        MeshRefiner& refiner = w.refiner;
        refiner.counts = field.counts;
        refiner.indices = field.indices;
        refiner.points = field.points;
        refiner.split_vertex_cap = cap;
        refiner.newAttribute<MeshRefiner::ExpandedAttribute<float3>>(
            normals.data(), int(normals.size()), &w.normal_values, &w.normal_origins);
        refiner.newAttribute<MeshRefiner::ExpandedAttribute<float2>>(
            field.uvs.data(), int(field.uvs.size()), &w.uv_values, &w.uv_origins);
        refiner.updateConnectivity();
        refiner.refine();
        refiner.triangulate(false);
        refiner.buildSubmeshes(field.material_ids, false);
        benchmark::DoNotOptimize(refiner.submesh_indices.data());
        vertices = refiner.new_points.size();
        splits = refiner.splits.size();
    };
    if (reuse)
        run();
    CornerCopy copy(field.indices.size());
    double refine_seconds = 0.0, copy_seconds = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        copy.run();
        copy_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        refine_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double corners = double(field.indices.size());
    state.SetItemsProcessed(int64_t(state.iterations() * corners));
    state.counters["per_corner"] = benchmark::Counter(
        corners, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["memcpy_x"] = copy_seconds / refine_seconds;
    state.counters["vertices"] = double(vertices);
    state.counters["splits"] = double(splits);
}
BENCHMARK(BM_RefineHeightField)
    ->ArgNames({"cap", "flat", "reuse"})
    ->ArgsProduct({{0, 65000, 1000}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Weld map of the height field's points followed by the same points again.
void BM_WeldMap(benchmark::State& state) {
    std::vector<float3> points = Field().points;
    points.insert(points.end(), Field().points.begin(), Field().points.end());
    VertexConnectivity connectivity;
    for (auto _ : state) {
        connectivity.buildWeldMap(points);
        benchmark::DoNotOptimize(connectivity.weld_members.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * points.size()));
}
BENCHMARK(BM_WeldMap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mu
