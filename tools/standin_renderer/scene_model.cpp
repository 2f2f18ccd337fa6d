#include "tools/standin_renderer/scene_model.h"

#include <sstream>

#include "ms/asset.h"
#include "ms/entity.h"
#include "ms/instance_info.h"
#include "ms/transform.h"
#include "mu/streams.h"
#include "tools/standin_renderer/tied_pointer.h"

namespace standin {
namespace {

// Any tag outside the six listed, including an unknown value, is labelled "entity".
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

// The entity total is the sum of the per-type counts, so instance meshes, which summary keeps out
// of entities_by_type, are not in it; kinds follow ascending tag order, e.g. {transform: 1, mesh:
// 2} gives "entities: 3 (transform 1, mesh 2)".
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
    // With no entities the parenthesised list is left out, giving just "entities: 0".
    if (!kinds.empty())
        out << " (" << kinds << ")";
    out << "\nmeshes: " << summary.meshes << ", triangles: " << summary.triangles
        << "\nmaterials: " << summary.materials << " (assets " << summary.assets
        << "), instance infos: " << summary.instance_infos
        << ", instance meshes: " << summary.instance_meshes
        << "\nbytes received: " << summary.bytes_received << "\n";
    return out.str();
}

// The settings are replaced whole; an object whose id or key is already stored replaces the old
// entry, which drops that entry's hold on its earlier body. Assets with id -1 are filed by key
// instead.
void SceneModel::set(const ReceivedSet& set) {
    settings = set.settings;
    // Each StoredObject copies the shared body pointer, so every object of the set keeps the same
    // body alive.
    const auto stored = [&set](const ObjectEntry& entry) {
        return StoredObject{set.body, entry.offset, entry.id, entry.type, entry.triangles};
    };
    for (const ObjectEntry& asset : set.assets) {
        if (asset.id != -1)
            assets_by_id[asset.id] = stored(asset);
        else
            assets_by_name[asset.key] = stored(asset);
    }
    for (const ObjectEntry& entity : set.entities) entities[entity.key] = stored(entity);
    for (const ObjectEntry& mesh : set.instance_meshes) instance_meshes[mesh.key] = stored(mesh);
    for (const ObjectEntry& info : set.instance_infos) instance_infos[info.key] = stored(info);
}

// One identifier may remove several entities when they share its external id. Materials are erased
// by name in every case and also by id when one is given; instances are looked up in
// instance_infos only.
void SceneModel::erase(const ms::DeleteMessage& message) {
    // As ms::Entity::matches: the path, or the external id when both have one.
    for (const ms::Identifier& id : message.entities)
        std::erase_if(entities, [&](const auto& e) {
            return e.first == id.name || (e.second.id != -1 && id.id != -1 && e.second.id == id.id);
        });
    for (const ms::Identifier& id : message.materials) {
        if (id.id != -1)
            assets_by_id.erase(id.id);
        assets_by_name.erase(id.name);
    }
    for (const ms::Identifier& id : message.instances) instance_infos.erase(id.name);
}

// A record that read returns null for is skipped, so the snapshot may hold fewer objects than the
// maps. Instance meshes are read with entityAt, the same reader as entities.
std::shared_ptr<ms::Scene> SceneModel::snapshot() const {
    auto scene = ms::Scene::create();
    scene->settings = settings;
    // Each object keeps the body its arrays view alive.
    const auto add = [](auto& list, const StoredObject& stored, auto&& read) {
        if (auto object = read(*stored.body, stored.offset))
            list.push_back(tiedTo(object, stored.body));
    };
    for (const auto& [id, asset] : assets_by_id) add(scene->assets, asset, assetAt);
    for (const auto& [name, asset] : assets_by_name) add(scene->assets, asset, assetAt);
    for (const auto& [path, entity] : entities) add(scene->entities, entity, entityAt);
    for (const auto& [path, info] : instance_infos)
        add(scene->instance_infos, info, instanceInfoAt);
    for (const auto& [path, mesh] : instance_meshes) add(scene->instance_meshes, mesh, entityAt);
    return scene;
}

// Only entities of type Mesh add to meshes and triangles. A material is counted by adding the bool
// 0 or 1 from isMaterial, over both asset maps.
SceneSummary SceneModel::summary() const {
    SceneSummary result;
    for (const auto& [path, entity] : entities) {
        ++result.entities_by_type[entity.type];
        if (entity.type == int32_t(ms::EntityType::Mesh)) {
            ++result.meshes;
            result.triangles += entity.triangles;
        }
    }
    result.assets = assets_by_id.size() + assets_by_name.size();
    const auto isMaterial = [](const StoredObject& asset) {
        return asset.type == int32_t(ms::AssetType::Material);
    };
    for (const auto& [id, asset] : assets_by_id) result.materials += isMaterial(asset);
    for (const auto& [name, asset] : assets_by_name) result.materials += isMaterial(asset);
    result.instance_infos = instance_infos.size();
    result.instance_meshes = instance_meshes.size();
    result.bytes_received = bytes_received;
    return result;
}

}  // namespace standin
