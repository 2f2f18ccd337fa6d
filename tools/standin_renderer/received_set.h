// A set message as the stand-in scene server keeps it. A decoded object takes far more
// memory than its record on the wire (an ms::Mesh is over a kilobyte however little it
// carries), so the server keeps the body the objects came in and, for each object, where
// its record starts and the little that the model and the transfer checks need; a scene
// asked for is read again from the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ms/mesh.h"
#include "ms/scene.h"

namespace mu {
class MemoryStream;
}

namespace standin {

// One object of a set message's scene.
struct ObjectEntry {
    std::string key;         // an entity's or instance info's path; an asset's name
    uint64_t offset = 0;     // where its record starts in the body
    int32_t id = -1;         // an entity's external id; an asset's id
    int32_t type = 0;        // the ms::EntityType or ms::AssetType
    uint64_t triangles = 0;  // of a mesh: n - 2 for each face of n >= 3 corners
    bool geometry = false;   // a mesh, points or curve
};

struct ReceivedSet {
    int32_t session_id = -1;
    int32_t message_id = 0;
    ms::SceneSettings settings;
    // The scene's lists in wire order; constraints and property infos are read and
    // checked but not kept.
    std::vector<ObjectEntry> assets, entities, instance_infos, instance_meshes;
    size_t constraints = 0;
    size_t property_infos = 0;
    std::shared_ptr<mu::MemoryStream> body;  // holds the records the entries point at
};

// The triangles a mesh holds: n - 2 for each face of n >= 3 corners, or a third of its
// indices when it has no face list.
uint64_t triangleCount(const ms::Mesh& mesh);

// Reads the set message that `body` holds from its read position, with the checks and
// errors of ms::SetMessage::deserialize: every object is read whole by the ms factories
// and counted into the scene hash, then let go once its entry is made, so that memory
// beyond the body grows by one entry per object read. Works on a body that is filled as
// it is read. Throws what SetMessage::deserialize throws; null when the stream failed
// without an exception.
std::shared_ptr<ReceivedSet> readSet(const std::shared_ptr<mu::MemoryStream>& body);

// The object whose record starts at `offset` of `body`, read again as readSet read it (its
// arrays view the body); null should it not read. Moves the body's read position.
std::shared_ptr<ms::Transform> entityAt(mu::MemoryStream& body, uint64_t offset);
std::shared_ptr<ms::Asset> assetAt(mu::MemoryStream& body, uint64_t offset);
std::shared_ptr<ms::InstanceInfo> instanceInfoAt(mu::MemoryStream& body, uint64_t offset);

}  // namespace standin
