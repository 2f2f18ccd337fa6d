// What a simulated host's graphics system holds of its document: materials,
// tessellations, the objects that place them, and lights. The host plays it to a
// registered listener as the records of platform/graphics_events.h.
#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "platform/graphics_events.h"

namespace simulated_host {

struct SceneMaterial {
    platform::vgs::HostId id;
    platform::vgs::HostId proxy;
    std::string name;                               // UTF-8
    std::array<double, 4> color{0.8, 0.8, 0.8, 1};  // r, g, b, a in 0..1
};

struct SceneTessellation {
    platform::vgs::HostId id;
    std::vector<platform::vgs::SubPart> subParts;
};

struct SceneObject {
    platform::vgs::HostId id;
    platform::vgs::HostId tessellation;
    platform::vgs::HostId proxy;
    platform::vgs::Matrix4 transform{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    std::vector<std::vector<platform::vgs::HostId>> slots;  // per sub-part, material ids
};

// A light; proxy names the graphics-system proxy object that stands for its host object
// (in the host's HostObjects, with a UUID), zero for none. The parameters normally match
// the kind.
struct SceneLight {
    platform::vgs::HostId id;
    int32_t kind = platform::vgs::kPointLight;
    std::variant<platform::vgs::PointLightParameters, platform::vgs::SpotLightParameters,
                 platform::vgs::ProfileLightParameters>
        parameters;
    platform::vgs::HostId proxy;

    const void* parametersData() const {
        return std::visit([](const auto& p) -> const void* { return &p; }, parameters);
    }
};

struct GraphicsScene {
    std::vector<SceneMaterial> materials;
    std::vector<SceneTessellation> tessellations;
    std::vector<SceneObject> objects;
    std::vector<SceneLight> lights;
};

}  // namespace simulated_host
