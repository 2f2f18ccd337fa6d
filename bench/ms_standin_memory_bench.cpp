// Memory the stand-in scene server keeps of what it received: one transfer (begin
// fence, a set message of 300,000 minimal meshes without arrays, end fence) sent by
// ms::Client to a server in this process, beside the floor, the set's body bytes.
// held_MiB is the rise of the heap in use (glibc's mallinfo2: arena bytes in use plus
// mapped blocks) from before the transfer to after the set (held back until the end
// fence) and after the end fence (in the scene model); held_x is that rise over the
// body's size. Argument: 1 gives each mesh a path of its own, so that the model keeps
// every one; 0 leaves every path empty, so that it keeps one.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ms/client.h"
#include "ms/mesh.h"
#include "ms/scene_message.h"
#include "mu/streams.h"
#include "tools/standin_renderer/scene_server.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kMeshes = 300'000;

int64_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return int64_t(info.uordblks + info.hblkhd);
}

void BM_StandinHeldMemory(benchmark::State& state) {
    const bool own_paths = state.range(0) != 0;
    ms::SetMessage set;
    set.session_id = 5;
    for (int i = 0; i < kMeshes; ++i) {
        // The least a mesh takes on the wire: type, ids, path, two flag words.
        auto mesh = ms::Mesh::create(own_paths ? "/m" + std::to_string(i) : "");
        mesh->data_flags = ms::Transform::Unchanged;
        set.scene->entities.push_back(mesh);
    }
    mu::CounterStream counter;
    set.serialize(counter);
    counter.flush();
    const int64_t body = counter.size();

    ms::FenceMessage begin, end;
    begin.session_id = end.session_id = 5;
    begin.type = ms::FenceMessage::FenceType::Begin;
    end.type = ms::FenceMessage::FenceType::End;
    begin.message_id = 1;
    set.message_id = 2;
    end.message_id = 3;

    double after_set = 0, after_end = 0;
    for (auto _ : state) {
        standin::SceneServer server;
        server.start(0);
        ms::ClientSettings settings;
        settings.port = server.port();
        settings.timeout_ms = 60'000;
        ms::Client client(settings);
        // One exchange first, so that the client's and the server's first-use buffers
        // are not counted.
        bool ok = client.sendFence(end);
        server.clearRequests();
        server.clearScene();
        const int64_t before = heapInUse();
        ok = ok && client.sendFence(begin) && client.sendSet(set);
        after_set = double(heapInUse() - before);
        ok = ok && client.sendFence(end);
        after_end = double(heapInUse() - before);
        if (!ok || server.summary().meshes != (own_paths ? size_t(kMeshes) : 1u)) {
            state.SkipWithError("the stand-in did not take the transfer");
            return;
        }
    }
    state.counters["body_MiB"] = double(body) / kMiB;
    state.counters["held_after_set_MiB"] = after_set / kMiB;
    state.counters["held_after_end_MiB"] = after_end / kMiB;
    state.counters["held_after_set_x"] = after_set / double(body);
    state.counters["held_after_end_x"] = after_end / double(body);
}
BENCHMARK(BM_StandinHeldMemory)
    ->ArgName("own_paths")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
