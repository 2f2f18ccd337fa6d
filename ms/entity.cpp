/*
 * Base behaviour shared by every entity kind: the identity fields go on the wire after the type
 * tag, and the delta operations only check Frozen and matching kinds. The path helpers split on
 * the last '/'. Kinds with their own data override these members and can reuse
 * serializeEntityPart.
 */
#include "ms/entity.h"

#include "ms/pool.h"
#include "ms/wire.h"

namespace ms {

namespace {

// Every entity takes at least its tag, two ids and the path length on the wire.
constexpr size_t kMinEntityBytes = 16;

}  // namespace

EntityType Entity::getType() const {
    return EntityType::Unknown;
}
bool Entity::isGeometry() const {
    return false;
}

// The entity's own id serves as the transfer id; derived kinds may pass another through
// serializeEntityPart.
void Entity::serialize(std::ostream& os) const {
    serializeEntityPart(os, id);
}

void Entity::serializeEntityPart(std::ostream& os, int32_t transfer_id) const {
    writeValue(os, static_cast<int32_t>(getType()));
    writeValue(os, transfer_id);
    writeValue(os, external_id);
    writeString(os, path);
}

// Reads in the order serializeEntityPart writes after the tag: id, external_id, path.
void Entity::deserialize(std::istream& is) {
    readValue(is, id);
    readValue(is, external_id);
    readString(is, path);
}

void Entity::detach() {}
void Entity::updateDataFlags() {}
bool Entity::isUnchanged() const {
    return false;
}
bool Entity::isTopologyUnchanged() const {
    return false;
}

// Unlike merge, strip does not check Frozen; an equal path is emptied so that merge can restore it
// from the same base.
bool Entity::strip(const Entity& base) {
    if (base.getType() != getType())
        return false;
    if (path == base.path)
        path.clear();
    return true;
}

bool Entity::merge(const Entity& base) {
    if (isFrozen() || base.getType() != getType())
        return false;
    // Only an empty path is filled from the base, and a merge with itself copies nothing.
    if (path.empty() && &base != this)
        path = base.path;
    return true;
}

bool Entity::diff(const Entity& a, const Entity& b) {
    return !isFrozen() && a.getType() == b.getType();
}

bool Entity::lerp(const Entity& a, const Entity& b, float) {
    return !isFrozen() && a.getType() == b.getType();
}

void Entity::updateBounds() {}

bool Entity::compatibleWith(const Entity& other) const {
    return !isFrozen() && other.getType() == getType();
}

void Entity::clear() {
    id = -1;
    external_id = -1;
    path.clear();
    runtime_flags &= ~uint32_t(Frozen | LerpGeometry);
}

uint64_t Entity::hash() const {
    return 0;
}
uint64_t Entity::transformChecksum() const {
    return 0;
}
uint64_t Entity::geometryChecksum() const {
    return 0;
}
uint64_t Entity::vertexCount() const {
    return 0;
}

// Copies only the base members into a pooled bare entity; the detach argument has no effect here.
std::shared_ptr<Entity> Entity::clone(bool) const {
    std::shared_ptr<Entity> copy = createEntity();
    *copy = *this;
    return copy;
}

std::istream& readEntityList(std::istream& is, std::vector<std::shared_ptr<Entity>>& v) {
    // kMinEntityBytes is the least a listed entity can take, which bounds the count against the
    // remaining bytes.
    readCountedList(is, v, kMinEntityBytes,
                    [](std::istream& s, std::shared_ptr<Entity>& e) { e = Entity::create(s); });
    return is;
}

std::shared_ptr<Entity> Entity::createEntity() {
    return createPooled<Entity>();
}

Identifier Entity::getIdentifier() const {
    return Identifier(path, external_id);
}

std::string Entity::getName() const {
    // For "/root/child" the name is "child"; for "root" it is "root".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Entity::getParentPath() const {
    const size_t slash = path.find_last_of('/');
    // For "/root/child" this gives "/root"; for "/root" the slash is at index 0, so the result is
    // empty.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool Entity::isRoot() const {
    // For "root" this gives npos, not 0, so it is false; "/a/b" is false too.
    return path.find_last_of('/') == 0;
}

bool Entity::matches(const Identifier& identifier) const {
    if (path == identifier.name)
        return true;
    return external_id != -1 && identifier.id != -1 && external_id == identifier.id;
}

}  // namespace ms
