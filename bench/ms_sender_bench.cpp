// Transfers of the asynchronous sender to the stand-in scene server over
// loopback, driven as the connector drives them (entity manager, prepare and
// success callbacks): a full transfer of 10,000 meshes holding 5M triangles
// (points, normals, one texture set, indices), and a transfer of one edited
// mesh among them. Each iteration is timed from start to the end fence's
// acceptance; bytes processed are the request bodies of the transfer. memcpy of
// the full transfer's bytes runs beside them for scale.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "ms/async_scene_sender.h"
#include "ms/entity_manager.h"
#include "ms/mesh.h"
#include "mu/aligned_vector.h"
#include "tools/standin_renderer/scene_server.h"

namespace {

constexpr int kObjects = 10'000;
constexpr int kRows = 10, kCols = 25;  // 250 quads, 500 triangles per mesh
constexpr double kMiB = 1024.0 * 1024.0;

// A grid of quads, two triangles each, in the xy plane at height z.
std::shared_ptr<ms::Mesh> gridMesh(int index, float z) {
    auto mesh = ms::Mesh::create("/obj" + std::to_string(index) + "/mesh");
    mesh->position = {float(index), 0, 0};
    mesh->rotation = {0, 0, 0, 1};
    mesh->scale = {1, 1, 1};
    const int stride = kCols + 1;
    const size_t points = size_t((kRows + 1) * stride);
    mesh->points.resize(points);
    mesh->normals.resize(points);
    mesh->m_uv[0].resize(points);
    for (int r = 0; r <= kRows; ++r) {
        for (int c = 0; c <= kCols; ++c) {
            const size_t i = size_t(r * stride + c);
            mesh->points[i] = {float(c), float(r), z};
            mesh->normals[i] = {0, 0, 1};
            mesh->m_uv[0][i] = {float(c) / kCols, float(r) / kRows};
        }
    }
    mesh->indices.resize(size_t(kRows * kCols * 6));
    int32_t* out = mesh->indices.data();
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const int32_t v = r * stride + c;
            const int32_t quad[6] = {v, v + 1, v + stride, v + 1, v + stride + 1, v + stride};
            std::memcpy(out, quad, sizeof(quad));
            out += 6;
        }
    }
    return mesh;
}

// The stand-in, the manager holding the scene and a sender wired as the
// connector wires it; built once for every benchmark.
class Rig {
public:
    static Rig& get() {
        static Rig rig;
        return rig;
    }

    // One transfer; returns its time from start to the end fence's acceptance
    // in seconds, and the bytes of its request bodies.
    double transfer(int64_t& bytes) {
        server_.clearRequests();
        const auto begin = std::chrono::steady_clock::now();
        sender_.start();
        sender_.wait();
        if (!succeeded_)
            throw std::runtime_error("transfer failed");
        bytes = 0;
        for (const auto& r : server_.requests()) bytes += r.body_size;
        return std::chrono::duration<double>(accepted_ - begin).count();
    }

    ms::EntityManager& entities() { return entities_; }
    const standin::SceneServer& server() const { return server_; }

private:
    Rig() {
        server_.start(0);
        sender_.client_settings.port = server_.port();
        sender_.client_settings.timeout_ms = 60'000;
        sender_.on_prepare = [this] {
            succeeded_ = false;
            for (const auto& e : entities_.getDirtyTransforms())
                sender_.transforms.push_back(std::static_pointer_cast<ms::Transform>(e));
            for (const auto& e : entities_.getDirtyGeometries())
                sender_.geometries.push_back(std::static_pointer_cast<ms::Transform>(e));
            sender_.deleted_entities = entities_.getDeleted();
        };
        sender_.on_success = [this] {
            accepted_ = std::chrono::steady_clock::now();
            succeeded_ = true;
            entities_.clearDirtyFlags();
        };
        for (int i = 0; i < kObjects; ++i) entities_.add(gridMesh(i, 0));
        // The server starts with the whole scene, sent a few times so that its
        // receive buffers are warm (as in a session that has run a while).
        int64_t bytes = 0;
        for (int i = 0; i < 3; ++i) {
            entities_.makeDirtyAll();
            transfer(bytes);
        }
    }

    standin::SceneServer server_;
    ms::EntityManager entities_;
    ms::AsyncSceneSender sender_{1};
    std::chrono::steady_clock::time_point accepted_;
    bool succeeded_ = false;
};

void report(benchmark::State& state, int64_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["transfer_MiB"] = double(bytes) / kMiB;
    state.counters["transfer_bytes"] = double(bytes);
}

void BM_FullTransfer(benchmark::State& state) {
    Rig& rig = Rig::get();
    int64_t bytes = 0;
    for (auto _ : state) {
        rig.entities().makeDirtyAll();
        state.SetIterationTime(rig.transfer(bytes));
    }
    report(state, bytes);
    const standin::SceneSummary summary = rig.server().summary();
    state.counters["meshes"] = double(summary.meshes);
    state.counters["triangles"] = double(summary.triangles);
}
BENCHMARK(BM_FullTransfer)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_OneObjectEdit(benchmark::State& state) {
    Rig& rig = Rig::get();
    int64_t bytes = 0;
    // Each edit lifts the mesh to a height it never had, whichever run it is.
    static int edits = 0;
    for (auto _ : state) {
        rig.entities().add(gridMesh(kObjects / 2, float(++edits)));
        state.SetIterationTime(rig.transfer(bytes));
    }
    report(state, bytes);
}
BENCHMARK(BM_OneObjectEdit)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// memcpy of as many bytes as a full transfer carries.
void BM_MemcpyFullTransferBytes(benchmark::State& state) {
    Rig& rig = Rig::get();
    int64_t bytes = 0;
    rig.entities().makeDirtyAll();
    rig.transfer(bytes);
    mu::AlignedVector<char> from, to;
    from.resize(size_t(bytes));
    to.resize(size_t(bytes));
    std::memset(from.data(), 1, size_t(bytes));
    std::memset(to.data(), 0, size_t(bytes));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size_t(bytes));
        benchmark::ClobberMemory();
    }
    report(state, bytes);
}
BENCHMARK(BM_MemcpyFullTransferBytes)->Unit(benchmark::kMillisecond);

}  // namespace
