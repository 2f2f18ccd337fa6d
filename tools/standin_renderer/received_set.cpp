/*
 * Decodes a set message one object at a time, following the section order and checks of the ms
 * scene reader, and keeps only a small entry per object with the offset of its record in the body.
 * readSet adds up every kept object's hash and compares the sum with the stored one, turning
 * damage into the same mismatch error. Later, entityAt, assetAt and instanceInfoAt seek back to a
 * recorded offset and rebuild one object from the retained body. The body must therefore outlive
 * the entries, which is why the set holds it.
 */
#include "tools/standin_renderer/received_set.h"

#include <algorithm>
#include <stdexcept>

#include "ms/asset.h"
#include "ms/constraints.h"
#include "ms/entity.h"
#include "ms/instance_info.h"
#include "ms/mesh.h"
#include "ms/message.h"
#include "ms/property_info.h"
#include "ms/transform.h"
#include "ms/wire.h"
#include "mu/streams.h"

namespace standin {
namespace {

// What ms::Scene::deserialize throws for damaged input, and the fewest bytes it takes a
// record of each section to have before it believes a count (the same figures, so that a
// body is refused exactly when the scene reader refuses it).
constexpr const char* kHashMismatch = "[RezaDive] scene hash doesn't match";
constexpr size_t kMinAssetBytes = 12;
constexpr size_t kMinEntityBytes = 20;
constexpr size_t kMinConstraintBytes = 12;
constexpr size_t kMinInstanceInfoBytes = 12;

[[noreturn]] void throwHashMismatch() {
    throw std::runtime_error(kHashMismatch);
}

std::shared_ptr<ms::Transform> createEntity(std::istream& is) {
    // Entity::create returns a base pointer, and anything that is not a Transform is turned into a
    // thrown error.
    auto entity = std::dynamic_pointer_cast<ms::Transform>(ms::Entity::create(is));
    if (!entity)
        throw std::runtime_error("Entity::create() failed");
    return entity;
}

ObjectEntry entryOf(const ms::Transform& entity) {
    ObjectEntry entry;
    entry.key = entity.path;
    entry.id = entity.external_id;
    entry.type = int32_t(entity.getType());
    entry.geometry = entity.isGeometry();
    // Only meshes get a triangle count; points and curves keep 0 while still marked as geometry.
    if (const auto* mesh = dynamic_cast<const ms::Mesh*>(&entity))
        entry.triangles = triangleCount(*mesh);
    return entry;
}

ObjectEntry entryOf(const ms::Asset& asset) {
    ObjectEntry entry;
    entry.key = asset.name;
    entry.id = asset.id;
    entry.type = int32_t(asset.getType());
    return entry;
}

ObjectEntry entryOf(const ms::InstanceInfo& info) {
    ObjectEntry entry;
    // Instance infos carry only their path; their id and type keep the defaults -1 and 0.
    entry.key = info.path;
    return entry;
}

// Reads one section as ms::Scene::deserialize does (a count checked against what remains,
// then each record whole; damage throws the mismatch error, an unknown tag its own error)
// and hands each object read to `keep` with the offset of its record. Room for the
// entries (`entries`, when they are kept) is made at once for as many records as the
// bytes in hand can hold.
template <class Create, class Keep>
void readSection(mu::MemoryStream& is, size_t min_bytes, Create&& create, Keep&& keep,
                 std::vector<ObjectEntry>* entries = nullptr) {
    try {
        uint32_t n = 0;
        // The count is trusted only if enough bytes remain for n minimal records; n is widened to
        // 64 bits so a huge count times the minimum cannot wrap.
        if (ms::readValue(is, n) && ms::checkRemaining(is, uint64_t(n) * min_bytes)) {
            if (entries)
                entries->reserve(std::min<uint64_t>(n, is.present() / min_bytes));
            for (uint32_t i = 0; i < n && is; ++i) {
                // The offset is taken before create so that it points at the record's first byte,
                // where readAt later seeks.
                const auto offset = uint64_t(is.tellg());
                const auto object = create(is);
                // A record that leaves the stream failed is not kept, and the loop condition then
                // ends the section.
                if (is)
                    keep(*object, offset);
            }
        }
    } catch (...) {
        // Any exception thrown while the stream is failed is reported as the mismatch; one thrown
        // on a good stream, such as an unknown tag, keeps its own message.
        if (!is)
            throwHashMismatch();
        throw;
    }
    // A stream that failed during the section, including a count that could not be read, also
    // becomes the mismatch.
    if (!is)
        throwHashMismatch();
}

template <class T, class Create>
std::shared_ptr<T> readAt(mu::MemoryStream& body, uint64_t offset, Create&& create) {
    // clear() drops the fail flags left by earlier reads, which would otherwise make the seek
    // fail.
    body.clear();
    body.seekg(std::streamoff(offset), std::ios_base::beg);
    if (!body)
        return nullptr;
    try {
        auto object = create(body);
        // An object is returned only if the stream is still good after reading it; anything
        // derived from std::exception becomes null.
        if (body)
            return object;
    } catch (const std::exception&) {
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<ReceivedSet> readSet(const std::shared_ptr<mu::MemoryStream>& body) {
    mu::MemoryStream& is = *body;
    auto set = std::make_shared<ReceivedSet>();
    ms::Message header;
    // The session and message ids come from the message header, which precedes the scene's stored
    // hash and flags.
    header.deserialize(is);
    set->session_id = header.session_id;
    set->message_id = header.message_id;

    uint64_t stored_hash = 0, hash = 0;
    uint32_t flags = 0;
    if (!ms::readValue(is, stored_hash) || !ms::readValue(is, flags))
        throwHashMismatch();
    if ((flags & ms::Scene::HasSettings) && !ms::readValue(is, set->settings))
        throwHashMismatch();
    // keepIn builds a callback for one list that adds the object's hash to the running sum and
    // stores its entry with the record offset; the 64-bit sum wraps.
    const auto keepIn = [&hash](std::vector<ObjectEntry>& list) {
        return [&hash, &list](const auto& object, uint64_t offset) {
            hash += object.hash();
            list.push_back(entryOf(object));
            list.back().offset = offset;
        };
    };
    // Constraints and property infos still go through create and the stream checks, but only their
    // number is kept and their hashes are not added.
    const auto count = [](size_t& n) { return [&n](const auto&, uint64_t) { ++n; }; };
    // The sections lie one after another in the body, so they must be read in this order for each
    // to start where the last one ended.
    if (flags & ms::Scene::HasAssets)
        readSection(
            is, kMinAssetBytes, [](std::istream& s) { return ms::Asset::create(s); },
            keepIn(set->assets), &set->assets);
    if (flags & ms::Scene::HasEntities)
        readSection(is, kMinEntityBytes, createEntity, keepIn(set->entities), &set->entities);
    if (flags & ms::Scene::HasConstraints)
        readSection(
            is, kMinConstraintBytes, [](std::istream& s) { return ms::Constraint::create(s); },
            count(set->constraints));
    if (flags & ms::Scene::HasInstanceInfos)
        readSection(
            is, kMinInstanceInfoBytes, [](std::istream& s) { return ms::InstanceInfo::create(s); },
            keepIn(set->instance_infos), &set->instance_infos);
    if (flags & ms::Scene::HasInstanceMeshes)
        readSection(is, kMinEntityBytes, createEntity, keepIn(set->instance_meshes),
                    &set->instance_meshes);
    if (flags & ms::Scene::HasPropertyInfos)
        readSection(
            is, ms::PropertyInfo::kMinWireBytes,
            [](std::istream& s) { return ms::PropertyInfo::create(s); },
            count(set->property_infos));
    // The hash is compared only after every section has been read, so objects that each read fine
    // can still make the whole set fail.
    if (hash != stored_hash)
        throwHashMismatch();
    if (!is)
        return nullptr;
    // The body is kept so that the offsets in the entries can be read again later.
    set->body = body;
    return set;
}

std::shared_ptr<ms::Transform> entityAt(mu::MemoryStream& body, uint64_t offset) {
    return readAt<ms::Transform>(body, offset, createEntity);
}

std::shared_ptr<ms::Asset> assetAt(mu::MemoryStream& body, uint64_t offset) {
    return readAt<ms::Asset>(body, offset, [](std::istream& s) { return ms::Asset::create(s); });
}

std::shared_ptr<ms::InstanceInfo> instanceInfoAt(mu::MemoryStream& body, uint64_t offset) {
    return readAt<ms::InstanceInfo>(body, offset,
                                    [](std::istream& s) { return ms::InstanceInfo::create(s); });
}

uint64_t triangleCount(const ms::Mesh& mesh) {
    if (mesh.face_vertex_counts.empty())
        return mesh.indices.size() / 3;
    uint64_t triangles = 0;
    for (int32_t corners : mesh.face_vertex_counts)
        if (corners >= 3)
            triangles += uint64_t(corners - 2);
    return triangles;
}

}  // namespace standin
