// The common base of every scene entity (transform node, camera, light, mesh, points,
// curve): its identity (path and two ids), the virtual operations through which scenes,
// change tracking and the sender handle every kind alike, and the factory that reads any
// entity back from a stream by its type tag.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ms/identifier.h"

namespace ms {

// Wire type tag of each entity kind, first on the wire of every entity. The values are part
// of the wire format and never change; a new kind takes the next free value.
enum class EntityType : int32_t {
    Unknown = 0,  // the bare ms::Entity; never built by the factory
    Transform = 1,
    Camera = 2,
    Light = 3,
    Mesh = 4,
    Points = 5,
    Curve = 6,
};

// Entities are held by std::shared_ptr from their kind's pool (ms/pool.h) and are never
// deleted directly: the pool's releaser clears them and keeps them for reuse. One thread
// at a time works on an entity.
class Entity {
public:
    // Bits of runtime_flags.
    enum RuntimeFlag : uint32_t {
        Frozen = 1u << 0,        // diff, merge, lerp and compatibleWith refuse the entity
        LerpGeometry = 1u << 1,  // scene interpolation interpolates this geometry entity
    };

    int32_t id = -1;             // id in a transfer, given by the sender from the path
    int32_t external_id = -1;    // caller's own id; -1 when absent
    std::string path;            // names joined by '/', normally "/root/child"
    uint32_t runtime_flags = 0;  // never serialised

    Entity() = default;
    Entity(const Entity&) = default;
    Entity& operator=(const Entity&) = default;
    virtual ~Entity() = default;

    virtual EntityType getType() const;
    // True only for mesh, points and curve.
    virtual bool isGeometry() const;
    // Writes the whole entity, beginning with the type tag; data-flag words are written as
    // they stand (see updateDataFlags).
    virtual void serialize(std::ostream& os) const;
    // Reads the entity without its type tag, which the factory has consumed.
    virtual void deserialize(std::istream& is);
    // Copies arrays borrowed from elsewhere (a stream buffer, a cloned source) into storage
    // the entity owns, so it may outlive them.
    virtual void detach();
    // Recomputes the data-flag words from which members hold data.
    virtual void updateDataFlags();
    virtual bool isUnchanged() const;
    virtual bool isTopologyUnchanged() const;
    // Delta operations: strip removes what equals the base, merge rebuilds from the base,
    // diff marks what is unchanged between a and b, lerp interpolates between a and b.
    // Each returns false when it refuses (Frozen set, or mismatched kinds).
    virtual bool strip(const Entity& base);
    virtual bool merge(const Entity& base);
    virtual bool diff(const Entity& a, const Entity& b);
    virtual bool lerp(const Entity& a, const Entity& b, float t);
    virtual void updateBounds();
    // False when Frozen is set, else whether other is of the same kind.
    virtual bool compatibleWith(const Entity& other) const;
    // Back to the created state: ids -1, empty path, Frozen and LerpGeometry cleared
    // (other runtime flags kept).
    virtual void clear();
    // Cheap content hash summed into the scene hash.
    virtual uint64_t hash() const;
    virtual uint64_t transformChecksum() const;
    virtual uint64_t geometryChecksum() const;
    virtual uint64_t vertexCount() const;
    // A pooled copy. Kinds that own arrays make the copy borrow them unless detach is true.
    virtual std::shared_ptr<Entity> clone(bool detach = false) const;

    // The factory: reads the int32 type tag and the rest of the entity. Throws
    // std::runtime_error "Entity::create() failed" for an unknown tag (0 included) or when
    // the tag cannot be read; nothing is created then.
    static std::shared_ptr<Entity> create(std::istream& is);
    // A cleared bare entity from its pool.
    static std::shared_ptr<Entity> createEntity();

    // (path, external_id).
    Identifier getIdentifier() const;
    // The part of path after its last '/'; the whole path when it has none.
    std::string getName() const;
    // The part of path before its last '/'; empty when it has none or it is the first byte.
    std::string getParentPath() const;
    // True for "/name": the last '/' is the first byte.
    bool isRoot() const;
    // Same path, or else both external ids set (not -1) and equal.
    bool matches(const Identifier& identifier) const;

protected:
    bool isFrozen() const { return (runtime_flags & Frozen) != 0; }
    // The entity part as serialize writes it, with the given transfer id.
    void serializeEntityPart(std::ostream& os, int32_t transfer_id) const;
};

// Reads an object list of entities (u32 count, then each entity with its tag) into v, each
// element made by the factory. The count is checked against the bytes that remain before v
// grows; a malformed list fails the stream and leaves v empty. An unknown tag throws as
// Entity::create does. Lists are written with writeObjectList (ms/wire.h).
std::istream& readEntityList(std::istream& is, std::vector<std::shared_ptr<Entity>>& v);

}  // namespace ms
