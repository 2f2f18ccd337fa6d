// What the demo reports after each step: the counts of what the renderer holds, and the
// folder of a document's pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/simulated_host/graphics_scene.h"
#include "tools/standin_renderer/screenshot.h"

namespace ms {
class Scene;
}

namespace demo {

// The renderer's scene counted as the demo's table shows it. An instance is an entity
// that places a mesh the renderer holds by the mesh's path (its reference), or one
// matrix of an instance info; a mesh counts its triangles as n - 2 for each face of
// n >= 3 corners.
struct RendererCounts {
    size_t instances = 0;
    size_t placedMeshes = 0;             // meshes placed by at least one instance
    size_t unplacedMeshes = 0;           // meshes placed by none
    uint64_t placedTriangles = 0;        // each instance counts its mesh's triangles
    uint64_t placedMeshTriangles = 0;    // of the placed meshes, each once
    uint64_t unplacedMeshTriangles = 0;  // of the meshes placed by none, each once
    size_t materials = 0;                // material assets
};

RendererCounts countScene(const ms::Scene& scene);

// The name of a document made of the model tiled `columns` x `rows`, which names the
// folder of its pictures: the model file's name without its extension, then
// "-<columns>x<rows>" ("AC14-FZK-Haus-1x1", "AC14-FZK-Haus-10x10").
std::string documentName(const std::filesystem::path& model, int columns, int rows);

// The close-up after an edit of `object` in a tiled document: the view from the front left
// and above (as the overview's) in which the objects of the object's tile, as `document`
// holds them now, fill the picture; none when that tile has no object. `aspect` is the
// picture's width over its height.
std::optional<standin::ViewCamera> closeUpView(const simulated_host::GraphicsScene& document,
                                               const platform::vgs::HostId& object, double aspect);

// `value` with a comma between each group of three digits ("3,590,600").
std::string withCommas(uint64_t value);

}  // namespace demo
