/*
 * Keeps the scene the connector builds. Meshes and materials are held by name in maps of shared
 * pointers, and instances in a vector, each pointing raw at one mesh and one material. A single
 * mesh or material cannot be removed while an instance refers to it, and the bulk clears keep
 * referenced entries, so these calls never leave an instance pointing at an erased entry.
 * Parameter edits reach the material through a dynamic_cast to QzMaterial, so they fail on plain
 * materials.
 */
#include "QzPlugin/scene_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "QzPlugin/plain_material.h"
#include "QzPlugin/qz_material.h"

namespace QzPlugin {

std::unique_ptr<SceneCache> SceneCache::create() {
    return std::make_unique<SceneCache>();
}

std::unique_ptr<SceneCache> SceneCache::copy(const SceneCache& from) {
    return std::make_unique<SceneCache>(from);
}

bool SceneCache::checkMeshArrays(const std::vector<float>& positions,
                                 const std::vector<float>& normals, const std::vector<float>& uvs) {
    // Positions come in xyz triples. Normals are optional, but when present they match positions
    // one to one. Uvs are required, two per vertex: 12 position floats need 8 uv floats.
    const size_t n = positions.size();
    if (n % 3 != 0)
        return false;
    if (!normals.empty() && normals.size() != n)
        return false;
    return uvs.size() == n / 3 * 2;
}

bool SceneCache::hasMesh(const std::u16string& name) const {
    return meshes.count(name) != 0;
}

Mesh* SceneCache::getMesh(const std::u16string& name) const {
    auto it = meshes.find(name);
    return it == meshes.end() ? nullptr : it->second.get();
}

Mesh* SceneCache::addMesh(const std::u16string& name, std::vector<float> positions,
                          std::vector<float> normals, std::vector<float> uvs,
                          std::vector<uint8_t> extra, std::vector<int32_t> indices) {
    // Duplicate names are refused rather than replaced, so pointers already handed out for that
    // name stay valid.
    if (hasMesh(name) || !checkMeshArrays(positions, normals, uvs))
        return nullptr;
    auto mesh = std::make_shared<Mesh>(Mesh{name, std::move(positions), std::move(normals),
                                            std::move(uvs), std::move(extra), std::move(indices)});
    // The raw pointer is taken before the shared pointer moves into the map, and the map entry
    // keeps the object alive.
    Mesh* result = mesh.get();
    meshes.emplace(name, std::move(mesh));
    return result;
}

bool SceneCache::updateMesh(const std::u16string& name, std::vector<float> positions,
                            std::vector<float> normals, std::vector<float> uvs,
                            std::vector<uint8_t> extra, std::vector<int32_t> indices) {
    Mesh* mesh = getMesh(name);
    if (!mesh || !checkMeshArrays(positions, normals, uvs))
        return false;
    // Fields are replaced in place, so instances that point at this mesh see the new data without
    // rebinding.
    mesh->positions = std::move(positions);
    mesh->normals = std::move(normals);
    mesh->uvs = std::move(uvs);
    mesh->extra = std::move(extra);
    mesh->indices = std::move(indices);
    return true;
}

bool SceneCache::removeMesh(const std::u16string& name) {
    auto it = meshes.find(name);
    // Refused while any instance points at the mesh. The reference set is rebuilt on each call by
    // walking every instance.
    if (it == meshes.end() || referencedMeshes().count(it->second.get()))
        return false;
    meshes.erase(it);
    return true;
}

std::unordered_set<const Mesh*> SceneCache::referencedMeshes() const {
    std::unordered_set<const Mesh*> set;
    for (const auto& instance : instances) set.insert(instance->mesh);
    return set;
}

void SceneCache::removeUnreferencedMeshes() {
    const auto used = referencedMeshes();
    // Erases every mesh no instance uses and keeps all referenced ones.
    std::erase_if(meshes, [&](const auto& entry) { return !used.count(entry.second.get()); });
}

bool SceneCache::hasMaterial(const std::u16string& name) const {
    return materials.count(name) != 0;
}

IQzMaterial* SceneCache::findMaterial(const std::u16string& name) const {
    auto it = materials.find(name);
    return it == materials.end() ? nullptr : it->second.get();
}

QzMaterial* SceneCache::findQzMaterial(const std::u16string& name) const {
    // Null when the name is unknown or the material is not a QzMaterial.
    return dynamic_cast<QzMaterial*>(findMaterial(name));
}

template <class Edit>
bool SceneCache::editQzMaterial(const std::u16string& name, Edit edit) {
    // Shared by the parameter setters: false when the material is missing or not a QzMaterial,
    // otherwise the edit runs and the result is true whatever it did.
    QzMaterial* material = findQzMaterial(name);
    if (!material)
        return false;
    edit(*material);
    return true;
}

IQzMaterial* SceneCache::addMaterial(const std::u16string& name, const std::u16string& xml) {
    if (hasMaterial(name))
        return nullptr;
    auto material = std::make_shared<Material>(name, xml);
    IQzMaterial* result = material.get();
    materials.emplace(name, std::move(material));
    return result;
}

IQzMaterial* SceneCache::addDefaultMaterial(const std::u16string& name) {
    // Follows the same duplicate rule as addMaterial, with the built-in default XML.
    return addMaterial(name, std::u16string(defaultMaterialXml));
}

QzMaterial* SceneCache::addQzMaterial(const std::u16string& name) {
    if (hasMaterial(name))
        return nullptr;
    auto material = std::make_shared<QzMaterial>(name, 0);
    QzMaterial* result = material.get();
    materials.emplace(name, std::move(material));
    return result;
}

bool SceneCache::setMaterialXml(const std::u16string& name, const std::u16string& xml) {
    // Only plain Material entries carry XML, so a QzMaterial under this name makes the call fail.
    auto* material = dynamic_cast<Material*>(findMaterial(name));
    if (!material)
        return false;
    material->xml = xml;
    return true;
}

bool SceneCache::setMaterialType(const std::u16string& name, int32_t index) {
    QzMaterial* material = findQzMaterial(name);
    return material && material->setType(index);
}

bool SceneCache::clearMaterialParams(const std::u16string& name) {
    return editQzMaterial(name, [](QzMaterial& m) { m.clear(); });
}

bool SceneCache::removeMaterialParam(const std::u16string& name, const std::u16string& param) {
    QzMaterial* material = findQzMaterial(name);
    // Unlike the other parameter edits, removing a parameter the material lacks reports false.
    if (!material || !material->find(param))
        return false;
    material->removeParam(param);
    return true;
}

bool SceneCache::setMaterialInt(const std::u16string& name, const std::u16string& param,
                                int32_t value) {
    return editQzMaterial(name, [&](QzMaterial& m) { m.setInt(param, value); });
}

bool SceneCache::setMaterialFloat(const std::u16string& name, const std::u16string& param,
                                  float value) {
    return editQzMaterial(name, [&](QzMaterial& m) { m.setFloat(param, value); });
}

bool SceneCache::setMaterialString(const std::u16string& name, const std::u16string& param,
                                   const char16_t* text, size_t count) {
    return editQzMaterial(name, [&](QzMaterial& m) { m.setString(param, text, count); });
}

std::unordered_set<const IQzMaterial*> SceneCache::referencedMaterials() const {
    std::unordered_set<const IQzMaterial*> set;
    for (const auto& instance : instances) set.insert(instance->material);
    return set;
}

bool SceneCache::removeMaterial(const std::u16string& name) {
    auto it = materials.find(name);
    if (it == materials.end() || referencedMaterials().count(it->second.get()))
        return false;
    materials.erase(it);
    return true;
}

size_t SceneCache::clearMaterials() {
    const auto used = referencedMaterials();
    std::erase_if(materials, [&](const auto& entry) { return !used.count(entry.second.get()); });
    // Returns how many materials remain, all of them still referenced.
    return materials.size();
}

Instance* SceneCache::addInstance(const std::u16string& meshName,
                                  const std::u16string& materialName, const float matrix[16],
                                  const std::u16string& path) {
    Mesh* mesh = getMesh(meshName);
    IQzMaterial* material = findMaterial(materialName);
    if (!mesh || !material)
        return nullptr;
    auto instance = std::make_shared<Instance>();
    instance->material = material;
    instance->mesh = mesh;
    // Copies the full matrix bytes, so the caller's array must hold as many floats as
    // Instance::matrix.
    std::memcpy(instance->matrix.data(), matrix, sizeof(instance->matrix));
    instance->path = path;
    instances.push_back(std::move(instance));
    // The vector holds shared pointers, so growth does not move the Instance. The returned pointer
    // stays valid until the instance is removed.
    return instances.back().get();
}

bool SceneCache::rebindInstance(Instance* instance, const std::u16string& meshName,
                                const std::u16string& materialName) {
    Mesh* mesh = getMesh(meshName);
    IQzMaterial* material = findMaterial(materialName);
    // Nothing changes unless the instance, the mesh and the material are all present.
    if (!instance || !mesh || !material)
        return false;
    instance->mesh = mesh;
    instance->material = material;
    return true;
}

void SceneCache::removeInstance(const Instance* instance) {
    auto it = std::find_if(instances.begin(), instances.end(),
                           [&](const auto& entry) { return entry.get() == instance; });
    if (it == instances.end())
        return;
    *it = std::move(instances.back());
    instances.pop_back();
}

void SceneCache::removeInstances(const std::unordered_set<const Instance*>& set) {
    // Keeps the order of the remaining instances, unlike removeInstance.
    std::erase_if(instances, [&](const auto& entry) { return set.count(entry.get()) != 0; });
}

uint64_t SceneCache::triangleCount() const {
    uint64_t count = 0;
    // Counts whole triangles from each instance's index count, so a mesh used by three instances
    // counts three times, and 7 indices give 2.
    for (const auto& instance : instances) count += instance->mesh->indices.size() / 3;
    return count;
}

}  // namespace QzPlugin
