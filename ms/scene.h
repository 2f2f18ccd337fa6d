// The scene: one unit of transfer between the module and the scene server. It holds
// the coordinate-system settings of its content and six lists of shared objects, and
// travels behind a 64-bit content hash that the reader checks.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ms {

class Asset;
class Constraint;
struct ConversionSettings;
class InstanceInfo;
class PropertyInfo;
class Transform;

// How a scene's coordinate system differs from the canonical one. On the wire: int32
// handedness, float scale factor (8 bytes).
struct SceneSettings {
    enum Handedness : int32_t {
        MirroredX = 1 << 0,  // the scene is mirrored in X
        ZUp = 1 << 1,        // the scene is Z-up
    };

    int32_t handedness = 0;     // 0 canonical, 1 mirrored, 2 Z-up, 3 both
    float scale_factor = 1.0f;  // length unit relative to the canonical unit

    friend bool operator==(const SceneSettings&, const SceneSettings&) = default;
};
static_assert(sizeof(SceneSettings) == 8, "travels as its two fields");

// Scenes come from their pool (create) as shared pointers whose releaser clears them and
// puts them back. The lists only share their objects: copying a scene copies pointers,
// so two scenes may hold the same entity. Every element of every list is non-null. One
// thread at a time works on a scene.
class Scene {
public:
    // Bits of data_flags: which sections follow on the wire. Bit 0 is always set by
    // serialize; bits 7 to 31 are carried as they stand.
    enum DataFlag : uint32_t {
        HasSettings = 1u << 0,
        HasAssets = 1u << 1,
        HasEntities = 1u << 2,
        HasConstraints = 1u << 3,
        HasInstanceInfos = 1u << 4,
        HasPropertyInfos = 1u << 5,
        HasInstanceMeshes = 1u << 6,
    };
    static constexpr uint32_t kSectionFlags = HasSettings | HasAssets | HasEntities |
                                              HasConstraints | HasInstanceInfos | HasPropertyInfos |
                                              HasInstanceMeshes;

    uint32_t data_flags = 0;
    SceneSettings settings;
    std::vector<std::shared_ptr<Asset>> assets;
    // Every entity kind derives from Transform.
    std::vector<std::shared_ptr<Transform>> entities;
    std::vector<std::shared_ptr<Constraint>> constraints;
    std::vector<std::shared_ptr<InstanceInfo>> instance_infos;
    std::vector<std::shared_ptr<PropertyInfo>> property_infos;
    // The entities that serve as sources of instancing; full entities in their own section.
    std::vector<std::shared_ptr<Transform>> instance_meshes;

    // Copying copies data_flags, settings and the six lists (the pointers, not the
    // objects).

    // A cleared scene from the scene pool, returned to it when the last pointer goes.
    static std::shared_ptr<Scene> create();
    // A pooled scene read from `is` with deserialize. Its exceptions propagate; the
    // half-read scene then goes back to the pool.
    static std::shared_ptr<Scene> create(std::istream& is);

    // Recomputes bits 0 to 6 of data_flags from the lists (bit 0 always set, each list
    // bit when the list is not empty), then writes: the scene hash (uint64), data_flags,
    // the settings, and each non-empty list as a uint32 count and its elements' own
    // records, in the order assets, entities, constraints, instance infos, instance
    // meshes, property infos (bit 6 before bit 5). Entities are written with the
    // data-flag words they hold.
    void serialize(std::ostream& os);

    // Reads a scene written by serialize: the lists whose bits are set are replaced by
    // fresh pooled objects read from the stream, the others keep their content. Read
    // from a mu::MemoryStream, the objects' arrays view the stream's buffer, so the
    // scene must not outlive it unless its objects are detached.
    //
    // Counts are checked against the input before any list grows. Throws
    // std::runtime_error:
    // - "[RezaDive] scene hash doesn't match" when the hash of what was read differs from
    //   the stored one, and also for input that is truncated or malformed (the stream
    //   fails); reading stops at the damage;
    // - "Entity::create() failed", "Asset::create() failed" or "Constraint::create()
    //   failed" for an unknown entity, asset or constraint tag; the sections after it are
    //   not read.
    // The lists then hold only the whole objects read before the failure; callers drop
    // such a scene.
    void deserialize(std::istream& is);

    // Sum, wrapping modulo 2^64, of the hash of every asset, entity, instance info and
    // instance mesh. Settings, data_flags, constraints and property infos are not covered.
    uint64_t hash() const;

    // data_flags 0, settings {0, 1.0}, then the lists emptied in the order assets,
    // entities, constraints, instance infos, instance meshes, property infos.
    void clear();

    // The settings become other's, and other's assets, entities, constraints, instance
    // infos and instance meshes are appended in order (property infos are not). With
    // take_over, other is cleared afterwards.
    void append(Scene& other, bool take_over);

    // The first entity, in list order, whose path equals `path` byte for byte; null when
    // none does.
    std::shared_ptr<Transform> findEntityByPath(const std::string& path) const;

    // Whole-scene operations (ms/scene_operations.cpp). The parallel ones run their work
    // items on oneTBB's threads and return when all are done; a list that holds one object
    // in two slots, or shares one with the other scene at another index, is worked on the
    // calling thread instead, so no two items ever touch the same object.

    // A new pooled scene sharing this scene's lists, except that each entity slot holds
    // that entity's clone, made with the same detach argument. Parent links of the clones
    // point at the clones (or nowhere, when the parent is not in this scene).
    std::shared_ptr<Scene> clone(bool detach = false) const;
    // This scene becomes s1 with each entity diffed against s2's entity at the same index:
    // settings of s1, one clone of s1's entity per slot with the parts equal to s2's marked
    // unchanged. A pair whose ids differ gets a full clone of s1's entity and an error line
    // plus both dumps. Nothing happens when the entity counts differ.
    void diff(const Scene& s1, const Scene& s2);
    // Per-entity merge, respectively strip, against base's entity at the same index; pairs
    // whose ids differ are skipped. Nothing happens when the entity counts differ.
    void merge(const Scene& base);
    void strip(const Scene& base);
    // Settings of s1, then (when the entity counts agree) each slot holds the interpolation
    // from s1's entity to s2's at t, in a new clone. A geometry entity without LerpGeometry,
    // and an entity whose pair has another id, is taken from s1 as it is (shared).
    void lerp(const Scene& s1, const Scene& s2, float t);
    // Brings the scene into the canonical frame: every distinct entity and instance mesh is
    // refined (meshes, with split and the limits of cs), run through the converters from
    // the settings and has its bounds updated; asset names lose their path separators and
    // every animation of the clips is validated and converted. Settings become {0, 1.0}.
    void import(const ConversionSettings& cs);
    // Sets each entity's parent (the entity whose path is its parent path, null for none
    // or an empty parent path), local matrix (toMatrix) and global matrix (local, then the
    // parent's global). Links are plain pointers, valid while this scene holds the parents.
    void resolveTransforms();
    // Keeps only the non-transform entities, each once, at the root ("/" + name), under
    // unique names (a taken name gets the first free lower-case hex counter appended) and
    // ordered by name.
    void flattenToRoot();
    // False when some mesh has two sub-meshes with the same material id.
    bool hasDistinctSubmeshMaterials() const;
    // The assets (FileAsset, AnimationClip, Texture, Material, Audio), respectively the
    // entities (Camera, Light, Mesh, Points), of class T or derived from it, in list order.
    template <class T>
    std::vector<std::shared_ptr<T>> assetsOfType() const;
    template <class T>
    std::vector<std::shared_ptr<T>> entitiesOfType() const;
    // One debug line per entity (id, order, path) and a closing line.
    void dump() const;
};

}  // namespace ms
