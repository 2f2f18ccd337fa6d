#include "ms/scene_operations.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ms/animation.h"
#include "ms/animation_clip.h"
#include "ms/asset.h"
#include "ms/audio.h"
#include "ms/camera.h"
#include "ms/entity_converter.h"
#include "ms/file_asset.h"
#include "ms/light.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/points.h"
#include "ms/texture.h"
#include "ms/transform.h"
#include "mu/debug.h"
#include "mu/parallel.h"
#include "mu/vector_math.h"

namespace ms {

namespace {

using EntityList = std::vector<std::shared_ptr<Transform>>;

// Work-item sizes of the per-entity passes.
constexpr size_t kDeltaItem = 10;      // clone, diff, merge, strip, lerp
constexpr size_t kTransformItem = 32;  // resolveTransforms
constexpr size_t kMaxMaterialItems = 8;

// Runs body(i) for every i below n, in work items of `item` consecutive indices taken in
// ascending order. One item runs on the calling thread, several on oneTBB's threads unless
// `serial` asks for the calling thread. Returns when every item has finished.
template <class Body>
void forEachIndex(size_t n, size_t item, bool serial, Body&& body) {
    if (n == 0)
        return;
    const size_t items = (n + item - 1) / item;
    const auto run = [&](size_t k) {
        const size_t end = std::min(n, (k + 1) * item);
        for (size_t i = k * item; i < end; ++i) body(i);
    };
    if (items == 1 || serial) {
        for (size_t k = 0; k < items; ++k) run(k);
    } else {
        mu::parallelFor(size_t{0}, items, run);
    }
}

// One task per element; a single element runs on the calling thread.
template <class T, class Body>
void forEachTask(const std::vector<T>& list, Body&& body) {
    if (list.size() == 1)
        body(list.front());
    else if (!list.empty())
        mu::parallelForEach(list.begin(), list.end(), body);
}

// Whether a pass in which item i writes written[i] (and reads read[i]) could reach one
// object from two items: an object twice in `written`, or an object of `written` that
// `read` holds at another index. Such a pass must run on one thread.
bool itemsOverlap(const EntityList& written, const EntityList* read = nullptr) {
    std::vector<std::pair<const Transform*, size_t>> slots;
    slots.reserve(written.size());
    for (size_t i = 0; i < written.size(); ++i) slots.emplace_back(written[i].get(), i);
    std::sort(slots.begin(), slots.end());
    const auto samePointer = [](const auto& a, const auto& b) { return a.first == b.first; };
    if (std::adjacent_find(slots.begin(), slots.end(), samePointer) != slots.end())
        return true;
    if (!read)
        return false;
    for (size_t j = 0; j < read->size(); ++j) {
        const Transform* e = (*read)[j].get();
        const auto it = std::lower_bound(slots.begin(), slots.end(), std::make_pair(e, size_t{0}));
        if (it != slots.end() && it->first == e && it->second != j)
            return true;
    }
    return false;
}

// Runs op(entity i, base entity i) for the pairs whose ids agree, in work items of the
// delta operations; nothing when the lists differ in length.
template <class Op>
void forEachPairWithBase(EntityList& entities, const EntityList& base, Op op) {
    if (entities.size() != base.size())
        return;
    forEachIndex(entities.size(), kDeltaItem, itemsOverlap(entities, &base), [&](size_t i) {
        if (entities[i]->id == base[i]->id)
            op(*entities[i], *base[i]);
    });
}

std::vector<const Transform*> pointersOf(const EntityList& list) {
    std::vector<const Transform*> out;
    out.reserve(list.size());
    for (const auto& e : list) out.push_back(e.get());
    return out;
}

// A clone as a Transform (every entity kind derives from it).
std::shared_ptr<Transform> cloneOf(const Transform& e, bool detach) {
    return std::static_pointer_cast<Transform>(e.clone(detach));
}

// A clone copies its source's parent link, which points into the source scene and would
// dangle once that scene lets go of the parent. Each new object of `result` (one that is
// not the source's own object in that slot) is re-linked to the object in the slot of its
// parent, or unlinked when the parent was not an entity of the source.
void relinkParents(EntityList& result, const std::vector<const Transform*>& source) {
    std::unordered_map<const Transform*, size_t> slot_of;
    for (size_t i = 0; i < result.size(); ++i) {
        Transform& e = *result[i];
        if (&e == source[i] || !e.parent)
            continue;
        if (slot_of.empty())
            for (size_t j = 0; j < source.size(); ++j) slot_of.emplace(source[j], j);
        const auto it = slot_of.find(e.parent);
        e.parent = it != slot_of.end() ? result[it->second].get() : nullptr;
    }
}

// The entities of both lists, each object once, in first-seen order.
std::vector<Transform*> distinctEntities(const EntityList& a, const EntityList& b) {
    std::vector<Transform*> out;
    std::unordered_set<const Transform*> seen;
    for (const EntityList* list : {&a, &b})
        for (const auto& e : *list)
            if (seen.insert(e.get()).second)
                out.push_back(e.get());
    return out;
}

// A private, owned copy of a record that another holder shares.
template <class Record>
void ownRecord(std::shared_ptr<Record>& record) {
    if (record.use_count() > 1) {
        std::shared_ptr<Record> own = record->clone();
        own->detach();
        record = std::move(own);
    }
}

// Meshes copied without detach share their bone and blend-shape records. Refining and
// converting in place would then change a record once per holder, and change it under
// meshes of other scenes too: the mesh gets its own copies first. Called on one thread,
// before the tasks, so the use counts are stable.
void ownSharedRecords(Mesh& mesh) {
    for (auto& bone : mesh.bones) ownRecord(bone);
    for (auto& shape : mesh.blend_shapes) {
        ownRecord(shape);
        for (auto& frame : shape->frames) ownRecord(frame);
    }
}

// Every animation of the scene's clips, each object once, in list order.
std::vector<std::shared_ptr<Animation>> distinctAnimations(
    const std::vector<std::shared_ptr<Asset>>& assets) {
    std::vector<std::shared_ptr<Animation>> out;
    std::unordered_set<const Animation*> seen;
    for (const auto& asset : assets) {
        if (asset->getType() != AssetType::AnimationClip)
            continue;
        const auto* clip = dynamic_cast<const AnimationClip*>(asset.get());
        if (!clip)
            continue;
        for (const auto& a : clip->animations)
            if (seen.insert(a.get()).second)
                out.push_back(a);
    }
    return out;
}

// Entity x's world matrix: its local matrix, then its parent's world matrix. The chain is
// walked without recursion and multiplied from the root down, as the recursive form nests.
mu::float4x4 worldMatrixOf(const Transform& x) {
    std::vector<const Transform*> chain;
    for (const Transform* p = x.parent; p; p = p->parent) chain.push_back(p);
    if (chain.empty())
        return x.localMatrix();
    mu::float4x4 world = chain.back()->localMatrix();
    for (size_t k = chain.size() - 1; k-- > 0;) world = chain[k]->localMatrix() * world;
    return x.localMatrix() * world;
}

// name followed by k in lower-case hexadecimal without leading zeros.
std::string withCounter(const std::string& name, uint64_t k) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), k, 16).ptr;
    return name + std::string(digits, end);
}

// The elements of list whose class is T or derives from it, in list order.
template <class T, class Base>
std::vector<std::shared_ptr<T>> elementsOfType(const std::vector<std::shared_ptr<Base>>& list) {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& e : list)
        if (auto t = std::dynamic_pointer_cast<T>(e))
            out.push_back(std::move(t));
    return out;
}

}  // namespace

void replacePathSeparators(std::string& s) {
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\\' || c == '/'; }, '_');
}

std::shared_ptr<Scene> Scene::clone(bool detach) const {
    std::shared_ptr<Scene> copy = create();
    *copy = *this;
    forEachIndex(entities.size(), kDeltaItem, false,
                 [&](size_t i) { copy->entities[i] = cloneOf(*entities[i], detach); });
    relinkParents(copy->entities, pointersOf(entities));
    return copy;
}

void Scene::diff(const Scene& s1, const Scene& s2) {
    const size_t n = s1.entities.size();
    if (n != s2.entities.size())
        return;
    // s1 or s2 may be this scene: read their entities through a snapshot.
    const EntityList e1 = s1.entities;
    const EntityList e2 = s2.entities;
    settings = s1.settings;
    entities.resize(n);
    std::atomic<bool> mismatch{false};
    forEachIndex(n, kDeltaItem, false, [&](size_t i) {
        std::shared_ptr<Transform> d = cloneOf(*e1[i], false);
        if (e1[i]->id == e2[i]->id)
            d->diff(*e1[i], *e2[i]);
        else
            // No pair to compare: the whole entity stands for itself, so that merging the
            // difference onto s2 (which skips this pair) still yields s1's entity.
            mismatch.store(true, std::memory_order_relaxed);
        entities[i] = std::move(d);
    });
    relinkParents(entities, pointersOf(e1));
    if (mismatch.load()) {
        mu::DebugPrint("RezaDive error: Scene::diff(): should not be here\n");
        s1.dump();
        s2.dump();
    }
}

void Scene::merge(const Scene& base) {
    forEachPairWithBase(entities, base.entities,
                        [](Transform& e, const Transform& b) { e.merge(b); });
}

void Scene::strip(const Scene& base) {
    forEachPairWithBase(entities, base.entities,
                        [](Transform& e, const Transform& b) { e.strip(b); });
}

void Scene::lerp(const Scene& s1, const Scene& s2, float t) {
    settings = s1.settings;
    const size_t n = s1.entities.size();
    if (n != s2.entities.size())
        return;
    const EntityList e1 = s1.entities;
    const EntityList e2 = s2.entities;
    entities.resize(n);
    forEachIndex(n, kDeltaItem, false, [&](size_t i) {
        const Transform& a = *e1[i];
        const bool interpolate =
            a.id == e2[i]->id && (!a.isGeometry() || (a.runtime_flags & Entity::LerpGeometry));
        if (!interpolate) {
            // Left as it is: s1's object itself, shared.
            entities[i] = e1[i];
            return;
        }
        std::shared_ptr<Transform> l = cloneOf(a, false);
        l->lerp(a, *e2[i], t);
        entities[i] = std::move(l);
    });
    relinkParents(entities, pointersOf(e1));
}

void Scene::import(const ConversionSettings& cs) {
    const std::vector<std::shared_ptr<EntityConverter>> converters =
        createConverters(cs, settings, false);

    // Each object once: an entity held twice (or also as an instance mesh) would otherwise
    // be converted twice, by two tasks at once.
    const std::vector<Transform*> targets = distinctEntities(entities, instance_meshes);
    for (Transform* e : targets)
        if (auto* mesh = dynamic_cast<Mesh*>(e))
            ownSharedRecords(*mesh);
    forEachTask(targets, [&](Transform* e) {
        if (e->getType() == EntityType::Mesh) {
            if (auto* mesh = dynamic_cast<Mesh*>(e)) {
                RefineOptions& options = mesh->refine_options;
                options.flags |= RefineOptions::split;
                options.split_vertex_limit = cs.split_vertex_limit;
                options.max_bone_influence = cs.max_bone_influence;
                mesh->refine();
            }
        }
        for (const auto& c : converters) c->convertEntity(*e);
        e->updateBounds();
    });

    for (const auto& asset : assets) replacePathSeparators(asset->name);
    forEachTask(distinctAnimations(assets), [&](const std::shared_ptr<Animation>& a) {
        Animation::validate(a);
        for (const auto& c : converters) c->convertAnimation(*a);
    });

    settings = SceneSettings();
}

void Scene::resolveTransforms() {
    const size_t n = entities.size();
    std::vector<Transform*> sorted;
    sorted.reserve(n);
    for (const auto& e : entities) sorted.push_back(e.get());
    std::sort(sorted.begin(), sorted.end(),
              [](const Transform* a, const Transform* b) { return a->path < b->path; });
    const bool serial = itemsOverlap(entities);

    forEachIndex(n, kTransformItem, serial, [&](size_t i) {
        Transform& e = *entities[i];
        const std::string parent_path = e.getParentPath();
        e.parent = nullptr;
        // An empty parent path names no parent; matched, it would link an entity with an
        // empty path to itself.
        if (!parent_path.empty()) {
            const auto it = std::lower_bound(
                sorted.begin(), sorted.end(), parent_path,
                [](const Transform* t, const std::string& p) { return t->path < p; });
            if (it != sorted.end() && (*it)->path == parent_path)
                e.parent = *it;
        }
        e.setLocalMatrix(e.toMatrix());
    });
    forEachIndex(n, kTransformItem, serial, [&](size_t i) {
        Transform& e = *entities[i];
        e.setGlobalMatrix(worldMatrixOf(e));
    });
}

void Scene::flattenToRoot() {
    std::map<std::string, std::shared_ptr<Transform>> by_name;
    // Per name, the counter from which the next free candidate is searched: every
    // candidate below it is taken already, and keys are never freed.
    std::unordered_map<std::string, uint64_t> next_counter;
    std::unordered_set<const Transform*> seen;
    for (const auto& e : entities) {
        if (e->getType() == EntityType::Transform || !seen.insert(e.get()).second)
            continue;
        const std::string name = e->getName();
        std::string key = name;
        if (by_name.count(key)) {
            uint64_t& k = next_counter[name];
            do {
                key = withCounter(name, k++);
            } while (by_name.count(key));
        }
        by_name.emplace(std::move(key), e);
    }
    entities.clear();
    for (auto& [key, e] : by_name) {
        e->path = "/" + key;
        entities.push_back(std::move(e));
    }
}

bool Scene::hasDistinctSubmeshMaterials() const {
    const size_t n = entities.size();
    if (n == 0)
        return true;
    std::atomic<bool> distinct{true};
    forEachIndex(n, (n + kMaxMaterialItems - 1) / kMaxMaterialItems, false, [&](size_t i) {
        const Transform& e = *entities[i];
        if (e.getType() != EntityType::Mesh)
            return;
        const auto* mesh = dynamic_cast<const Mesh*>(&e);
        if (mesh && !mesh->hasUniqueSubmeshMaterials())
            distinct.exchange(false);
    });
    return distinct.load();
}

template <class T>
std::vector<std::shared_ptr<T>> Scene::assetsOfType() const {
    return elementsOfType<T>(assets);
}

template <class T>
std::vector<std::shared_ptr<T>> Scene::entitiesOfType() const {
    return elementsOfType<T>(entities);
}

template std::vector<std::shared_ptr<FileAsset>> Scene::assetsOfType<FileAsset>() const;
template std::vector<std::shared_ptr<AnimationClip>> Scene::assetsOfType<AnimationClip>() const;
template std::vector<std::shared_ptr<Texture>> Scene::assetsOfType<Texture>() const;
template std::vector<std::shared_ptr<Material>> Scene::assetsOfType<Material>() const;
template std::vector<std::shared_ptr<Audio>> Scene::assetsOfType<Audio>() const;
template std::vector<std::shared_ptr<Camera>> Scene::entitiesOfType<Camera>() const;
template std::vector<std::shared_ptr<Light>> Scene::entitiesOfType<Light>() const;
template std::vector<std::shared_ptr<Mesh>> Scene::entitiesOfType<Mesh>() const;
template std::vector<std::shared_ptr<Points>> Scene::entitiesOfType<Points>() const;

void Scene::dump() const {
    for (const auto& e : entities)
        mu::DebugPrint("RezaDive info:   id:%d order:%d %s\n", e->id, e->order, e->path.c_str());
    mu::DebugPrint("RezaDive info: \n");
}

}  // namespace ms
