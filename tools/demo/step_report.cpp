/*
 * Counts what a renderer scene holds for the demo's report, names a tiled document, picks a
 * close-up camera for an edited object's tile and writes large numbers with commas. countScene
 * first gathers every mesh by path, instance meshes before entities, so an entity's mesh replaces
 * an instance mesh of the same path. It then places meshes through the references of non-mesh
 * entities and the transforms of instance infos. Last, it splits the meshes and their triangles
 * into placed and unplaced.
 */
#include "tools/demo/step_report.h"

#include <string_view>
#include <unordered_map>

#include "ms/asset.h"
#include "ms/instance_info.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "tools/demo/ifc_scene.h"
#include "tools/standin_renderer/received_set.h"

namespace demo {

RendererCounts countScene(const ms::Scene& scene) {
    // Meshes by path, as instances find them; one of the entities wins over an instance
    // mesh of the same path.
    struct Held {
        uint64_t triangles = 0;
        bool placed = false;
    };
    std::unordered_map<std::string_view, Held> meshes;
    for (const auto* list : {&scene.instance_meshes, &scene.entities})
        for (const auto& entity : *list)
            if (const auto* mesh = dynamic_cast<const ms::Mesh*>(entity.get()))
                meshes[mesh->path] = {standin::triangleCount(*mesh), false};

    RendererCounts counts;
    const auto place = [&](std::string_view path, size_t times) {
        const auto it = meshes.find(path);
        // A path that no gathered mesh has is ignored and adds neither instances nor triangles.
        if (it == meshes.end())
            return;
        counts.instances += times;
        counts.placedTriangles += times * it->second.triangles;
        // A reference with zero transforms still finds its mesh but leaves it unplaced; once set,
        // placed stays true.
        it->second.placed = it->second.placed || times > 0;
    };
    for (const auto& entity : scene.entities)
        if (!dynamic_cast<const ms::Mesh*>(entity.get()) && !entity->reference.empty())
            place(entity->reference.str(), 1);
    for (const auto& info : scene.instance_infos) place(info->path, info->transforms.size());

    for (const auto& [path, held] : meshes) {
        (held.placed ? counts.placedMeshes : counts.unplacedMeshes) += 1;
        (held.placed ? counts.placedMeshTriangles : counts.unplacedMeshTriangles) += held.triangles;
    }
    for (const auto& asset : scene.assets)
        counts.materials += asset->getType() == ms::AssetType::Material;
    return counts;
}

std::string documentName(const std::filesystem::path& model, int columns, int rows) {
    return model.stem().string() + "-" + std::to_string(columns) + "x" + std::to_string(rows);
}

std::optional<standin::ViewCamera> closeUpView(const simulated_host::GraphicsScene& document,
                                               const platform::vgs::HostId& object, double aspect) {
    const Bounds tile = tileBounds(document, tileOf(object));
    if (tile.empty())
        return std::nullopt;
    return standin::fittingView({tile.min.x, tile.min.y, tile.min.z},
                                {tile.max.x, tile.max.y, tile.max.z}, aspect);
}

std::string withCommas(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three. For 1234567 (7
        // digits), commas go before index 1 (6 left) and index 4 (3 left), giving 1,234,567;
        // values under 1000 get none.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace demo
