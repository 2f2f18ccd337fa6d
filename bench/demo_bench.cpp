// The live link's figures end to end, on the demo's building model and on its 10 x 10
// grid: the module loaded by the simulated host, the stand-in renderer in this process.
//
// - InitialSync: from the start button to the renderer's last applied transfer (and to the
//   button's return), and the bytes the renderer received; beside the same bytes over one
//   loopback TCP connection.
// - ObjectEdit: one object moved (the host's change block: begin, transform, end) until
//   the renderer has applied the transfer's end fence; beside the edit's bytes over
//   loopback TCP.
// - CameraMove: the host's camera event until the renderer socket has the camera frame;
//   beside the same frame written straight to the renderer socket.
//
// One link serves every benchmark (the module is loaded once); switching documents stops
// it, empties the renderer's scene and starts again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/loopback_tcp.h"
#include "platform/socket.h"
#include "tools/demo/ifc_scene.h"
#include "tools/demo/link_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using simulated_host::GraphicsScene;

enum Document { kHouse = 0, kGrid = 1 };

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const GraphicsScene& scene(Document which) {
    static const auto scenes = [] {
        auto pair = std::make_unique<std::pair<GraphicsScene, GraphicsScene>>();
        std::string error;
        if (!demo::loadModel(demo::kHouseModel, pair->first, error)) {
            std::cout << error << std::endl;
            std::exit(1);
        }
        pair->second = demo::tileScene(pair->first, 10, 10, 5000);
        return pair;
    }();
    return which == kHouse ? scenes->first : scenes->second;
}

class Link {
public:
    static Link& get() {
        if (!instance())
            instance().reset(new Link);
        return *instance();
    }
    // Stops the link and unloads the module, before the process ends.
    static void close() { instance().reset(); }

    demo::LinkSession& session() { return session_; }

    // Stops the link, empties the renderer's scene and gives the host the document.
    void reset(Document which) {
        std::string error;
        if (session_.started() && !session_.stop(error))
            fail(error);
        session_.settle(100ms);
        session_.renderer().sceneServer().clearScene();
        session_.setScene(scene(which));
        current_ = which;
    }

    // The link started on the document (started again when it showed another).
    void running(Document which) {
        if (session_.started() && current_ == which)
            return;
        reset(which);
        std::string error;
        if (!session_.start(error))
            fail(error);
        session_.settle(300ms);
    }

    [[noreturn]] static void fail(const std::string& error) {
        std::cout << error << std::endl;
        std::exit(1);
    }

private:
    static std::unique_ptr<Link>& instance() {
        static std::unique_ptr<Link> link;
        return link;
    }

    Link() {
        std::string error;
        if (!session_.open({LINK_DEMO_MODULE, LINK_DEMO_RESOURCES, LINK_DEMO_STANDIN},
                           scene(kHouse), error))
            fail(error);
    }

    demo::LinkSession session_;
    Document current_ = kHouse;
};

// The same number of bytes over loopback TCP, in seconds.
double loopbackSeconds(bench::LoopbackTcp& tcp, const std::vector<char>& buffer, uint64_t bytes) {
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < bytes;) {
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), bytes - sent));
        tcp.send(buffer.data(), n);
        sent += n;
    }
    return secondsSince(start);
}

void InitialSync(benchmark::State& state) {
    const auto which = Document(state.range(0));
    Link& link = Link::get();
    demo::LinkSession& session = link.session();
    bench::LoopbackTcp tcp;
    const std::vector<char> buffer(size_t(1) << 20, 'x');
    double seconds = 0, loopback = 0, returns = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        link.reset(which);
        const auto start = Clock::now();
        std::string error;
        if (!session.start(error))
            Link::fail(error);
        const double returned = secondsSince(start);
        const double applied = std::chrono::duration<double>(session.settle(300ms) - start).count();
        const double took = std::max(returned, applied);
        returns += returned;
        const uint64_t received = session.renderer().sceneServer().summary().bytes_received;
        loopback += loopbackSeconds(tcp, buffer, received);
        seconds += took;
        bytes += received;
        state.SetIterationTime(took);
    }
    const double n = double(state.iterations());
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["bytes"] = double(bytes) / n;
    state.counters["start_returned_ms"] = returns / n * 1e3;
    state.counters["loopback_ms"] = loopback / n * 1e3;
    state.counters["loopback_x"] = loopback / seconds;
}

void ObjectEdit(benchmark::State& state) {
    const auto which = Document(state.range(0));
    Link& link = Link::get();
    link.running(which);
    demo::LinkSession& session = link.session();
    // The first object, moved up and back by turns.
    const simulated_host::SceneObject& object = scene(which).objects.front();
    platform::vgs::Matrix4 up = object.transform;
    up[3][2] += 1000;
    bench::LoopbackTcp tcp;
    const std::vector<char> buffer(size_t(1) << 16, 'x');
    double seconds = 0, loopback = 0;
    uint64_t bytes = 0;
    bool raised = false;
    for (auto _ : state) {
        raised = !raised;
        const size_t before = session.applied();
        const uint64_t had = session.renderer().sceneServer().summary().bytes_received;
        const auto start = Clock::now();
        if (!session.host().moveObject(object.id, raised ? up : object.transform))
            Link::fail("the host has no object to move");
        if (!session.waitForApplied(before + 1, 60s)) {
            state.SkipWithError("the edit never reached the renderer");
            break;
        }
        const double took = secondsSince(start);
        const uint64_t sent = session.renderer().sceneServer().summary().bytes_received - had;
        loopback += loopbackSeconds(tcp, buffer, sent);
        seconds += took;
        bytes += sent;
        state.SetIterationTime(took);
    }
    const double n = double(state.iterations());
    state.counters["bytes"] = double(bytes) / n;
    state.counters["loopback_us"] = loopback / n * 1e6;
    state.counters["loopback_x"] = loopback / seconds;
}

// A camera move as the renderer socket carries it: command 5, the nine-float block, the
// field of view and an empty model path.
std::string cameraFrame() {
    std::string frame(4 + 36 + 4 + 4, '\0');
    const int32_t command = 5;
    const float block[9] = {0, 0, 1, 0, 0, -1, 1, 0, 0};
    const float fieldOfView = 40;
    std::memcpy(frame.data(), &command, 4);
    std::memcpy(frame.data() + 4, block, 36);
    std::memcpy(frame.data() + 40, &fieldOfView, 4);
    return frame;
}

void CameraMove(benchmark::State& state) {
    Link& link = Link::get();
    link.running(kHouse);
    demo::LinkSession& session = link.session();
    auto& shots = session.renderer().sceneServer().screenshots();
    platform::vgs::CameraEvent camera;
    camera.position = {-8000, -12000, 6000};
    camera.second = {0.5, 0.8, -0.3};
    camera.third = {0, 0, 1};
    camera.size = {36, 24};
    camera.focalLength = 35;
    const std::string frame = cameraFrame();
    double seconds = 0, direct = 0;
    for (auto _ : state) {
        camera.position.x += 1;  // every move a new place
        platform::host::Operation operation{platform::vgs::kCameraModify, 0, 0, 0, &camera};
        uint64_t before = shots.camerasReceived();
        auto start = Clock::now();
        session.host().playOperations({operation});
        if (!shots.waitForCameras(before + 1, 2s)) {
            state.SkipWithError("no camera frame: the module does not follow the host's camera");
            break;
        }
        const double took = secondsSince(start);
        seconds += took;
        state.SetIterationTime(took);

        before = shots.camerasReceived();
        start = Clock::now();
        platform::TcpSocket socket;
        if (socket.connect("127.0.0.1", session.renderer().nativePort(), 2s) ==
                platform::TcpSocket::ConnectResult::Connected &&
            socket.sendAll(frame.data(), frame.size()))
            socket.close();
        shots.waitForCameras(before + 1, 2s);
        direct += secondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["socket_us"] = direct / n * 1e6;
    state.counters["socket_x"] = direct / seconds;
}

BENCHMARK(InitialSync)
    ->ArgName("grid")
    ->Arg(kHouse)
    ->Arg(kGrid)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ObjectEdit)
    ->ArgName("grid")
    ->Arg(kHouse)
    ->Arg(kGrid)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CameraMove)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Standard output stays byte-oriented whatever writes to it first (the connector
    // writes a wide status line), or the narrow output written after it would be lost.
    std::fwide(stdout, -1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The module traces every object to the debug output (standard error); a terminal
    // would make that the slowest part of a sync. DEMO_BENCH_TRACE=1 keeps it.
    if (!std::getenv("DEMO_BENCH_TRACE") && !std::freopen("/dev/null", "w", stderr))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Link::close();
    return 0;
}
