#include "ms/scene_exporter.h"

#include "ms/animation_clip.h"
#include "ms/asset.h"
#include "ms/material.h"
#include "ms/texture.h"
#include "ms/transform.h"

namespace ms {

int32_t IdTable::getId(const std::string& path) {
    auto [it, inserted] = ids_.try_emplace(path, 0);
    if (inserted)
        it->second = ++last_id_;
    return it->second;
}

void IdTable::assignIds(const std::vector<std::shared_ptr<Transform>>& entities) {
    for (const auto& entity : entities) entity->id = getId(entity->path);
}

void IdTable::assignIds(Scene& scene) {
    assignIds(scene.entities);
}

void IdTable::rename(const std::string& old_path, const std::string& new_path) {
    auto it = ids_.find(old_path);
    if (it == ids_.end())
        return;
    const int32_t id = it->second;
    ids_.erase(it);
    ids_[new_path] = id;
}

void IdTable::clear() {
    ids_.clear();
    last_id_ = 0;
}

SceneExporter::~SceneExporter() = default;

void SceneExporter::clear() {
    assets.clear();
    textures.clear();
    materials.clear();
    transforms.clear();
    geometries.clear();
    animations.clear();
    instance_infos.clear();
    deleted_entities.clear();
    deleted_materials.clear();
    deleted_instances.clear();
}

void SceneExporter::add(const std::shared_ptr<Scene>& scene) {
    scene_settings = scene->settings;
    // By class rather than by the tag alone, so that a cast can never go wrong.
    for (const auto& asset : scene->assets) {
        if (auto clip = std::dynamic_pointer_cast<AnimationClip>(asset))
            animations.push_back(std::move(clip));
        else if (auto texture = std::dynamic_pointer_cast<Texture>(asset))
            textures.push_back(std::move(texture));
        else if (auto material = std::dynamic_pointer_cast<Material>(asset))
            materials.push_back(std::move(material));
        else
            assets.push_back(asset);
    }
    for (const auto& entity : scene->entities)
        (entity->isGeometry() ? geometries : transforms).push_back(entity);
    for (const auto& info : scene->property_infos) property_infos.push_back(info);
}

}  // namespace ms
