// What one transfer to the scene server carries, collected in separate lists,
// and the table that gives every entity path a lasting id. The sending itself
// is ms::AsyncSceneSender's (ms/async_scene_sender.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ms/identifier.h"
#include "ms/path_table.h"
#include "ms/scene.h"

namespace ms {

class AnimationClip;
class Material;
class Texture;

// Per-path entity ids: 1, 2, 3 ... in the order paths are first seen. A path
// keeps its id for the table's life; no id is reused.
class IdTable {
public:
    // The path's id; a path seen for the first time gets the next number.
    int32_t getId(const std::string& path);
    // Sets each entity's id to getId of its path, in list order.
    void assignIds(const std::vector<std::shared_ptr<Transform>>& entities);
    void assignIds(Scene& scene);
    // Moves old_path's id to new_path (replacing any id there); nothing when
    // old_path has none.
    void rename(const std::string& old_path, const std::string& new_path);
    // Forgets every path; numbering starts again at 1.
    void clear();

private:
    int32_t last_id_ = 0;
    PathTable<int32_t> ids_;  // every path with its id, for the table's life
};

// The lists and callbacks are public: the owner fills them, normally from
// inside on_prepare. See ms::AsyncSceneSender for when each list travels.
class SceneExporter {
public:
    using Callback = std::function<void()>;

    SceneSettings scene_settings;                        // copied into every scene sent
    std::vector<std::shared_ptr<Asset>> assets;          // sent together in one set message
    std::vector<std::shared_ptr<Texture>> textures;      // one set message each
    std::vector<std::shared_ptr<Material>> materials;    // sent with the transforms
    std::vector<std::shared_ptr<Transform>> transforms;  // entities without geometry
    std::vector<std::shared_ptr<Transform>> geometries;  // meshes, points, curves
    std::vector<std::shared_ptr<AnimationClip>> animations;
    std::vector<std::shared_ptr<InstanceInfo>> instance_infos;
    std::vector<std::shared_ptr<PropertyInfo>> property_infos;  // kept across transfers
    std::vector<std::shared_ptr<Transform>> instance_meshes;    // one set message each; kept
    std::vector<Identifier> deleted_entities;
    std::vector<Identifier> deleted_materials;
    std::vector<Identifier> deleted_instances;

    Callback on_prepare;   // fills the lists; first thing a transfer does
    Callback on_begin;     // the transfer has content and is about to be sent
    Callback on_success;   // the server accepted the whole transfer
    Callback on_error;     // a message was refused or the transfer failed
    Callback on_complete;  // after on_success or on_error, every time

    IdTable id_table;

    virtual ~SceneExporter();

    // Empties the lists that one transfer consumes: assets, textures, materials,
    // transforms, geometries, animations, instance infos and the three delete
    // lists. Property infos, instance meshes, callbacks, settings and id_table
    // keep their content.
    virtual void clear();
    virtual bool isSending() = 0;
    virtual void wait() = 0;
    virtual void start() = 0;

    // Takes a scene apart into the lists: the settings become the scene's;
    // assets go by kind to animations, textures, materials or else assets;
    // entities to geometries or transforms; property infos to property_infos.
    // Constraints, instance infos and instance meshes are not taken.
    void add(const std::shared_ptr<Scene>& scene);
};

}  // namespace ms
