// What a simulated host's graphics system holds of its document: materials,
// tessellations and the objects that place them. The host plays it to a registered
// listener as the records of platform/graphics_events.h.
#pragma once

#include <array>
#include <string>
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

struct GraphicsScene {
    std::vector<SceneMaterial> materials;
    std::vector<SceneTessellation> tessellations;
    std::vector<SceneObject> objects;
};

}  // namespace simulated_host
