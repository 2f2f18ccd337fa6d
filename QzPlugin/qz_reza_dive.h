// The renderer link that ships the scene through the scene protocol: an entity manager
// for meshes, transforms and material carrier meshes, an asset manager for materials,
// and a table that gives every material name a lasting id ("No Material" is 0).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "QzPlugin/qz_sync.h"
#include "ms/asset_manager.h"
#include "ms/entity_manager.h"

namespace ms {
class AsyncSceneSender;
class Material;
}  // namespace ms

namespace tinyxml2 {
class XMLElement;
}

namespace QzPlugin {

// 64-bit FNV-1a over the UTF-16 code units of a text, low byte first.
struct Utf16Fnv1a {
    size_t operator()(const std::u16string& text) const;
};

class QzRezaDive : public QzSync {
public:
    // `sender` is the process-wide scene sender, already configured; it outlives the link.
    // Registers "No Material" (id 0) with its material and carrier mesh.
    explicit QzRezaDive(ms::AsyncSceneSender& sender);
    ~QzRezaDive() override;

    // With the link flag set: stores a plain material in the scene cache (name with '/'
    // turned into '@') unless the name exists. Otherwise converts the material XML and
    // registers the result under the name its "Name" element gives; XML that does not
    // parse, or a malformed number or colour, skips the material with a line on the
    // standard error stream. Never throws.
    void addMaterial(const std::u16string& name, const std::u16string& xml) override;
    // Adds 1 to `second` per geometry entity and to `first` per other entity.
    void countEntities(int32_t& first, int32_t& second) override;
    // Converts and registers the scene cache's materials, empties its material table
    // (keeping materials that cache instances still use), then runs one transfer of what
    // the managers hold dirty and waits for its end. A transfer that failed, or that
    // stopRequests ended before its next request, leaves all of it dirty, for the next
    // one. Never throws.
    void syncRaw(bool includeAllMaterials) override;
    void syncWithInstancePaths(bool includeAllMaterials) override;
    void syncMerged(bool includeAllMaterials) override;
    // False when the last transfer failed (a request refused, or the renderer went away
    // or stopped answering); true after one that succeeded or had nothing to send.
    bool lastSyncDelivered() const override { return delivered_; }
    // The name's id, given on first request in order from 0.
    int32_t getMaterialId(const std::u16string& name) override;
    // The name of an id; empty when no name has it.
    std::u16string getMaterialName(int32_t id) override;

    // Adds the hidden one-triangle mesh "/" + name + "_mtlCache" whose face carries `id`.
    void addMaterialCarrierMesh(int32_t id, const std::string& name);
    // Fills `material` from the children of a material XML root element, then registers
    // it (asset and carrier mesh). Throws std::invalid_argument or std::out_of_range for a
    // malformed number and std::runtime_error for a malformed colour, registering nothing.
    void convertMaterial(const tinyxml2::XMLElement& root,
                         const std::shared_ptr<ms::Material>& material);
    // Sets the texture-slot properties named prefix + "_map", "_invert", "_uv_on",
    // "_uv_stretch_x", "_uv_stretch_y", "_uv_offset_x", "_uv_offset_y",
    // "_uv_rotate_angle" from the children of a texture element. Throws as
    // convertMaterial.
    void convertTexture(const tinyxml2::XMLElement& texture, ms::Material& material,
                        const std::string& prefix);

    // The bodies of the sender's prepare and success callbacks.
    void prepareSend();
    void onSendSuccess();

    ms::EntityManager& entityManager() { return entities_; }
    ms::AssetManager& assetManager() { return assets_; }

private:
    // One line on the standard error stream: the material's name and why it was skipped.
    static void reportSkipped(const std::u16string& name, const std::string& why);
    void registerMaterial(const std::shared_ptr<ms::Material>& material);

    ms::AssetManager assets_;
    ms::EntityManager entities_;
    std::unordered_map<std::u16string, int32_t, Utf16Fnv1a> materialIds_;
    std::mutex materialIdsMutex_;
    ms::AsyncSceneSender& sender_;
    bool delivered_ = true;  // of the last transfer; the syncing thread's
    // The callbacks given to the sender hold a weak reference to this, so a callback run
    // after the link is gone does nothing.
    std::shared_ptr<QzRezaDive*> self_;
};

}  // namespace QzPlugin
