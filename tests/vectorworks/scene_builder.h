// Small graphics scenes for the simulated host to play in tests.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/transform.h"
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

// Two materials; one triangle tessellation placed twice (objects 3/1 at x 0 and 3/2 at
// x 10), and a quad placed once (3/3 at x 20).
inline simulated_host::GraphicsScene houseScene() {
    simulated_host::GraphicsScene scene;
    scene.materials = twoMaterials();
    scene.tessellations = {{{2, 1}, {triangleSubPart()}}, {{2, 2}, {quadSubPart()}}};
    scene.objects = {placedObject({3, 1}, {2, 1}, {1, 1}, 0),
                     placedObject({3, 2}, {2, 1}, {1, 1}, 10),
                     placedObject({3, 3}, {2, 2}, {1, 2}, 20)};
    return scene;
}
// What a renderer's scene holds, one line each: every mesh with its triangle count
// ("mesh <path> <n>"), every instance with its source and x position ("instance <path> of
// <mesh> x=<x>").
inline std::set<std::string> modelLines(const ms::Scene& scene) {
    std::set<std::string> lines;
    for (const auto& entity : scene.entities) {
        if (auto mesh = std::dynamic_pointer_cast<ms::Mesh>(entity))
            lines.insert("mesh " + mesh->path + " " + std::to_string(mesh->indices.size() / 3));
        else if (auto transform = std::dynamic_pointer_cast<ms::Transform>(entity))
            lines.insert("instance " + transform->path + " of " + transform->reference.str() +
                         " x=" + std::to_string(int(transform->position.x)));
    }
    return lines;
}

// The renderer's mesh entities of houseScene's two placements.
inline const std::string kTriangleMesh = "/2/1/normal/materials/slot_1_1";
inline const std::string kQuadMesh = "/2/2/normal/materials/slot_1_2";

}  // namespace link_test
