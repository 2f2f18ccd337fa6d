// A request body as the stand-in scene server decodes it: while it arrives, from a
// memory stream filled from the connection in pieces. The first byte picks the endpoint,
// the second the size of the pieces, the rest is the body. Every body must be refused
// or taken exactly as a body read whole is by the ms decoder; a message comes back only
// when it was read whole (bytes may follow it, and are reported); a set message kept as
// its records must give back the objects that decoder reads, and its model must hold them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "ms/asset.h"
#include "ms/instance_info.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "mu/streams.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"
#include "tools/standin_renderer/received_set.h"
#include "tools/standin_renderer/request_body.h"
#include "tools/standin_renderer/scene_model.h"

namespace {

const char* const kEndpoints[] = {
    "fence", "query", "command", "set", "delete", "get", "request_properties", "screenshot"};
constexpr size_t kEndpointCount = sizeof(kEndpoints) / sizeof(kEndpoints[0]);

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

mu::AlignedVector<char> copyOf(const uint8_t* data, size_t size) {
    mu::AlignedVector<char> bytes;
    bytes.resize(size);
    if (size)
        std::memcpy(bytes.data(), data, size);
    return bytes;
}

// A stream over a buffer of `size` bytes that a source fills `step` bytes at a time.
std::shared_ptr<mu::MemoryStream> arriving(const uint8_t* data, size_t size, size_t step) {
    mu::AlignedVector<char> buffer;
    buffer.resize(size);
    auto stream = std::make_shared<mu::MemoryStream>(std::move(buffer));
    size_t given = 0;
    stream->fillFrom([=](char* to, size_t max) mutable {
        const size_t n = std::min({step, max, size - given});
        std::memcpy(to, data + given, n);
        given += n;
        return n;
    });
    return stream;
}

template <class T>
std::string written(const T& object) {
    return fuzz::bytesOf([&](std::ostream& os) { object.serialize(os); });
}

// What an entry says of its object: key, id, type.
std::tuple<std::string, int32_t, int32_t> identityOf(const ms::Transform& e) {
    return {e.path, e.external_id, int32_t(e.getType())};
}
std::tuple<std::string, int32_t, int32_t> identityOf(const ms::Asset& a) {
    return {a.name, a.id, int32_t(a.getType())};
}
std::tuple<std::string, int32_t, int32_t> identityOf(const ms::InstanceInfo& i) {
    return {i.path, -1, 0};
}

// Each entry must describe the object at the same place of `objects` and read back from
// the body as that object.
template <class T, class Read>
void expectSameObjects(const std::vector<standin::ObjectEntry>& entries,
                       const std::vector<std::shared_ptr<T>>& objects, mu::MemoryStream& body,
                       Read&& read) {
    expect(entries.size() == objects.size(), "entry count differs");
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto& e = entries[i];
        expect(std::tuple(e.key, e.id, e.type) == identityOf(*objects[i]), "entry differs");
        const auto again = read(body, e.offset);
        expect(again && written(*again) == written(*objects[i]), "object read again differs");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const std::string endpoint = kEndpoints[data[0] % kEndpointCount];
    const size_t step = size_t(data[1]) + 1;
    data += 2;
    size -= 2;

    std::string whole_error, error;
    const auto whole = standin::decodeBody(
        endpoint, std::make_shared<mu::MemoryStream>(copyOf(data, size)), whole_error);
    expect(!whole || whole_error.empty() || whole_error == "bytes after the message",
           "a message with another error");
    const auto stream = arriving(data, size, step);
    if (endpoint != "set") {
        const auto message = standin::decodeBody(endpoint, stream, error);
        expect(error == whole_error, "another outcome than the whole body's");
        expect(!message || written(*message) == written(*whole), "another message");
        return 0;
    }

    const auto set = standin::decodeSet(stream, error);
    expect(error == whole_error, "another outcome than the whole body's");
    if (!set)
        return 0;
    const ms::Scene& scene = *static_cast<const ms::SetMessage&>(*whole).scene;
    // Compared as bytes: a scale factor may be NaN.
    expect(std::memcmp(&set->settings, &scene.settings, sizeof scene.settings) == 0,
           "other settings");
    mu::MemoryStream& body = *set->body;
    expectSameObjects(set->assets, scene.assets, body, standin::assetAt);
    expectSameObjects(set->entities, scene.entities, body, standin::entityAt);
    expectSameObjects(set->instance_infos, scene.instance_infos, body, standin::instanceInfoAt);
    expectSameObjects(set->instance_meshes, scene.instance_meshes, body, standin::entityAt);
    expect(set->constraints == scene.constraints.size() &&
               set->property_infos == scene.property_infos.size(),
           "other counts");

    standin::SceneModel model;
    model.set(*set);
    const auto snapshot = model.snapshot();
    const standin::SceneSummary summary = model.summary();
    expect(snapshot->entities.size() == model.entities.size() &&
               summary.instance_meshes == snapshot->instance_meshes.size(),
           "the model lost objects");
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    std::vector<fuzz::Seed> seeds;
    const auto add = [&](const char* name, uint8_t endpoint, uint8_t step, ms::Message& message) {
        message.session_id = 7;
        message.message_id = 3;
        seeds.push_back({name, std::string{char(endpoint), char(step)} + written(message)});
    };
    ms::SetMessage set(fuzz::sampleScene());
    add("set_in_small_pieces", 3, 6, set);
    add("set_in_large_pieces", 3, 255, set);
    add("set_with_bytes_after", 3, 40, set);
    seeds.back().bytes += "xyz";
    ms::FenceMessage fence;
    fence.type = ms::FenceMessage::FenceType::Begin;
    fence.model_name = "model.vwx";
    add("fence", 0, 2, fence);
    ms::DeleteMessage del;
    del.entities = {ms::Identifier("/root/mesh", 7)};
    del.materials = {ms::Identifier("mat", 5)};
    add("delete", 4, 9, del);
    return seeds;
}
