// The stand-in scene server's model of the scene: what set and delete messages
// built, kept by path or id, and a summary of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ms/scene.h"
#include "ms/scene_message.h"
#include "tools/standin_renderer/received_set.h"

namespace mu {
class MemoryStream;
}

namespace standin {

// What the scene model holds.
struct SceneSummary {
    std::map<int32_t, size_t>
        entities_by_type;  // by ms::EntityType tag; instance meshes not counted
    size_t meshes = 0;
    uint64_t triangles = 0;  // of every mesh entity; polygons count n - 2 each
    size_t assets = 0;
    size_t materials = 0;
    size_t instance_infos = 0;
    size_t instance_meshes = 0;
    uint64_t bytes_received = 0;  // bodies of every request since start or clearScene
};

// A few lines of text, e.g.
//   entities: 3 (transform 1, mesh 2)
//   meshes: 2, triangles: 1000
//   materials: 1 (assets 1), instance infos: 0, instance meshes: 0
//   bytes received: 123456
std::string formatSummary(const SceneSummary& summary);

// A stored object: the body its record lies in, where the record starts, and what the
// summary and deletions need of it.
struct StoredObject {
    std::shared_ptr<mu::MemoryStream> body;
    uint64_t offset = 0;
    int32_t id = -1;  // an entity's external id
    int32_t type = 0;
    uint64_t triangles = 0;
};

// The scene as received: entities and instance meshes by path, assets by id (by
// name when they have none), instance infos by path. Each object is kept as its
// record in the body it came in, so the model holds little more than the bytes it
// received; a snapshot reads the objects again. Not thread-safe; the server guards it.
struct SceneModel {
    ms::SceneSettings settings;
    std::map<std::string, StoredObject> entities;
    std::map<std::string, StoredObject> instance_meshes;
    std::map<int32_t, StoredObject> assets_by_id;
    std::map<std::string, StoredObject> assets_by_name;  // assets without an id
    std::map<std::string, StoredObject> instance_infos;
    uint64_t bytes_received = 0;

    // Takes over the settings and every object of `set`, replacing objects of
    // the same path or id; the objects keep the set's body alive.
    void set(const ReceivedSet& set);
    // Entities by path or external id, assets by id (by name when they have
    // none), instance infos by path: the matching rules of the ms objects.
    void erase(const ms::DeleteMessage& message);
    // The model as one scene: the settings, assets by id then by name,
    // entities, instance infos and instance meshes in path order. The objects are
    // read again from their records (their arrays view the bodies, which they keep
    // alive).
    std::shared_ptr<ms::Scene> snapshot() const;
    SceneSummary summary() const;
};

}  // namespace standin
