// The native link's in-memory scene: materials by name, meshes by name, and instances
// that place a mesh with a material. The cache stores what it is given, refuses
// inconsistent input, and never lets an instance point at a record it no longer holds.
// It has no lock: its owner uses it from one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "QzPlugin/material_interface.h"

namespace QzPlugin {

class QzMaterial;

// A set of vertex arrays. positions: x, y, z per vertex; normals: empty or as many floats
// as positions; uvs: u, v per vertex; extra: opaque bytes; indices: three per triangle,
// not checked.
struct Mesh {
    std::u16string name;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<uint8_t> extra;
    std::vector<int32_t> indices;
};

// A mesh placed with a material. The pointers are owned by the cache's tables; the matrix
// (16 floats, column by column) is kept exactly as handed in.
struct Instance {
    IQzMaterial* material = nullptr;
    Mesh* mesh = nullptr;
    std::array<float, 16> matrix{};
    std::u16string path;
};

class SceneCache {
public:
    using MaterialMap = std::unordered_map<std::u16string, std::shared_ptr<IQzMaterial>>;
    using MeshMap = std::unordered_map<std::u16string, std::shared_ptr<Mesh>>;

    int32_t formatVersion = 11;
    std::u16string name;  // the texture folder
    MaterialMap materials;
    MeshMap meshes;
    std::vector<std::shared_ptr<Instance>> instances;  // in order of addition

    // A new empty cache.
    static std::unique_ptr<SceneCache> create();
    // A shallow copy: the same Mesh, material and Instance objects in new containers, so a
    // change to a record through the copy shows in `from`.
    static std::unique_ptr<SceneCache> copy(const SceneCache& from);

    // Meshes. addMesh refuses (null, nothing changed) a name in use or arrays that fail
    // the checks: positions a multiple of 3 floats, normals empty or as many as
    // positions, uvs exactly positions / 3 * 2. updateMesh replaces the five arrays of
    // an existing mesh after the same checks.
    bool hasMesh(const std::u16string& name) const;
    Mesh* getMesh(const std::u16string& name) const;
    Mesh* addMesh(const std::u16string& name, std::vector<float> positions,
                  std::vector<float> normals, std::vector<float> uvs, std::vector<uint8_t> extra,
                  std::vector<int32_t> indices);
    bool updateMesh(const std::u16string& name, std::vector<float> positions,
                    std::vector<float> normals, std::vector<float> uvs, std::vector<uint8_t> extra,
                    std::vector<int32_t> indices);
    // False when absent or when an instance still uses the mesh (nothing is removed then).
    bool removeMesh(const std::u16string& name);
    std::unordered_set<const Mesh*> referencedMeshes() const;
    void removeUnreferencedMeshes();
    // The array checks of addMesh and updateMesh (not the name test).
    static bool checkMeshArrays(const std::vector<float>& positions,
                                const std::vector<float>& normals, const std::vector<float>& uvs);

    // Materials, by the name as given. The add operations return null, with nothing
    // changed, when the name exists.
    bool hasMaterial(const std::u16string& name) const;
    IQzMaterial* findMaterial(const std::u16string& name) const;
    IQzMaterial* addMaterial(const std::u16string& name, const std::u16string& xml);
    IQzMaterial* addDefaultMaterial(const std::u16string& name);
    QzMaterial* addQzMaterial(const std::u16string& name);
    // On a plain material only.
    bool setMaterialXml(const std::u16string& name, const std::u16string& xml);
    // On a typed-parameter material only; the index is checked by the material itself.
    bool setMaterialType(const std::u16string& name, int32_t index);
    bool clearMaterialParams(const std::u16string& name);
    bool removeMaterialParam(const std::u16string& name, const std::u16string& param);
    bool setMaterialInt(const std::u16string& name, const std::u16string& param, int32_t value);
    bool setMaterialFloat(const std::u16string& name, const std::u16string& param, float value);
    // `count` code units from `text` (callers pass the length plus one for the NUL).
    bool setMaterialString(const std::u16string& name, const std::u16string& param,
                           const char16_t* text, size_t count);
    // The typed-parameter material of the name, or null.
    QzMaterial* findQzMaterial(const std::u16string& name) const;
    // False when absent or when an instance still uses the material.
    bool removeMaterial(const std::u16string& name);
    // Erases every material that no instance uses; returns how many stay because one does.
    size_t clearMaterials();
    std::unordered_set<const IQzMaterial*> referencedMaterials() const;

    // Instances. addInstance returns null when the mesh or the material is unknown.
    Instance* addInstance(const std::u16string& meshName, const std::u16string& materialName,
                          const float matrix[16], const std::u16string& path);
    bool rebindInstance(Instance* instance, const std::u16string& meshName,
                        const std::u16string& materialName);
    // Removes the first entry holding this instance; the last entry takes its place.
    void removeInstance(const Instance* instance);
    // Removes every entry in the set, keeping the order of the others.
    void removeInstances(const std::unordered_set<const Instance*>& set);
    // Sum over instances of (index count of its mesh) / 3, integer division per instance.
    uint64_t triangleCount() const;

private:
    // Runs edit on the typed-parameter material of the name; false when there is none.
    template <class Edit>
    bool editQzMaterial(const std::u16string& name, Edit edit);
};

}  // namespace QzPlugin
