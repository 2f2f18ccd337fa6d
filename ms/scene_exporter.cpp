/*
 * Gives each entity path a lasting numeric id and sorts one scene's content into the exporter's
 * per-kind lists. IdTable keeps each path's id in a path table and counts up from last_id_, so the
 * same path always maps back to the same number until clear(). SceneExporter::add appends a
 * scene's content to the lists, and clear() empties only the lists that one transfer uses up.
 */
#include "ms/scene_exporter.h"

#include "ms/animation_clip.h"
#include "ms/asset.h"
#include "ms/material.h"
#include "ms/texture.h"
#include "ms/transform.h"

namespace ms {

int32_t IdTable::getId(const std::string& path) {
    // Only a newly made entry takes the next number: paths "/a", "/b", "/a" get 1, 2, then 1
    // again.
    auto [entry, made] = ids_.tryEmplace(path);
    if (made)
        entry->value = ++last_id_;
    return entry->value;
}

void IdTable::assignIds(const std::vector<std::shared_ptr<Transform>>& entities) {
    for (const auto& entity : entities) entity->id = getId(entity->path);
}

void IdTable::assignIds(Scene& scene) {
    assignIds(scene.entities);
}

void IdTable::rename(const std::string& old_path, const std::string& new_path) {
    auto* old_entry = ids_.find(old_path);
    if (!old_entry)
        return;
    const int32_t id = old_entry->value;
    ids_.erase(old_entry);
    // Erasing first lets old_path equal new_path and keep its id. An id already held by new_path
    // is overwritten, and last_id_ does not go back, so that id is never handed out again.
    ids_.tryEmplace(new_path).first->value = id;
}

void IdTable::clear() {
    ids_.clear();
    // Resetting the counter makes the next new path get 1 again.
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
        // An asset that matches none of the three classes goes to assets unchanged.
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
    // Property infos are appended and clear() leaves them, so repeated add calls build up this
    // list.
    for (const auto& info : scene->property_infos) property_infos.push_back(info);
}

}  // namespace ms
