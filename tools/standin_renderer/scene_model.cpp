#include "tools/standin_renderer/scene_model.h"

#include <sstream>

#include "ms/mesh.h"
#include "tools/standin_renderer/tied_pointer.h"

namespace standin {
namespace {

// Triangles that a mesh's faces make: n - 2 for each polygon of n >= 3
// corners; a mesh without face counts is a triangle list.
uint64_t triangleCount(const ms::Mesh& mesh) {
    if (mesh.face_vertex_counts.empty())
        return mesh.indices.size() / 3;
    uint64_t triangles = 0;
    for (int32_t corners : mesh.face_vertex_counts)
        if (corners >= 3)
            triangles += uint64_t(corners - 2);
    return triangles;
}

const char* entityTypeName(int32_t type) {
    switch (static_cast<ms::EntityType>(type)) {
        case ms::EntityType::Transform:
            return "transform";
        case ms::EntityType::Camera:
            return "camera";
        case ms::EntityType::Light:
            return "light";
        case ms::EntityType::Mesh:
            return "mesh";
        case ms::EntityType::Points:
            return "points";
        case ms::EntityType::Curve:
            return "curve";
        default:
            return "entity";
    }
}

}  // namespace

std::string formatSummary(const SceneSummary& summary) {
    size_t entities = 0;
    std::string kinds;
    for (const auto& [type, count] : summary.entities_by_type) {
        entities += count;
        kinds += (kinds.empty() ? "" : ", ") + std::string(entityTypeName(type)) + " " +
                 std::to_string(count);
    }
    std::ostringstream out;
    out << "entities: " << entities;
    if (!kinds.empty())
        out << " (" << kinds << ")";
    out << "\nmeshes: " << summary.meshes << ", triangles: " << summary.triangles
        << "\nmaterials: " << summary.materials << " (assets " << summary.assets
        << "), instance infos: " << summary.instance_infos
        << ", instance meshes: " << summary.instance_meshes
        << "\nbytes received: " << summary.bytes_received << "\n";
    return out.str();
}

void SceneModel::set(const ms::Scene& scene, const std::shared_ptr<void>& owner) {
    settings = scene.settings;
    for (const auto& asset : scene.assets) {
        if (asset->id != -1)
            assets_by_id[asset->id] = tiedTo(asset, owner);
        else
            assets_by_name[asset->name] = tiedTo(asset, owner);
    }
    for (const auto& entity : scene.entities) entities[entity->path] = tiedTo(entity, owner);
    for (const auto& mesh : scene.instance_meshes)
        instance_meshes[mesh->path] = tiedTo(mesh, owner);
    for (const auto& info : scene.instance_infos) instance_infos[info->path] = tiedTo(info, owner);
}

void SceneModel::erase(const ms::DeleteMessage& message) {
    for (const ms::Identifier& id : message.entities)
        std::erase_if(entities, [&](const auto& e) { return e.second->matches(id); });
    for (const ms::Identifier& id : message.materials) {
        if (id.id != -1)
            assets_by_id.erase(id.id);
        assets_by_name.erase(id.name);
    }
    for (const ms::Identifier& id : message.instances) instance_infos.erase(id.name);
}

std::shared_ptr<ms::Scene> SceneModel::snapshot() const {
    auto scene = ms::Scene::create();
    scene->settings = settings;
    for (const auto& [id, asset] : assets_by_id) scene->assets.push_back(asset);
    for (const auto& [name, asset] : assets_by_name) scene->assets.push_back(asset);
    for (const auto& [path, entity] : entities) scene->entities.push_back(entity);
    for (const auto& [path, info] : instance_infos) scene->instance_infos.push_back(info);
    for (const auto& [path, mesh] : instance_meshes) scene->instance_meshes.push_back(mesh);
    return scene;
}

SceneSummary SceneModel::summary() const {
    SceneSummary result;
    for (const auto& [path, entity] : entities) {
        ++result.entities_by_type[static_cast<int32_t>(entity->getType())];
        if (const auto* mesh = dynamic_cast<const ms::Mesh*>(entity.get())) {
            ++result.meshes;
            result.triangles += triangleCount(*mesh);
        }
    }
    result.assets = assets_by_id.size() + assets_by_name.size();
    const auto isMaterial = [](const std::shared_ptr<ms::Asset>& asset) {
        return asset->getType() == ms::AssetType::Material;
    };
    for (const auto& [id, asset] : assets_by_id) result.materials += isMaterial(asset);
    for (const auto& [name, asset] : assets_by_name) result.materials += isMaterial(asset);
    result.instance_infos = instance_infos.size();
    result.instance_meshes = instance_meshes.size();
    result.bytes_received = bytes_received;
    return result;
}

}  // namespace standin
