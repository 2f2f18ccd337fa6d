// Sending a scene: a set message holding one mesh of 1M or 10M triangles (points,
// normals, one texture set, indices), serialised into a buffer of the body's size
// beside memcpy of as many bytes, and sent whole with ms::Client::sendSet to the
// stand-in renderer over loopback beside the same number of bytes over one loopback
// TCP connection (tcp_x: the send's rate as a share of TCP's), each pair in one
// iteration loop. Bytes processed are the body's size in every row.
//
// The stand-in runs as its own process, so the client's peak resident memory (VmHWM,
// reset through /proc/self/clear_refs before each send run) is the client's alone. The
// counters give it beside the resident size before the run (which holds the scene):
// a send that built a second copy of the body would lift the peak by the body's size.
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/loopback_tcp.h"
#include "bench/paired.h"
#include "ms/client.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "mu/aligned_vector.h"
#include "mu/streams.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A grid of 1000 rows of quads, two triangles each, in the xy plane.
std::shared_ptr<ms::Mesh> gridMesh(int64_t triangles) {
    constexpr int64_t rows = 1000;
    const int64_t cols = triangles / (2 * rows);
    const int64_t stride = cols + 1;
    auto mesh = ms::Mesh::create();
    mesh->path = "/grid";
    mesh->points.resize(size_t((rows + 1) * stride));
    mesh->normals.resize(mesh->points.size());
    mesh->m_uv[0].resize(mesh->points.size());
    for (int64_t r = 0; r <= rows; ++r) {
        for (int64_t c = 0; c <= cols; ++c) {
            const size_t i = size_t(r * stride + c);
            mesh->points[i] = {float(c), float(r), 0.0f};
            mesh->normals[i] = {0.0f, 0.0f, 1.0f};
            mesh->m_uv[0][i] = {float(c) / float(cols), float(r) / float(rows)};
        }
    }
    mesh->indices.resize(size_t(rows * cols * 6));
    int32_t* out = mesh->indices.data();
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const auto v = int32_t(r * stride + c), s = int32_t(stride);
            const int32_t quad[6] = {v, v + 1, v + s, v + 1, v + s + 1, v + s};
            std::memcpy(out, quad, sizeof(quad));
            out += 6;
        }
    }
    mesh->updateDataFlags();
    return mesh;
}

// One set message per mesh size, built once and kept for every benchmark.
struct Transfer {
    ms::SetMessage message;
    int64_t body_bytes = 0;
    int64_t array_bytes = 0;  // bytes the mesh's arrays hold
};

Transfer& transferOf(int64_t triangles) {
    static std::map<int64_t, std::unique_ptr<Transfer>> transfers;
    auto& t = transfers[triangles];
    if (!t) {
        t = std::make_unique<Transfer>();
        auto mesh = gridMesh(triangles);
        t->array_bytes = int64_t(mesh->points.size() * sizeof(mu::float3) * 2 +
                                 mesh->m_uv[0].size() * sizeof(mu::float2) +
                                 mesh->indices.size() * sizeof(int32_t));
        t->message.scene->entities.push_back(mesh);
        mu::CounterStream counter;
        t->message.serialize(counter);
        counter.flush();
        t->body_bytes = counter.size();
    }
    return *t;
}

// The stand-in renderer program, started on first use and stopped at exit.
class Standin {
public:
    static uint16_t port() {
        static Standin standin;
        return standin.port_;
    }

private:
    Standin()
        : process_(Poco::Process::launch(STANDIN_RENDERER_PATH, {"--port", "0"}, nullptr, &out_,
                                         nullptr)) {
        Poco::PipeInputStream lines(out_);
        std::string line;
        if (!std::getline(lines, line))
            throw std::runtime_error("standin-renderer did not start");
        port_ = static_cast<uint16_t>(std::stoi(line));
    }
    ~Standin() {
        ::kill(process_.id(), SIGTERM);
        process_.wait();
    }

    Poco::Pipe out_;
    Poco::ProcessHandle process_;
    uint16_t port_ = 0;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
int64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// Lets the peak resident size start again from the current one.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("triangles")->Arg(1'000'000)->Arg(10'000'000);
    b->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
}

void BM_SerializeSet(benchmark::State& state) {
    Transfer& t = transferOf(state.range(0));
    const size_t bytes = size_t(t.body_bytes);
    mu::AlignedVector<char> buffer, from, to;
    buffer.resize(bytes);
    from.resize(bytes);
    to.resize(bytes);
    // Touched before timing, all three alike.
    std::memset(buffer.data(), 0, bytes);
    std::memset(from.data(), 1, bytes);
    std::memset(to.data(), 0, bytes);
    mu::MemoryStream out(std::move(buffer));
    bench::RunPaired(
        state,
        [&] {
            out.reset();
            t.message.serialize(out);
            out.flush();
        },
        {{"memcpy", [&] { std::memcpy(to.data(), from.data(), bytes); }}}, double(bytes));
}
BENCHMARK(BM_SerializeSet)->Apply(Sizes);

void BM_SendSet(benchmark::State& state) {
    Transfer& t = transferOf(state.range(0));
    ms::ClientSettings settings;
    settings.port = Standin::port();
    settings.timeout_ms = 60000;
    ms::Client client(settings);
    // Two untimed sends let the stand-in settle: it keeps the last scene and
    // reuses its receive buffers, whose memory is slow to touch the first time.
    for (int i = 0; i < 2; ++i) {
        if (!client.sendSet(t.message)) {
            state.SkipWithError("the stand-in refused the set message");
            return;
        }
    }
    bench::LoopbackTcp tcp;
    std::vector<char> tcp_bytes(size_t(t.body_bytes), 1);
    tcp.send(tcp_bytes.data(), tcp_bytes.size());
    const int64_t before = statusKiB("VmRSS");
    resetPeakMemory();
    bool refused = false;
    bench::RunPaired(
        state, [&] { refused = refused || !client.sendSet(t.message); },
        {{"tcp", [&] { tcp.send(tcp_bytes.data(), tcp_bytes.size()); }}}, double(t.body_bytes));
    if (refused)
        state.SkipWithError("the stand-in refused the set message");
    const int64_t peak = statusKiB("VmHWM");
    state.counters["body_MiB"] = double(t.body_bytes) / kMiB;
    state.counters["arrays_MiB"] = double(t.array_bytes) / kMiB;
    state.counters["rss_before_MiB"] = double(before) / 1024.0;
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    state.counters["peak_rise_MiB"] = double(peak - before) / 1024.0;
}
BENCHMARK(BM_SendSet)->Apply(Sizes);

}  // namespace
