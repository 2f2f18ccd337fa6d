// The live link's figures end to end, on the demo's building model tiled 1 x 1 (175
// objects), 3 x 3, 10 x 10 (17,500) and 20 x 20 (70,000): the module loaded by the
// simulated host, the stand-in renderer in this process.
//
// - InitialSync: from the start button to the renderer's last applied transfer (and to the
//   button's return), and the bytes the renderer received; beside the same bytes over one
//   loopback TCP connection, and beside the least work a link must do per object (name the
//   object, file a record of its id, matrix, mesh key and digest, write its bytes).
// - FirstEdit: the first object move after an initial sync, beside the steady move (the
//   mean of the moves that follow it in the same iteration).
// - ObjectEdit: one object moved (the host's change block: begin, transform, end) until
//   the renderer has applied the transfer's end fence; beside the edit's bytes over
//   loopback TCP.
// - LinkMemory: the heap the link holds once its initial sync has settled (the renderer's
//   scene emptied first, as it lives in this process), per linked object and, beyond the
//   house's own (its meshes, held once), per added object; beside the heap of a table
//   that holds only the id, matrix, mesh-key reference and digest of each object.
// - CameraMove: the host's camera event until the renderer socket has the camera frame;
//   beside the same frame written straight to the renderer socket.
//
// One link serves every benchmark (the module is loaded once); switching documents stops
// it, empties the renderer's scene and starts again.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <xxhash.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/loopback_tcp.h"
#include "platform/socket.h"
#include "tools/demo/ifc_scene.h"
#include "tools/demo/link_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using simulated_host::GraphicsScene;

// A document: the house tiled n x n; 0 is an empty document, -n the n x n document with
// other (longer) object ids.
using Document = int;
constexpr Document kEmpty = 0;
constexpr Document kHouse = 1;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const GraphicsScene& scene(Document which) {
    static std::map<Document, GraphicsScene> scenes;
    if (scenes.empty()) {
        std::string error;
        if (!demo::loadModel(demo::kHouseModel, scenes[kHouse], error)) {
            std::cout << error << std::endl;
            std::exit(1);
        }
    }
    auto found = scenes.find(which);
    if (found == scenes.end() && which == kEmpty)
        found = scenes.emplace(kEmpty, GraphicsScene{}).first;
    if (found == scenes.end() && which < 0) {
        GraphicsScene other = scene(-which);
        for (simulated_host::SceneObject& object : other.objects) object.id.w1 |= uint64_t(1) << 62;
        found = scenes.emplace(which, std::move(other)).first;
    }
    if (found == scenes.end())
        found = scenes.emplace(which, demo::tileScene(scenes[kHouse], which, which, 5000)).first;
    return found->second;
}

// The heap in use, in bytes (every arena, mapped blocks included).
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The least a link must keep of an object: its id, its matrix as sent, a reference to its
// mesh key and a digest of what was sent.
struct FloorRecord {
    platform::vgs::HostId id;
    float matrix[16];
    const void* key;
    uint64_t digest;
};
using FloorTable = std::unordered_map<uint64_t, FloorRecord>;

// The least work a link does per object: name it ("w0/w1"), key its mesh, file its record
// and write its name and matrix as the wire would.
void floorWork(const GraphicsScene& scene, FloorTable& table, std::string& wire) {
    table.clear();
    table.reserve(scene.objects.size());
    wire.clear();
    for (const simulated_host::SceneObject& object : scene.objects) {
        char name[48];
        char* end = std::to_chars(name, name + 20, object.id.w0).ptr;
        *end++ = '/';
        end = std::to_chars(end, name + sizeof name, object.id.w1).ptr;
        FloorRecord record{object.id, {}, &object.tessellation, 0};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) record.matrix[4 * r + c] = float(object.transform[r][c]);
        const uint64_t key = XXH3_64bits(name, size_t(end - name));
        record.digest = XXH3_64bits_withSeed(record.matrix, sizeof record.matrix, key);
        wire.append(name, end);
        wire.append(reinterpret_cast<const char*>(record.matrix), sizeof record.matrix);
        table.insert_or_assign(key, record);
    }
    benchmark::DoNotOptimize(wire.data());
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
    double seconds = 0, loopback = 0, returns = 0, floor = 0;
    uint64_t bytes = 0;
    FloorTable table;
    std::string wire;
    for (auto _ : state) {
        const auto floorStart = Clock::now();
        floorWork(scene(which), table, wire);
        floor += secondsSince(floorStart);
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
    state.counters["objects"] = double(scene(which).objects.size());
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["floor_x"] = floor / seconds;
}

// One move of the object, up or back by turns, until the renderer applied it; its time in
// seconds, or a negative number when it never arrived.
double moveOnce(demo::LinkSession& session, const simulated_host::SceneObject& object,
                bool& raised) {
    platform::vgs::Matrix4 up = object.transform;
    up[3][2] += 1000;
    raised = !raised;
    const size_t before = session.applied();
    const auto start = Clock::now();
    if (!session.host().moveObject(object.id, raised ? up : object.transform))
        Link::fail("the host has no object to move");
    if (!session.waitForApplied(before + 1, 60s))
        return -1;
    return secondsSince(start);
}

void FirstEdit(benchmark::State& state) {
    const auto which = Document(state.range(0));
    constexpr int kSteadyMoves = 20;
    Link& link = Link::get();
    demo::LinkSession& session = link.session();
    const simulated_host::SceneObject& object = scene(which).objects.front();
    double first = 0, steady = 0;
    for (auto _ : state) {
        link.reset(which);
        std::string error;
        if (!session.start(error))
            Link::fail(error);
        session.settle(300ms);
        bool raised = false;
        const double took = moveOnce(session, object, raised);
        double moves = 0;
        for (int i = 0; i < kSteadyMoves && took >= 0; ++i) {
            const double move = moveOnce(session, object, raised);
            if (move < 0) {
                moves = -1;
                break;
            }
            moves += move;
        }
        if (took < 0 || moves < 0) {
            state.SkipWithError("an edit never reached the renderer");
            break;
        }
        first += took;
        steady += moves / kSteadyMoves;
        state.SetIterationTime(took);
    }
    const double n = double(state.iterations());
    state.counters["steady_ms"] = steady / n * 1e3;
    state.counters["first_x"] = first / steady;
}

void ObjectEdit(benchmark::State& state) {
    const auto which = Document(state.range(0));
    Link& link = Link::get();
    link.running(which);
    demo::LinkSession& session = link.session();
    // The first object, moved up and back by turns.
    const simulated_host::SceneObject& object = scene(which).objects.front();
    bench::LoopbackTcp tcp;
    const std::vector<char> buffer(size_t(1) << 16, 'x');
    double seconds = 0, loopback = 0;
    uint64_t bytes = 0;
    bool raised = false;
    for (auto _ : state) {
        const uint64_t had = session.renderer().sceneServer().summary().bytes_received;
        const double took = moveOnce(session, object, raised);
        if (took < 0) {
            state.SkipWithError("the edit never reached the renderer");
            break;
        }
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

// Waits until the module's trace log (in the session's temporary folder) has not grown
// for `quiet`, at most a minute: its writer has appended what the sync left it.
void waitForTraceLog(std::chrono::milliseconds quiet) {
    const char* temporary = std::getenv("TMPDIR");
    const std::filesystem::path log = std::filesystem::path(temporary ? temporary : "/tmp") /
                                      ("qzvantrel-" + std::to_string(geteuid())) /
                                      "QzVantrelMaterialTrace.log";
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(log, ec);
    auto last = Clock::now();
    for (const auto end = Clock::now() + 60s; Clock::now() < end && Clock::now() - last < quiet;) {
        std::this_thread::sleep_for(20ms);
        if (const uintmax_t now = std::filesystem::file_size(log, ec); now != size) {
            size = now;
            last = Clock::now();
        }
    }
}

// Waits until the heap in use has not shrunk for `quiet` (the link's own threads finish
// what the sync left them), at most a minute; the heap in use then.
size_t settledHeap(std::chrono::milliseconds quiet) {
    waitForTraceLog(1s);
    size_t least = heapInUse();
    auto last = Clock::now();
    for (const auto end = Clock::now() + 60s; Clock::now() < end && Clock::now() - last < quiet;) {
        std::this_thread::sleep_for(20ms);
        if (const size_t now = heapInUse(); now + 4096 < least) {
            least = now;
            last = Clock::now();
        }
    }
    return heapInUse();
}

// The heap held by a link of the document and by the floor's table, measured in this
// process: "link-memory <held> <floor>" on standard output.
int probeLinkMemory(Document which) {
    Link& link = Link::get();
    demo::LinkSession& session = link.session();
    // The renderer in this process keeps the buffers of its largest requests: a document
    // of the same size under other names fills them first. The connector keeps a stopped
    // link's client until the next start: an empty document's takes its place before the
    // count.
    link.running(-which);
    link.running(kEmpty);
    link.reset(which);
    const size_t before = settledHeap(300ms);
    std::string error;
    if (!session.start(error))
        Link::fail(error);
    session.settle(300ms);
    // The renderer's scene lives in this process: it goes before the count.
    session.renderer().sceneServer().clearScene();
    const double held = double(settledHeap(500ms)) - double(before);
    const size_t floorBefore = heapInUse();
    FloorTable table;
    std::string wire;
    floorWork(scene(which), table, wire);
    wire = std::string();
    const double floor = double(heapInUse()) - double(floorBefore);
    std::printf("link-memory %.0f %.0f\n", held, floor);
    std::fflush(stdout);
    Link::close();
    return 0;
}

// Each count in a process of its own (this program, started with --link-memory=N): what
// a link keeps for the life of the module, such as the sender's table of entity ids,
// would otherwise be there already from the benchmarks before.
void LinkMemory(benchmark::State& state) {
    const auto which = Document(state.range(0));
    const double objects = double(scene(which).objects.size());
    double held = 0, floor = 0;
    for (auto _ : state) {
        std::string command = "'";
        command += std::filesystem::read_symlink("/proc/self/exe").string();
        command += "' --link-memory=" + std::to_string(which) + " 2>/dev/null";
        const auto start = Clock::now();
        FILE* probe = popen(command.c_str(), "r");
        if (!probe)
            Link::fail("cannot start the memory probe");
        char line[512];
        double h = -1, f = -1;
        while (std::fgets(line, sizeof line, probe))
            if (std::sscanf(line, "link-memory %lf %lf", &h, &f) == 2)
                break;
        while (std::fgets(line, sizeof line, probe)) {
        }
        if (pclose(probe) != 0 || h < 0) {
            state.SkipWithError("the memory probe failed");
            break;
        }
        state.SetIterationTime(secondsSince(start));
        held += h;
        floor += f;
    }
    const double n = double(state.iterations());
    // The house's meshes are held once whatever the grid: what each further object adds.
    static double houseHeld = 0;
    if (which == kHouse)
        houseHeld = held / n;
    else if (houseHeld > 0)
        state.counters["bytes_per_added_object"] =
            (held / n - houseHeld) / (objects - double(scene(kHouse).objects.size()));
    state.counters["objects"] = objects;
    state.counters["held_MB"] = held / n / 1e6;
    state.counters["bytes_per_object"] = held / n / objects;
    state.counters["floor_bytes_per_object"] = floor / n / objects;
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

// The house tiled 1 x 1, 3 x 3, 10 x 10 and 20 x 20.
void Grids(benchmark::internal::Benchmark* b) {
    b->ArgName("grid")->Arg(1)->Arg(3)->Arg(10)->Arg(20)->UseManualTime();
}

BENCHMARK(InitialSync)->Apply(Grids)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstEdit)->Apply(Grids)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ObjectEdit)->Apply(Grids)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkMemory)->Apply(Grids)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CameraMove)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the session only changes variables the environment holds.
    demo::createSessionVariables();
    // Standard output stays byte-oriented whatever writes to it first (the connector
    // writes a wide status line), or the narrow output written after it would be lost.
    std::fwide(stdout, -1);
    if (argc == 2 && std::strncmp(argv[1], "--link-memory=", 14) == 0) {
        if (!std::freopen("/dev/null", "w", stderr))
            return 1;
        return probeLinkMemory(Document(std::atoi(argv[1] + 14)));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The connector's diagnostics on standard error would run through the table.
    if (!std::getenv("DEMO_BENCH_STDERR") && !std::freopen("/dev/null", "w", stderr))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Link::close();
    return 0;
}
