// Small graphics scenes for the simulated host to play in tests.
#pragma once

#include <array>
#include <vector>

#include "tools/simulated_host/graphics_scene.h"

namespace link_test {

// A flat sub-part in the z = 0 plane, every normal +z.
inline platform::vgs::SubPart flatSubPart(std::vector<platform::vgs::Point3> positions,
                                          std::vector<std::array<int32_t, 3>> triangles) {
    platform::vgs::SubPart part;
    part.normals.assign(positions.size(), {0, 0, 1});
    part.positions = std::move(positions);
    part.triangles = std::move(triangles);
    return part;
}

inline platform::vgs::SubPart triangleSubPart() {
    return flatSubPart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
}

inline platform::vgs::SubPart quadSubPart() {
    return flatSubPart({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// An object placing a tessellation with one material, moved along x.
inline simulated_host::SceneObject placedObject(platform::vgs::HostId id,
                                                platform::vgs::HostId tessellation,
                                                platform::vgs::HostId material, double x) {
    simulated_host::SceneObject object;
    object.id = id;
    object.tessellation = tessellation;
    object.slots = {{material}};
    object.transform[3] = {x, 0, 0, 1};
    return object;
}

// The materials "Brick" (1/1) and "Glass" (1/2).
inline std::vector<simulated_host::SceneMaterial> twoMaterials() {
    return {{{1, 1}, {}, "Brick", {0.6, 0.3, 0.2, 1}}, {{1, 2}, {}, "Glass", {0.8, 0.9, 1, 0.3}}};
}

}  // namespace link_test
