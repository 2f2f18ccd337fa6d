#include "ms/scene.h"

#include <stdexcept>

#include "ms/asset.h"
#include "ms/constraints.h"
#include "ms/entity.h"
#include "ms/instance_info.h"
#include "ms/pool.h"
#include "ms/property_info.h"
#include "ms/transform.h"
#include "ms/wire.h"

namespace ms {
namespace {

constexpr const char* kHashMismatch = "[RezaDive] scene hash doesn't match";

// The fewest bytes each record of a section takes on the wire; a count from the wire
// is checked against them before a list grows.
constexpr size_t kMinAssetBytes = 12;         // tag, name, id
constexpr size_t kMinEntityBytes = 20;        // tag, id, external id, path, flag word
constexpr size_t kMinConstraintBytes = 12;    // tag, path, source count
constexpr size_t kMinInstanceInfoBytes = 12;  // two paths, matrix count

[[noreturn]] void throwHashMismatch() {
    throw std::runtime_error(kHashMismatch);
}

// Replaces `list` with the objects that `make` reads from the stream, their count read
// first. Damaged input (the stream fails: truncated, or a count beyond what remains)
// throws the mismatch error, also when it made a factory throw, since a tag cut short
// is damage rather than an unknown kind; other exceptions from `make` propagate. Either
// way the list is left with no empty slot: at most the objects read whole before.
template <class T, class Make>
void readSection(std::istream& is, std::vector<std::shared_ptr<T>>& list, size_t minBytes,
                 Make&& make) {
    list.clear();
    size_t done = 0;
    try {
        readCountedList(is, list, minBytes, [&](std::istream& s, std::shared_ptr<T>& slot) {
            slot = make(s);
            ++done;
        });
    } catch (...) {
        list.resize(done);
        if (!is)
            throwHashMismatch();
        throw;
    }
    if (!is)
        throwHashMismatch();
}

// An entity from the factory, held as the transform that every kind derives from.
std::shared_ptr<Transform> readEntity(std::istream& is) {
    std::shared_ptr<Transform> entity = std::dynamic_pointer_cast<Transform>(Entity::create(is));
    if (!entity)
        throw std::runtime_error("Entity::create() failed");
    return entity;
}

template <class T>
uint64_t sumOfHashes(const std::vector<std::shared_ptr<T>>& list) {
    uint64_t sum = 0;
    for (const auto& e : list) sum += e->hash();
    return sum;
}

template <class T>
void appendAll(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Lists longer than this give their storage back when their scene goes back to its
// pool: the scene of one large transfer would otherwise keep it for the life of the process.
constexpr size_t kKeptListEntries = 256;

template <class T>
void dropLargeList(std::vector<T>& list) {
    if (list.capacity() > kKeptListEntries)
        std::vector<T>().swap(list);
}

}  // namespace

template <>
struct PoolReset<Scene> {
    static void apply(Scene& scene) {
        scene.clear();
        dropLargeList(scene.assets);
        dropLargeList(scene.entities);
        dropLargeList(scene.constraints);
        dropLargeList(scene.instance_infos);
        dropLargeList(scene.instance_meshes);
        dropLargeList(scene.property_infos);
    }
};

std::shared_ptr<Scene> Scene::create() {
    return createPooled<Scene>();
}

std::shared_ptr<Scene> Scene::create(std::istream& is) {
    std::shared_ptr<Scene> scene = create();
    scene->deserialize(is);
    return scene;
}

void Scene::serialize(std::ostream& os) {
    uint32_t flags = (data_flags & ~kSectionFlags) | HasSettings;
    const auto mark = [&flags](bool present, uint32_t bit) {
        if (present)
            flags |= bit;
    };
    mark(!assets.empty(), HasAssets);
    mark(!entities.empty(), HasEntities);
    mark(!constraints.empty(), HasConstraints);
    mark(!instance_infos.empty(), HasInstanceInfos);
    mark(!property_infos.empty(), HasPropertyInfos);
    mark(!instance_meshes.empty(), HasInstanceMeshes);
    data_flags = flags;

    writeValue(os, hash());
    writeValue(os, data_flags);
    writeValue(os, settings);
    if (data_flags & HasAssets)
        writeObjectList(os, assets);
    if (data_flags & HasEntities)
        writeObjectList(os, entities);
    if (data_flags & HasConstraints)
        writeObjectList(os, constraints);
    if (data_flags & HasInstanceInfos)
        writeObjectList(os, instance_infos);
    if (data_flags & HasInstanceMeshes)
        writeObjectList(os, instance_meshes);
    if (data_flags & HasPropertyInfos)
        writeObjectList(os, property_infos);
}

void Scene::deserialize(std::istream& is) {
    // A hash or flag word the stream did not hold in full is never compared.
    uint64_t stored_hash = 0;
    uint32_t flags = 0;
    if (!readValue(is, stored_hash) || !readValue(is, flags))
        throwHashMismatch();
    data_flags = flags;
    if ((data_flags & HasSettings) && !readValue(is, settings))
        throwHashMismatch();
    if (data_flags & HasAssets)
        readSection(is, assets, kMinAssetBytes, [](std::istream& s) { return Asset::create(s); });
    if (data_flags & HasEntities)
        readSection(is, entities, kMinEntityBytes, readEntity);
    if (data_flags & HasConstraints)
        readSection(is, constraints, kMinConstraintBytes,
                    [](std::istream& s) { return Constraint::create(s); });
    if (data_flags & HasInstanceInfos)
        readSection(is, instance_infos, kMinInstanceInfoBytes,
                    [](std::istream& s) { return InstanceInfo::create(s); });
    if (data_flags & HasInstanceMeshes)
        readSection(is, instance_meshes, kMinEntityBytes, readEntity);
    if (data_flags & HasPropertyInfos)
        readSection(is, property_infos, PropertyInfo::kMinWireBytes,
                    [](std::istream& s) { return PropertyInfo::create(s); });
    if (hash() != stored_hash)
        throwHashMismatch();
}

uint64_t Scene::hash() const {
    return sumOfHashes(assets) + sumOfHashes(entities) + sumOfHashes(instance_infos) +
           sumOfHashes(instance_meshes);
}

void Scene::clear() {
    data_flags = 0;
    settings = SceneSettings();
    assets.clear();
    entities.clear();
    constraints.clear();
    instance_infos.clear();
    instance_meshes.clear();
    property_infos.clear();
}

void Scene::append(Scene& other, bool take_over) {
    if (&other == this) {
        // Appending a list to itself would read from the range it grows.
        Scene copy = other;
        append(copy, false);
    } else {
        settings = other.settings;
        appendAll(assets, other.assets);
        appendAll(entities, other.entities);
        appendAll(constraints, other.constraints);
        appendAll(instance_infos, other.instance_infos);
        appendAll(instance_meshes, other.instance_meshes);
    }
    if (take_over)
        other.clear();
}

std::shared_ptr<Transform> Scene::findEntityByPath(const std::string& path) const {
    for (const auto& e : entities)
        if (e->path == path)
            return e;
    return nullptr;
}

}  // namespace ms
