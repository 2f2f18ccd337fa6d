// The scene transfer messages: set uploads a scene, delete names objects that no
// longer exist, get asks the server for a scene (whose reply is a bare scene, not a
// message). They share the header of every message.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "ms/identifier.h"
#include "ms/mesh.h"
#include "ms/message.h"
#include "ms/scene.h"

namespace ms {

// Endpoint "set". Wire after the header: the scene as Scene::serialize writes it.
class SetMessage : public Message {
public:
    // The content to upload; never null. The message shares ownership.
    std::shared_ptr<Scene> scene;

    // A fresh scene from the scene pool.
    SetMessage();
    explicit SetMessage(std::shared_ptr<Scene> scene);

    // Writing recomputes the scene's data_flags (the scene's own serialize).
    std::ostream& serialize(std::ostream& os) const override;
    // Replaces `scene` with a new pooled scene read from the stream. The exceptions of
    // Scene::deserialize propagate, and `scene` is then unchanged.
    std::istream& deserialize(std::istream& is) override;
};

// Endpoint "delete". Wire after the header: the three identifier lists in the order
// entities, materials, instances.
class DeleteMessage : public Message {
public:
    std::vector<Identifier> entities;   // each by path and external id
    std::vector<Identifier> materials;  // each by name and id
    std::vector<Identifier> instances;  // each by path

    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

// Endpoint "get"; answered with a bare scene. Wire after the header: flags, the scene
// settings (int32, float) and the refine options as RefineOptions writes them.
class GetMessage : public Message {
public:
    uint32_t flags = 0xFFFFFFFFu;  // bits defined by the server
    SceneSettings scene_settings;
    RefineOptions refine_settings;

    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

}  // namespace ms
