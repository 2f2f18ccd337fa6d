// A building model read with libassimp and turned into what a CAD host's graphics system
// holds (simulated_host::GraphicsScene): one material per distinct material of the model,
// one tessellation per mesh (assimp merges repeated geometry into one mesh first), and one
// object per use of a mesh by a node, placed by the node's world matrix.
//
// Lengths come out in millimetres (the host's unit) with z up: the model's metres are
// scaled by `unitScale`, and the root node's axis turn (assimp hands IFC models over y-up)
// is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/simulated_host/graphics_scene.h"

namespace demo {

// The building model of Debian's assimp-testmodels package.
inline constexpr const char* kHouseModel = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";

// What the model held as read, before it became a scene.
struct ModelCounts {
    size_t nodes = 0;
    size_t meshes = 0;
    size_t materials = 0;
    uint64_t meshTriangles = 0;  // each mesh once
};

// Host ids: materials {1, n}, tessellations {2, n}, objects {3, tile << 32 | n}, n from 1.
inline constexpr uint64_t kMaterialIdKind = 1;
inline constexpr uint64_t kTessellationIdKind = 2;
inline constexpr uint64_t kObjectIdKind = 3;

// Reads the model file into `scene` (replacing what it held). False with `error` set when
// assimp cannot read the file or it holds no mesh. Faces that are not triangles (points,
// lines) are left out; a mesh without normals gets flat ones from assimp.
bool loadModel(const std::filesystem::path& path, simulated_host::GraphicsScene& scene,
               std::string& error, ModelCounts* counts = nullptr, double unitScale = 1000.0);

// Axis-aligned bounds of every placed vertex; empty (min > max) for a scene without any.
struct Bounds {
    platform::vgs::Point3 min{1e300, 1e300, 1e300};
    platform::vgs::Point3 max{-1e300, -1e300, -1e300};
    bool empty() const { return min.x > max.x; }
};
Bounds sceneBounds(const simulated_host::GraphicsScene& scene);

// The tile an object of a tiled scene belongs to (0 for a scene that was not tiled), and
// the bounds of that tile's objects; empty when the tile has none.
inline uint64_t tileOf(const platform::vgs::HostId& object) {
    return object.w1 >> 32;
}
Bounds tileBounds(const simulated_host::GraphicsScene& scene, uint64_t tile);

// Triangles of every tessellation once, and as placed (each object counts its
// tessellation's triangles).
uint64_t tessellationTriangles(const simulated_host::GraphicsScene& scene);
uint64_t placedTriangles(const simulated_host::GraphicsScene& scene);

// The scene repeated on a grid of `columns` x `rows` tiles (x then y), `gap` apart between
// the bounds of neighbours. Materials and tessellations are shared; each tile has its own
// copy of every object, moved by the tile's offset, with ids of its tile (tile 0 keeps the
// ids it has). A grid of 1 x 1, or of no tile, is the scene unchanged.
simulated_host::GraphicsScene tileScene(const simulated_host::GraphicsScene& scene, int columns,
                                        int rows, double gap);

}  // namespace demo
