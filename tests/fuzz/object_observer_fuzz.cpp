// The object observer on the host's graphics events: the input is a script of events
// whose geometry (vertex, normal, uv and index counts, index values) the host decides.
// Every mesh handed to the connector is read whole, so a read past an array is caught.
#include <memory>

#include "mu/debug.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/fuzz/byte_source.h"
#include "tests/fuzz/fuzz.h"
#include "vectorworks/object_observer.h"
#include "vectorworks/sync_client.h"

namespace {

namespace vgs = platform::vgs;

// Script: per event one opcode byte (mod 10) and its fields; ids are one byte.
//   0 tessellation add id | 1 tessellation remove id
//   2 tessellation modify id, parts (mod 4), per part: vertices, normals (mod 9 each),
//     uv channels (mod 3), triangles (mod 7), then the coordinates and indices as
//     signed bytes
//   3 object add object, tessellation | 4 object remove object
//   5 transform object, 16 signed bytes | 6 slots object, slots (mod 4), per slot
//     count (mod 4) and ids | 7 material add id, length (mod 9), name bytes
//   8 material modify id | 9 change-block end
class Script {
public:
    Script(const uint8_t* data, size_t size) : in_(data, size) {}

    bool byte(uint8_t& value) { return in_(&value, 1); }
    int8_t value() {
        int8_t v = 0;
        in_(&v, 1);
        return v;
    }
    Qz::HostId id() {
        uint8_t v = 0;
        in_(&v, 1);
        return {v, 1};
    }
    uint8_t count(uint8_t modulo) {
        uint8_t v = 0;
        in_(&v, 1);
        return v % modulo;
    }

private:
    fuzz::ByteSource in_;
};

vgs::Point3 point(Script& s) {
    const double x = s.value(), y = s.value(), z = s.value();
    return {x, y, z};
}

void play(Qz::QzObjectObserver& observer, int32_t type, const void* data) {
    platform::host::Operation operation;
    operation.type = type;
    operation.data = data;
    observer.onEvent(operation);
}

void run(Qz::QzObjectObserver& observer, Script& s) {
    uint8_t op = 0;
    while (s.byte(op)) {
        switch (op % 10) {
            case 0:
            case 1: {
                const vgs::TessellationEvent event{s.id()};
                play(observer, op % 10 == 0 ? vgs::kTessellationAdd : vgs::kTessellationRemove,
                     &event);
                break;
            }
            case 2: {
                vgs::TessellationModifyEvent event{s.id(), {}};
                for (uint8_t p = s.count(4); p > 0; --p) {
                    vgs::SubPart& part = event.subParts.emplace_back();
                    const uint8_t vertices = s.count(9), normals = s.count(9),
                                  channels = s.count(3), triangles = s.count(7);
                    for (uint8_t i = 0; i < vertices; ++i) part.positions.push_back(point(s));
                    for (uint8_t i = 0; i < normals; ++i) part.normals.push_back(point(s));
                    for (uint8_t c = 0; c < channels; ++c) {
                        auto& channel = part.uvChannels.emplace_back();
                        for (uint8_t i = 0; i < vertices - c; ++i) {
                            const double u = s.value(), v = s.value();
                            channel.push_back({u, v});
                        }
                    }
                    for (uint8_t t = 0; t < triangles; ++t) {
                        const int32_t a = s.value(), b = s.value(), c = s.value();
                        part.triangles.push_back({a, b, c});
                    }
                }
                play(observer, vgs::kTessellationModify, &event);
                break;
            }
            case 3: {
                const Qz::HostId object = s.id(), tessellation = s.id();
                const vgs::ObjectAddEvent event{object, tessellation, {}};
                play(observer, vgs::kObjectAdd, &event);
                break;
            }
            case 4: {
                const vgs::ObjectRemoveEvent event{s.id()};
                play(observer, vgs::kObjectRemove, &event);
                break;
            }
            case 5: {
                vgs::ObjectTransformEvent event{s.id(), {}};
                for (auto& row : event.matrix)
                    for (double& v : row) v = s.value();
                play(observer, vgs::kObjectModifyTransform, &event);
                break;
            }
            case 6: {
                vgs::ObjectMaterialEvent event{s.id(), {}};
                for (uint8_t n = s.count(4); n > 0; --n) {
                    auto& slot = event.slots.emplace_back();
                    for (uint8_t m = s.count(4); m > 0; --m) slot.push_back(s.id());
                }
                play(observer, vgs::kObjectModifyMaterial, &event);
                break;
            }
            case 7: {
                vgs::MaterialAddEvent event{s.id(), {}, {}};
                for (uint8_t n = s.count(9); n > 0; --n)
                    event.name.push_back(static_cast<char>(s.value()));
                play(observer, vgs::kMaterialAdd, &event);
                break;
            }
            case 8: {
                vgs::MaterialModifyEvent event;
                event.material = s.id();
                play(observer, vgs::kMaterialModify, &event);
                break;
            }
            default:
                play(observer, vgs::kChangeBlockEnd, nullptr);
                break;
        }
    }
}

volatile float sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Trace lines go nowhere: no folder to write into, no debug output.
    static platform::fakes::FakeKnownFolders folders = [] {
        platform::fakes::FakeKnownFolders f;
        f.temporaryFolder = "/nonexistent/object-observer-fuzz";
        return f;
    }();
    static platform::ScopedOverride<platform::KnownFolders> override{folders};
    static const bool quiet = [] {
        mu::SetDebugOutput([](std::string_view) {});
        auto& ops = vectorworks::syncClientOps();
        ops.openModel = [] { return 0; };
        ops.addMesh = [](const std::u16string&, int32_t vertexCount, const float* positions,
                         const float* normals, const float* uvs, int32_t indexCount,
                         const int32_t* indices) {
            float total = 0;
            for (int32_t i = 0; i < 3 * vertexCount; ++i) total += positions[i] + normals[i];
            for (int32_t i = 0; i < 2 * vertexCount; ++i) total += uvs[i];
            for (int32_t i = 0; i < indexCount; ++i) total += static_cast<float>(indices[i]);
            sink = total;
        };
        return true;
    }();
    (void)quiet;

    auto observer = std::make_unique<Qz::QzObjectObserver>();
    for (int32_t type : {2, 5, 6, 7, 8, 9, 10, 11, 12, 14})
        Qz::setEventEnabled(*observer, type, true);
    Script script(data, size);
    run(*observer, script);
    play(*observer, vgs::kChangeBlockEnd, nullptr);
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    const auto bytes = [](std::initializer_list<int> values) {
        std::string out;
        for (int v : values) out.push_back(static_cast<char>(v));
        return out;
    };
    return {
        // A tessellation of one sub-part (5 vertices, 5 normals, 1 uv channel, 2
        // triangles), two objects on it with one material, then a block end.
        {"shared_mesh", bytes({7, 1, 5, 'B', 'r', 'i', 'c', 'k', 0, 5, 2, 5, 1, 5, 5, 1, 2,
                               // positions
                               0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0,
                               // normals, the third against the face
                               0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, -1,
                               // uvs
                               0, 0, 1, 0, 0, 1, 1, 1, 2, 0,
                               // triangles
                               0, 1, 2, 1, 3, 2,
                               // objects 10 and 11, slot material 1, one mirrored
                               3, 10, 5, 3, 11, 5, 6, 10, 1, 1, 1, 6, 11, 1, 1, 1, 5, 11, -1, 0, 0,
                               0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 9, 0, 1, 9})},
        // Indices outside the vertices, fewer normals than positions, then removals.
        {"bad_indices",
         bytes({0, 6, 2, 6, 2, 6, 5, 0, 2, 0, 0, 0, 1, 0, 0, 0,  1,  0,  1, 1, 0, 2,  0, 0, 0, 0,
                1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 40, -3, 2,  1, 3, 3, 0,  0, 0, 1, 0,
                0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 2,  3,  20, 6, 9, 4, 20, 1, 6, 9})},
    };
}
