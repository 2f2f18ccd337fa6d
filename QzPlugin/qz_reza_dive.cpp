/*
 * Sends the scene cache's materials through an ms::AsyncSceneSender. Each material gets an id from
 * getMaterialId, goes into assets_, and is paired with a hidden one-triangle carrier mesh in
 * entities_ that references that id. syncRaw converts and drains the cache's materials, installs
 * the sender callbacks, then starts the send and blocks until it ends. During the send,
 * prepareSend hands the dirty entities and assets to the sender and onSendSuccess clears their
 * dirty flags. Callbacks reach the object only through a weak pointer to self_.
 */
#include "QzPlugin/qz_reza_dive.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include "QzPlugin/constants.h"
#include "QzPlugin/qz_entity.h"
#include "QzPlugin/text_conversion.h"
#include "ms/async_scene_sender.h"
#include "ms/material.h"
#include "ms/mesh.h"

namespace QzPlugin {

namespace {

// Bits 0 to 2 of the visibility switches cleared, 3 and 4 kept: not shown.
constexpr ms::VisibilityFlags kHidden(false, false, false, true, true);

void setStringProperty(ms::Material& material, const char* name, const std::string& text) {
    ms::MaterialProperty property(name, text.c_str(), text.size() + 1);
    material.setProperty(std::move(property));
}

template <class To, class From>
std::vector<std::shared_ptr<To>> castAll(const std::vector<std::shared_ptr<From>>& list) {
    std::vector<std::shared_ptr<To>> out;
    out.reserve(list.size());
    // Items not of the target type are dropped rather than passed on as null.
    for (const auto& item : list)
        if (auto cast = std::dynamic_pointer_cast<To>(item))
            out.push_back(std::move(cast));
    return out;
}

}  // namespace

size_t Utf16Fnv1a::operator()(const std::u16string& text) const {
    // Uses the same FNV-1a key as QzEntity parameter names, narrowed to size_t.
    return static_cast<size_t>(QzEntity::keyOf(text));
}

QzRezaDive::QzRezaDive(ms::AsyncSceneSender& sender)
    : sender_(sender), self_(std::make_shared<QzRezaDive*>(this)) {
    const std::u16string name(noMaterialName);
    auto material = ms::Material::create();
    material->name = toUtf8(name);
    // The placeholder material takes its id like any other name, from getMaterialId.
    material->id = getMaterialId(name);
    ms::MaterialProperty diffuse;
    diffuse.name = "diffuse_color";
    diffuse.setVector(mu::float3{1.0f, 1.0f, 1.0f});
    material->setProperty(std::move(diffuse));
    setStringProperty(*material, "type", std::string(materialTemplateNames[0]));
    setStringProperty(*material, "KeyForFurniture", material->name);
    registerMaterial(material);
}

QzRezaDive::~QzRezaDive() = default;

void QzRezaDive::countEntities(int32_t& first, int32_t& second) {
    // The counters are incremented, not reset, so callers start them at zero.
    for (const auto& entity : entities_.getAllEntities()) {
        if (entity->isGeometry())
            ++second;
        else
            ++first;
    }
}

int32_t QzRezaDive::getMaterialId(const std::u16string& name) {
    std::lock_guard lock(materialIdsMutex_);
    // The new id is the map size taken before insertion, so ids run 0, 1, 2 in order of first
    // request and a known name keeps its id: "a", "b", "a" give 0, 1, 0.
    auto [it, fresh] = materialIds_.try_emplace(name, static_cast<int32_t>(materialIds_.size()));
    return it->second;
}

std::u16string QzRezaDive::getMaterialName(int32_t id) {
    std::lock_guard lock(materialIdsMutex_);
    // A linear scan; an unknown id yields an empty name.
    for (const auto& [name, known] : materialIds_)
        if (known == id)
            return name;
    return {};
}

void QzRezaDive::addMaterialCarrierMesh(int32_t id, const std::string& name) {
    auto mesh = ms::Mesh::create("/" + name + "_mtlCache");
    const mu::float3 points[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    const int32_t indices[] = {0, 1, 2};
    const int32_t counts[] = {3};
    mesh->points.assign(points, points + 3);
    mesh->indices.assign(indices, indices + 3);
    mesh->face_vertex_counts.assign(counts, counts + 1);
    mesh->material_ids.assign(&id, &id + 1);
    // Marked hidden, so the carrier triangle does not show in the scene.
    mesh->visibility = kHidden;
    entities_.add(std::move(mesh));
}

void QzRezaDive::reportSkipped(const std::u16string& name, const std::string& why) {
    std::string line = "Material \"" + toUtf8(name) + "\" skipped: " + why;
    // Line feeds in the name or message are flattened so each skip is one line on stderr.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::cerr << line << '\n';
}

void QzRezaDive::registerMaterial(const std::shared_ptr<ms::Material>& material) {
    // Adding marks the record as present in this cycle, which is all a touch would add.
    assets_.add(material);
    addMaterialCarrierMesh(material->id, material->name);
}

void QzRezaDive::syncRaw(bool) {
    if (SceneCache* cache = sceneCache()) {
        // The loop runs over a copy, and clearMaterials afterwards drops every cached material,
        // skipped ones included.
        const SceneCache::MaterialMap materials = cache->materials;
        for (const auto& [name, material] : materials) {
            const int32_t id = getMaterialId(name);
            try {
                auto converted = material->toMsMaterial(name);
                // A material without a scene-protocol form, such as the plain Material, gives null
                // and is passed over.
                if (!converted)
                    continue;
                // The id from getMaterialId replaces the one the pool assigned.
                converted->id = id;
                assets_.add(converted);
                addMaterialCarrierMesh(id, toUtf8Sized(name));
            } catch (const std::exception& e) {
                reportSkipped(name, e.what());
            }
        }
        cache->clearMaterials();
    }
    std::weak_ptr<QzRezaDive*> self = self_;
    sender_.on_prepare = [self] {
        if (auto link = self.lock())
            (*link)->prepareSend();
    };
    sender_.on_success = [self] {
        if (auto link = self.lock())
            (*link)->onSendSuccess();
    };
    sender_.may_send = [self] {
        auto link = self.lock();
        // The send is held back only while the object exists and reports that requests are
        // stopped.
        return !link || !(*link)->requestsStopped();
    };
    // Set on the send task; read after wait, which orders it.
    auto failed = std::make_shared<bool>(false);
    sender_.on_error = [failed] { *failed = true; };
    sender_.on_complete = [] {};
    sender_.start();
    // wait blocks until the send task ends, so delivered_ reflects this send's outcome.
    sender_.wait();
    delivered_ = !*failed;
}

void QzRezaDive::syncWithInstancePaths(bool includeAllMaterials) {
    syncRaw(includeAllMaterials);
}

void QzRezaDive::syncMerged(bool includeAllMaterials) {
    syncRaw(includeAllMaterials);
}

void QzRezaDive::prepareSend() {
    sender_.scene_settings.handedness = handedness();
    sender_.scene_settings.scale_factor = scale();
    // Only entries marked dirty since the last successful send are collected.
    sender_.transforms = castAll<ms::Transform>(entities_.getDirtyTransforms());
    sender_.geometries = castAll<ms::Transform>(entities_.getDirtyGeometries());
    sender_.materials = castAll<ms::Material>(assets_.getDirtyAssets());
    sender_.deleted_entities = entities_.getDeleted();
}

void QzRezaDive::onSendSuccess() {
    // Flags are cleared only on success, so a failed send leaves them set and the next sync sends
    // the same entries again.
    assets_.clearDirtyFlags();
    entities_.clearDirtyFlags();
}

}  // namespace QzPlugin
