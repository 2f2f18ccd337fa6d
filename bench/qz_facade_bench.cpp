// A document of 1,000 objects of 1,000 triangles each (1M triangles) handed over through
// the sync-client facade as the host does it, to the stand-in renderer launched by the
// facade's own connect from a temporary install. Stages, each its own row:
//   Handover: begin, addMesh and end per object (the adapter building ms meshes, the
//     entity manager taking them with their checksums);
//   Flush: the link's sync (materials, refine, converters, managers, transfer over
//     HTTP to the stand-in and its wait);
//   Total: both;
//   EditOne: one object handed over again with a new matrix and shape, then a flush;
// beside Loopback: a plain TCP transfer over loopback of the bytes the Handover rows
// hand over (positions, normals, uvs, indices), to a reader thread that drops them.
// Bytes processed are those handed-over bytes in every row.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QzPlugin/qz_sync_client.h"
#include "QzPlugin/text_conversion.h"
#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "tests/support/environment.h"
#include "tools/standin_renderer/install.h"

namespace {

constexpr int kObjects = 1000;
constexpr int kTrianglesPerObject = 1000;  // a strip of 500 quads

// One object's arrays: a 2 x 501 vertex strip.
struct ObjectArrays {
    std::vector<float> positions, normals, uvs;
    std::vector<int32_t> indices;
    int64_t bytes() const {
        return int64_t((positions.size() + normals.size() + uvs.size()) * sizeof(float) +
                       indices.size() * sizeof(int32_t));
    }
};

ObjectArrays stripArrays(float lift) {
    ObjectArrays a;
    const int columns = kTrianglesPerObject / 2 + 1;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < 2; ++r) {
            a.positions.insert(a.positions.end(), {float(c), float(r), lift});
            a.normals.insert(a.normals.end(), {0, 0, 1});
            a.uvs.insert(a.uvs.end(), {float(c) / float(columns), float(r)});
        }
    for (int c = 0; c + 1 < columns; ++c) {
        const int v = 2 * c;
        a.indices.insert(a.indices.end(), {v, v + 2, v + 1, v + 1, v + 2, v + 3});
    }
    return a;
}

// The shared-memory names of this run, and the registry store's variable, which the
// Renderer points at its folder: set before main starts a thread, since a name added
// later may move the environment under another thread's getenv.
const bool kVariablesCreated =
    link_test::setBeforeThreads(platform::kSharedMemoryPrefixVariable,
                                "qzbench" + std::to_string(getpid()) + "_") &&
    link_test::setBeforeThreads(platform::registryRootVariable, "");

// The stand-in installed in a temporary folder, found through its own registry store
// and shared-memory names, and ended with the benchmark program.
class Renderer {
public:
    Renderer() {
        char pattern[] = "/tmp/qz_bench_XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("no temporary folder");
        base_ = pattern;
        const std::string store = base_ + "/registry", folder = base_ + "/Va Dirozo";
        std::filesystem::create_directories(store);
        if (!kVariablesCreated || !link_test::changeVariable(platform::registryRootVariable, store))
            throw std::runtime_error("the benchmark's variables were not set before its threads");
        standin::InstallOptions options;
        options.renderer_options = {"--log", folder + "/renderer.log"};
        std::string error;
        if (!standin::installRenderer(STANDIN_RENDERER_PATH, folder, store, options, error))
            throw std::runtime_error(error);
        int32_t mode = 1;
        QzPlugin::setSyncMode(&mode);
        QzPlugin::setInstallFolder(QzPlugin::fromUtf8(folder).c_str());
        if (QzPlugin::connectRenderer(u"/tmp/bench.vwx") != 0 ||
            QzPlugin::startRenderSession("127.0.0.1", 0, 300000, "VectorWorks") != 0)
            throw std::runtime_error("the stand-in renderer did not connect");
        log_ = folder + "/renderer.log";
    }
    ~Renderer() {
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            const auto json = nlohmann::json::parse(line, nullptr, false);
            if (json.is_object() && json.value("event", "") == "started")
                ::kill(json["pid"].get<int>(), SIGTERM);
        }
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

private:
    std::string base_, log_;
};

Renderer& renderer() {
    static Renderer instance;
    return instance;
}

struct ClientDeleter {
    void operator()(QzPlugin::QzSyncClient* client) const { client->destroy(); }
};
using ClientPtr = std::unique_ptr<QzPlugin::QzSyncClient, ClientDeleter>;

ClientPtr newClient() {
    renderer();
    ClientPtr client(QzPlugin::createSyncClient());
    client->setSceneSettings(0.1f, 3, 0);
    client->setModelPath(u"/tmp/bench.vwx");
    if (client->openModel() != 0)
        throw std::runtime_error("the stand-in renderer did not open the model");
    for (int m = 0; m < 8; ++m) {
        const std::u16string name = u"mat" + QzPlugin::fromUtf8(std::to_string(m));
        client->beginMaterial(name.c_str());
        client->setMaterialFloat(name.c_str(), u"roughness", 0.1f * float(m));
    }
    return client;
}

void handOver(QzPlugin::QzSyncClient& client, int i, const ObjectArrays& a) {
    static std::vector<std::u16string> names, materials;
    if (names.empty())
        for (int k = 0; k < kObjects; ++k) {
            names.push_back(u"obj" + QzPlugin::fromUtf8(std::to_string(k)));
            materials.push_back(u"mat" + QzPlugin::fromUtf8(std::to_string(k % 8)));
        }
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i % 40), float(i / 40),
                              0, 1};
    client.beginObject(names[size_t(i)].c_str(), matrix, true);
    client.addMesh(materials[size_t(i)].c_str(), int32_t(a.positions.size() / 3),
                   a.positions.data(), a.normals.data(), a.uvs.data(), int32_t(a.indices.size()),
                   a.indices.data(), 0);
    client.endObject();
}

const ObjectArrays& arrays() {
    static const ObjectArrays a = stripArrays(0);
    return a;
}

void BM_Facade(benchmark::State& state, int stage) {
    for (auto _ : state) {
        state.PauseTiming();
        ClientPtr client = newClient();
        if (stage == 1) {  // the flush alone: hand over outside the timing
            for (int i = 0; i < kObjects; ++i) handOver(*client, i, arrays());
        }
        state.ResumeTiming();
        if (stage != 1)
            for (int i = 0; i < kObjects; ++i) handOver(*client, i, arrays());
        if (stage != 0)
            client->flush();
        state.PauseTiming();
        client.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * arrays().bytes() * kObjects);
}
BENCHMARK_CAPTURE(BM_Facade, Handover, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Facade, Flush, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Facade, Total, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditOne(benchmark::State& state) {
    ClientPtr client = newClient();
    for (int i = 0; i < kObjects; ++i) handOver(*client, i, arrays());
    client->flush();
    const ObjectArrays lifted[2] = {stripArrays(1), stripArrays(2)};
    int n = 0;
    for (auto _ : state) {
        handOver(*client, 7, lifted[n++ % 2]);
        client->flush();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * arrays().bytes());
}
BENCHMARK(BM_EditOne)->Unit(benchmark::kMillisecond)->UseRealTime();

// A connected TCP pair on 127.0.0.1; false when the system refuses one.
bool loopbackPair(int& writer, int& reader) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 && ::bind(listener, (sockaddr*)&address, sizeof address) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, (sockaddr*)&address, &length) == 0;
    writer = ok ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && writer >= 0 && ::connect(writer, (sockaddr*)&address, sizeof address) == 0;
    reader = ok ? ::accept(listener, nullptr, nullptr) : -1;
    if (listener >= 0)
        ::close(listener);
    return ok && reader >= 0;
}

// The same bytes as the whole hand-over, written over TCP loopback to a reader thread.
void BM_Loopback(benchmark::State& state) {
    const int64_t total = arrays().bytes() * kObjects;
    std::vector<char> chunk(1 << 20, 'x');
    for (auto _ : state) {
        int writer = -1, reader = -1;
        if (!loopbackPair(writer, reader)) {
            state.SkipWithError("no loopback connection");
            break;
        }
        std::thread drain([fd = reader, total] {
            std::vector<char> in(1 << 20);
            for (int64_t got = 0; got < total;) {
                const ssize_t n = ::read(fd, in.data(), in.size());
                if (n <= 0)
                    break;
                got += n;
            }
        });
        for (int64_t sent = 0; sent < total;) {
            const ssize_t n =
                ::write(writer, chunk.data(),
                        size_t(std::min<int64_t>(total - sent, int64_t(chunk.size()))));
            if (n <= 0)
                break;
            sent += n;
        }
        drain.join();
        ::close(writer);
        ::close(reader);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
}
BENCHMARK(BM_Loopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
