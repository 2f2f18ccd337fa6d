// The factory that reads an entity of any kind: the one place that knows every kind.
#include <stdexcept>

#include "ms/camera.h"
#include "ms/curve.h"
#include "ms/entity.h"
#include "ms/light.h"
#include "ms/mesh.h"
#include "ms/points.h"
#include "ms/transform.h"
#include "ms/wire.h"

namespace ms {

namespace {

// A cleared entity of the kind with this wire tag, or null when the factory knows no such
// kind. A new kind adds one case here.
std::shared_ptr<Entity> createOfType(int32_t tag) {
    switch (static_cast<EntityType>(tag)) {
        case EntityType::Transform:
            return Transform::create();
        case EntityType::Camera:
            return Camera::create();
        case EntityType::Light:
            return Light::create();
        case EntityType::Mesh:
            return Mesh::create();
        case EntityType::Points:
            return Points::create();
        case EntityType::Curve:
            return Curve::create();
        default:
            return nullptr;
    }
}

}  // namespace

std::shared_ptr<Entity> Entity::create(std::istream& is) {
    // A tag that cannot be read counts as unknown, never as whatever the variable held.
    int32_t tag = 0;
    readValue(is, tag);
    std::shared_ptr<Entity> entity = createOfType(tag);
    if (!entity)
        throw std::runtime_error("Entity::create() failed");
    entity->deserialize(is);
    return entity;
}

}  // namespace ms
