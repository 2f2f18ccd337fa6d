// Transfers of the asynchronous sender to the stand-in scene server over
// loopback, driven as the connector drives them (entity manager, prepare and
// success callbacks): a full transfer of 10,000 meshes holding 5M triangles
// (points, normals, one texture set, indices), and a transfer of one edited
// mesh in a document of 10,000 or 100,000 small meshes. The full transfer runs
// also with 20,000 transforms placing the meshes, sent in a second set message.
// Each iteration is timed from start until the sender has finished (the end
// fence accepted); bytes processed are the request bodies of the transfer. In
// the same iteration loop the same number of bytes goes over one loopback TCP
// connection: tcp_x is the transfer's rate as a share of that rate. The full
// transfer also gives the processor time that the process spent on it, over all
// threads (cpu_ms), beside that of the TCP connection (tcp_cpu_ms): on a loaded
// machine, time is what the work costs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/loopback_tcp.h"
#include "bench/paired.h"
#include "ms/async_scene_sender.h"
#include "ms/entity_manager.h"
#include "ms/mesh.h"
#include "ms/transform.h"
#include "tools/standin_renderer/scene_server.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A document: how many meshes, each a grid of rows x cols quads, and how many
// transforms that place them (as a host's objects place shared meshes).
struct Document {
    int objects, rows, cols;
    int placements = 0;
};
constexpr Document kFull{10'000, 10, 25};  // 500 triangles per mesh, 145 MiB in all
constexpr Document kSmall{0, 2, 2};        // 8 triangles per mesh; objects from the argument

// A grid of quads, two triangles each, in the xy plane at height z.
std::shared_ptr<ms::Mesh> gridMesh(int index, float z, int rows, int cols) {
    auto mesh = ms::Mesh::create("/obj" + std::to_string(index) + "/mesh");
    mesh->position = {float(index), 0, 0};
    mesh->rotation = {0, 0, 0, 1};
    mesh->scale = {1, 1, 1};
    const int stride = cols + 1;
    const size_t points = size_t((rows + 1) * stride);
    mesh->points.resize(points);
    mesh->normals.resize(points);
    mesh->m_uv[0].resize(points);
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= cols; ++c) {
            const size_t i = size_t(r * stride + c);
            mesh->points[i] = {float(c), float(r), z};
            mesh->normals[i] = {0, 0, 1};
            mesh->m_uv[0][i] = {float(c) / cols, float(r) / rows};
        }
    }
    mesh->indices.resize(size_t(rows * cols * 6));
    int32_t* out = mesh->indices.data();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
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
    // One rig per document, kept for every benchmark; only one serves at a time.
    static Rig& get(const Document& document) {
        static std::vector<std::unique_ptr<Rig>> rigs;
        for (const auto& rig : rigs)
            if (rig->document_.objects == document.objects &&
                rig->document_.rows == document.rows &&
                rig->document_.placements == document.placements)
                return *rig;
        rigs.clear();  // frees the last document before the next is built
        rigs.push_back(std::unique_ptr<Rig>(new Rig(document)));
        return *rigs.back();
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
    explicit Rig(const Document& document) : document_(document) {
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
        for (int i = 0; i < document.objects; ++i)
            entities_.add(gridMesh(i, 0, document.rows, document.cols));
        for (int i = 0; i < document.placements; ++i) {
            auto placed = ms::Transform::create("/placed" + std::to_string(i));
            placed->position = {float(i % 100), float(i / 100), 0};
            placed->reference = "/obj" + std::to_string(i % document.objects) + "/mesh";
            placed->updateDataFlags();
            entities_.add(placed);
        }
        // The server starts with the whole scene, sent a few times so that its
        // receive buffers are warm (as in a session that has run a while).
        int64_t bytes = 0;
        for (int i = 0; i < 3; ++i) {
            entities_.makeDirtyAll();
            transfer(bytes);
        }
    }

    const Document document_;
    standin::SceneServer server_;
    ms::EntityManager entities_;
    ms::AsyncSceneSender sender_{1};
    std::chrono::steady_clock::time_point accepted_;
    bool succeeded_ = false;
};

void report(benchmark::State& state, int64_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["transfer_MiB"] = double(bytes) / kMiB;
}

// The bytes a loopback TCP connection carries beside a transfer: as many as it had.
struct TcpBeside {
    bench::LoopbackTcp tcp;
    std::vector<char> bytes;
    explicit TcpBeside(int64_t size) : bytes(size_t(size), 1) {}
    void run() { tcp.send(bytes.data(), bytes.size()); }
};

// Processor time of the whole process in seconds.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Argument: the number of transforms placing the meshes, which travel in a
// second set message after the meshes.
void BM_FullTransfer(benchmark::State& state) {
    Document document = kFull;
    document.placements = int(state.range(0));
    Rig& rig = Rig::get(document);
    int64_t bytes = 0;
    rig.entities().makeDirtyAll();
    rig.transfer(bytes);
    TcpBeside tcp(bytes);
    double cpu = 0, tcp_cpu = 0;
    const auto counted = [](double& total, const std::function<void()>& run) {
        const double start = processSeconds();
        run();
        total += processSeconds() - start;
    };
    bench::RunPaired(
        state,
        [&] {
            rig.entities().makeDirtyAll();
            counted(cpu, [&] { rig.transfer(bytes); });
        },
        {{"tcp", [&] { counted(tcp_cpu, [&] { tcp.run(); }); }}}, double(bytes));
    report(state, bytes);
    state.counters["cpu_ms"] = cpu * 1e3 / double(state.iterations());
    state.counters["tcp_cpu_ms"] = tcp_cpu * 1e3 / double(state.iterations());
    const standin::SceneSummary summary = rig.server().summary();
    state.counters["meshes"] = double(summary.meshes);
    state.counters["triangles"] = double(summary.triangles);
}
BENCHMARK(BM_FullTransfer)
    ->ArgName("placements")
    ->Arg(0)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// Argument: the number of meshes in the document.
void BM_OneObjectEdit(benchmark::State& state) {
    Document document = kSmall;
    document.objects = int(state.range(0));
    Rig& rig = Rig::get(document);
    int64_t bytes = 0;
    // Each edit lifts the mesh to a height it never had, whichever run it is.
    static int edits = 0;
    const auto edit = [&] {
        rig.entities().add(
            gridMesh(document.objects / 2, float(++edits), document.rows, document.cols));
        rig.transfer(bytes);
    };
    edit();
    TcpBeside tcp(bytes);
    bench::RunPaired(state, edit, {{"tcp", [&] { tcp.run(); }}}, double(bytes));
    report(state, bytes);
}
BENCHMARK(BM_OneObjectEdit)
    ->ArgName("objects")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

}  // namespace
