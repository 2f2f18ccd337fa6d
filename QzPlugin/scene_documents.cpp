// The link's entity maps and the JSON documents and socket payloads built from them.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <nlohmann/json.hpp>

#include "QzPlugin/qz_sync.h"
#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {

namespace {

using nlohmann::json;

std::string dump(const json& document) {
    // Texts come from toUtf8 and are valid UTF-8; replace keeps dump from ever throwing.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Each float is widened to double first, so the text shows the float's exact value in shortest
// double form: 0.1f is written as 0.10000000149011612, not 0.1.
json floats(const float* values, size_t count) {
    json array = json::array();
    for (size_t i = 0; i < count; ++i) array.push_back(double(values[i]));
    return array;
}

// The value under `key` as a float: a number or a boolean within the float range.
bool readPlantValue(const json& params, const char* key, float& out) {
    const auto it = params.find(key);
    if (it == params.end())
        return false;
    double value = 0;
    // Booleans count as numbers here: true reads as 1, false as 0.
    if (it->is_boolean())
        value = it->get<bool>() ? 1.0 : 0.0;
    else if (it->is_number())
        value = it->get<double>();
    else
        return false;
    // A double beyond FLT_MAX would not fit a float, so a value such as 1e39 makes the read fail
    // rather than being stored.
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

}  // namespace

void QzSync::addScene(const std::u16string& name) {
    // Assigning replaces any entity already stored under the name, so adding the same scene again
    // drops its parameters.
    scenes_[name] = std::make_unique<SyncEntity>();
}

void QzSync::removeScene(const std::u16string& name) {
    scenes_.erase(name);
}

void QzSync::clearScenes() {
    scenes_.clear();
}

void QzSync::addLight(const std::u16string& name) {
    // As with scenes, a repeated name gets a fresh entity without parameters.
    lights_[name] = std::make_unique<SyncEntity>();
}

void QzSync::removeLight(const std::u16string& name) {
    lights_.erase(name);
}

void QzSync::clearLights() {
    lights_.clear();
}

SyncEntity* QzSync::entityOfKind(int32_t kind, const std::u16string& name) {
    auto find = [&name](auto& map) -> SyncEntity* {
        const auto it = map.find(name);
        return it == map.end() ? nullptr : it->second.get();
    };
    switch (kind) {
        // Kinds 0, 3 and 5 each give one fixed parameter set and ignore the name; kinds 1 and 2
        // look the name up among lights and scenes; any other kind, 4 included, gives null.
        case 0:
            return paramSetB_.get();
        case 1:
            return find(lights_);
        case 2:
            return find(scenes_);
        case 3:
            return paramSetA_.get();
        case 5:
            return paramSetC_.get();
        default:
            return nullptr;
    }
}

void QzSync::removeEntityParam(int32_t kind, const std::u16string& name,
                               const std::u16string& key) {
    // An unknown kind or name is not an error: nothing happens.
    if (SyncEntity* entity = entityOfKind(kind, name))
        entity->parameters().removeParam(key);
}

void QzSync::clearEntityParams(int32_t kind, const std::u16string& name) {
    if (SyncEntity* entity = entityOfKind(kind, name))
        entity->parameters().clear();
}

void QzSync::addProxyModel(const std::u16string& id, const float transform[16],
                           const float realWorldSize[3]) {
    ProxyPlacement placement;
    std::copy(transform, transform + 16, placement.transform.begin());
    std::copy(realWorldSize, realWorldSize + 3, placement.realWorldSize.begin());
    // Placements accumulate per id; a second call with the same id adds another entry rather than
    // replacing the first.
    proxyModels_[id].push_back(placement);
}

bool QzSync::addPlant(const std::u16string& materialName, const std::u16string& proxyModelId,
                      const std::string& paramsText) {
    // With exceptions off, unreadable text gives a discarded value, which is not an object, so the
    // plant is refused instead of an exception being thrown.
    const json params = json::parse(paramsText, nullptr, false);
    PlantRecord record{proxyModelId};
    // All five keys must be present as numbers or booleans; when any read fails, plants_ is not
    // touched at all.
    if (!params.is_object() || !readPlantValue(params, "density", record.density) ||
        !readPlantValue(params, "scale", record.scale) ||
        !readPlantValue(params, "random_height", record.randomHeight) ||
        !readPlantValue(params, "z_scale", record.zScale) ||
        !readPlantValue(params, "min_distance", record.minDistance))
        return false;
    // Only these three are clamped: a scale of 5 is stored as 2 and a density of -3 as -1, while
    // z_scale and min_distance keep the value read.
    record.density = std::clamp(record.density, -1.0f, 1.0f);
    record.scale = std::clamp(record.scale, 0.1f, 2.0f);
    record.randomHeight = std::clamp(record.randomHeight, 0.0f, 1.0f);
    auto& records = plants_[materialName];
    // The cap applies per material name; once one material reaches it, its further plants are
    // refused while other materials still take them.
    if (records.size() >= maxPlantsPerMaterial)
        return false;
    records.push_back(std::move(record));
    return true;
}

std::string QzSync::lightsDocument() const {
    json document;
    // Pushing onto a missing key turns it into an array, so "groups" and "lights" appear only when
    // they have an entry; the model path is always present.
    for (const auto& [id, name] : lightGroups_)
        document["groups"].push_back({{"id", toUtf8(id)}, {"name", toUtf8(name)}});
    for (const auto& [name, light] : lights_) document["lights"].push_back(light->toJson());
    document["model_file_path"] = toUtf8(modelPath_);
    return dump(document);
}

std::string QzSync::scenesDocument() const {
    json document;
    document["model_file_path"] = toUtf8(modelPath_);
    for (const auto& [name, scene] : scenes_) document["scenes"].push_back(scene->toJson());
    return dump(document);
}

std::string QzSync::proxyModelsDocument() const {
    json document;
    document["from_qz_orlo"] = true;
    document["model_file_path"] = toUtf8(modelPath_);
    for (const auto& [id, placements] : proxyModels_)
        for (const ProxyPlacement& placement : placements)
            document["proxy_models"].push_back(
                {{"id", toUtf8(id)},
                 {"real_world_size", floats(placement.realWorldSize.data(), 3)},
                 {"transform", floats(placement.transform.data(), 16)}});
    return dump(document);
}

std::string QzSync::plantsDocument() const {
    json document;
    document["model_file_path"] = toUtf8(modelPath_);
    // Unlike the other documents, spread_plants is set to an empty array up front, so the key is
    // present even with no plants.
    document["spread_plants"] = json::array();
    for (const auto& [material, records] : plants_) {
        json entry = {{"material_name", toUtf8(material)}};
        json ids = json::array();
        for (const PlantRecord& r : records) {
            entry["params"] = {{"density", double(r.density)},
                               {"min_distance", double(r.minDistance)},
                               {"random_height", double(r.randomHeight)},
                               {"scale", double(r.scale)},
                               {"z_scale", double(r.zScale)}};
            ids.push_back(toUtf8(r.proxyModelId));
        }
        entry["proxy_model_id"] = std::move(ids);
        document["spread_plants"].push_back(std::move(entry));
    }
    return dump(document);
}

std::string QzSync::instancePathsDocument(const SceneCache& cache) {
    json document;
    for (const auto& instance : cache.instances) {
        const std::u16string material = instance->material ? instance->material->getName() : u"";
        // Each entry is the instance path, a slash and the material name: "/root/a" with material
        // "Red" gives "/root/a/Red"; without a material the entry ends in the slash. With no
        // instances the document stays null and dumps as null.
        document["instance_paths"].push_back(toUtf8(instance->path + u"/" + material));
    }
    return dump(document);
}

std::u16string QzSync::buildInstancePathsJson(const SceneCache& cache) const {
    return fromUtf8(instancePathsDocument(cache));
}

void QzSync::sendDocument(int32_t command, const std::u16string& document) {
    // Without a channel nothing is sent; the command number goes first, then the document as one
    // string.
    if (!channel_)
        return;
    channel_->sendInt32(command);
    channel_->sendWString(document);
}

void QzSync::sendCamera(const float cameraBlock[9], float fieldOfView) {
    if (!channel_)
        return;
    // The 36 bytes are the nine floats of the camera block and the 4 after them the field of view,
    // both in host layout, followed by the model path.
    channel_->sendInt32(5);
    channel_->sendBytes(cameraBlock, 36);
    channel_->sendBytes(&fieldOfView, 4);
    channel_->sendWString(modelPath_);
}

void QzSync::sendViews(const std::u16string& documentName) {
    // An empty document name sends nothing and leaves the queued views for a later call.
    if (!channel_ || documentName.empty())
        return;
    channel_->sendInt32(4);
    channel_->sendWString(documentName);
    channel_->sendInt32(static_cast<int32_t>(views_.size()));
    for (const ViewRecord& view : views_) {
        channel_->sendWString(view.name);
        channel_->sendWString(view.secondName);
        channel_->sendBytes(view.block.data(), 36);
        channel_->sendBytes(&view.fieldOfView, 4);
    }
    // Each view goes out once: the queue is emptied after all of them have been written to the
    // channel.
    views_.clear();
}

void QzSync::sendStringPair(const std::u16string& first, const std::u16string& second) {
    if (!channel_)
        return;
    channel_->sendInt32(6);
    channel_->sendWString(first);
    channel_->sendWString(second);
}

void QzSync::sendParameterSetB() {
    sendDocument(12, paramSetB_->toJsonString());
}

void QzSync::sendScenes() {
    sendDocument(13, fromUtf8(scenesDocument()));
}

void QzSync::sendLights() {
    sendDocument(14, fromUtf8(lightsDocument()));
}

void QzSync::sendParameterSetA() {
    sendDocument(15, paramSetA_->toJsonString());
}

void QzSync::sendProxyModels() {
    // An empty map sends nothing; after sending, the placements are cleared, so each goes out
    // once.
    if (proxyModels_.empty())
        return;
    sendDocument(19, fromUtf8(proxyModelsDocument()));
    proxyModels_.clear();
}

void QzSync::sendPlants() {
    // Same rule as proxy models: nothing when empty, cleared once sent.
    if (plants_.empty())
        return;
    sendDocument(20, fromUtf8(plantsDocument()));
    plants_.clear();
}

void QzSync::sendParameterSetC() {
    sendDocument(22, paramSetC_->toJsonString());
}

}  // namespace QzPlugin
