/*
 * A scene cache of meshes, materials and instances keyed by name backs this scene link, and every
 * cache call does nothing, or returns false or null, while no cache exists. Material names always
 * pass through linkMaterialName, so stored names use '@' where callers wrote '/'. Each sync first
 * applies the queued instance removals. It then bakes awkward transforms into world-space mesh
 * copies and, on request, adds carrier instances for every material. After transferring the scene
 * it undoes carriers and transforms in reverse order. A channel to the renderer serves model
 * requests, using the path setModelPath stores.
 */
#include "QzPlugin/qz_sync.h"

#include <bit>
#include <mutex>
#include <utility>

#include "QzPlugin/constants.h"
#include "QzPlugin/model_utils.h"
#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/text_conversion.h"
#include "ms/scene.h"

namespace QzPlugin {

namespace {

// The identity matrix is given to instances whose mesh was baked into world space, and to carriers
// when there is no instance to copy.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Function-local statics make the info text one value shared by every QzSync in the process. The
// mutex serialises reads and writes from any thread.
std::mutex& dccPluginInfoMutex() {
    static std::mutex mutex;
    return mutex;
}
std::u16string& dccPluginInfoText() {
    static std::u16string text;
    return text;
}

}  // namespace

// For example, "Wood/Oak" becomes "Wood@Oak". "Wood@Oak" maps to the same key, so the two names
// cannot be told apart.
std::u16string linkMaterialName(const std::u16string& name) {
    std::u16string out = name;
    for (char16_t& c : out)
        if (c == u'/')
            c = u'@';
    return out;
}

// The return value is a coordinate at least 0.002 beyond `a`. Near 0 the first step is enough.
// When `a` is so large that adding the step rounds back to `a`, the difference is 0, so the step
// keeps doubling and accumulating into r until the float sum moves past `a`.
float nextDistinctCoordinate(float a) {
    float step = std::bit_cast<float>(0x3BA7CA09u);  // 0.00512052
    float r = a + step;
    while (r - a < 0.002f) {
        step *= 2.0f;
        r += step;
    }
    return r;
}

// All three parameter sets exist from construction, so setModelPath can write to A and B without
// null checks.
QzSync::QzSync()
    : paramSetA_(std::make_unique<SyncEntity>()),
      paramSetB_(std::make_unique<SyncEntity>()),
      paramSetC_(std::make_unique<SyncEntity>()) {}

QzSync::~QzSync() = default;

void QzSync::addMaterial(const std::u16string& name, const std::u16string& xml) {
    if (cache_)
        cache_->addMaterial(linkMaterialName(name), xml);
}

void QzSync::countEntities(int32_t&, int32_t&) {}

// The base class keeps no id table, so every name has id 0.
int32_t QzSync::getMaterialId(const std::u16string&) {
    return 0;
}

std::u16string QzSync::getMaterialName(int32_t) {
    return {};
}

// The scale is 100 divided by the unit: a unit of 0.01 gives 10000, and a unit of 1 gives 100. The
// converters are rebuilt on every call from these settings.
void QzSync::setSceneSettings(const float& unit, int32_t handedness, int32_t upAxisMode) {
    handedness_ = handedness;
    upAxisMode_ = upAxisMode;
    scale_ = 100.0f / unit;
    ms::ConversionSettings options;  // flags 0, split limit -1, bone influence 4
    options.zup_correction = ms::ZUpCorrection::FlipYZ;
    ms::SceneSettings settings;
    settings.handedness = handedness_;
    settings.scale_factor = scale_;
    converters_ = ms::createConverters(options, settings, false);
}

// This replaces any existing cache, releasing the old one.
SceneCache* QzSync::resetSceneCache() {
    cache_ = SceneCache::create();
    return cache_.get();
}

void QzSync::destroySceneCache() {
    cache_.reset();
}

// With sync mode 1, "model.qz" becomes "model.qz[M_Realtime]". The stored path is what
// sendModelCommand, requestModelInfo and requestModelText send.
void QzSync::setModelPath(const std::u16string& path, int32_t syncMode) {
    modelPath_ = syncMode == 1 ? path + u"[M_Realtime]" : path;
    paramSetB_->setModelFilePath(modelPath_);
    paramSetA_->setModelFilePath(modelPath_);
}

void QzSync::setSceneName(const std::u16string& name) {
    if (cache_)
        cache_->name = name;
}

void QzSync::setDccPluginInfo(const std::u16string& text) {
    std::lock_guard lock(dccPluginInfoMutex());
    dccPluginInfoText() = text;
}

std::u16string QzSync::dccPluginInfo() {
    std::lock_guard lock(dccPluginInfoMutex());
    return dccPluginInfoText();
}

void QzSync::beginMaterial(const std::u16string& name) {
    if (cache_)
        cache_->addQzMaterial(linkMaterialName(name));
}

bool QzSync::hasMaterial(const std::u16string& name) const {
    return cache_ && cache_->hasMaterial(linkMaterialName(name));
}

bool QzSync::setMaterialXml(const std::u16string& name, const std::u16string& xml) {
    return cache_ && cache_->setMaterialXml(linkMaterialName(name), xml);
}

bool QzSync::setMaterialType(const std::u16string& name, int32_t index) {
    return cache_ && cache_->setMaterialType(linkMaterialName(name), index);
}

bool QzSync::clearMaterialParams(const std::u16string& name) {
    return cache_ && cache_->clearMaterialParams(linkMaterialName(name));
}

bool QzSync::removeMaterialParam(const std::u16string& name, const std::u16string& param) {
    return cache_ && cache_->removeMaterialParam(linkMaterialName(name), param);
}

bool QzSync::removeMaterial(const std::u16string& name) {
    return cache_ && cache_->removeMaterial(linkMaterialName(name));
}

bool QzSync::setMaterialInt(const std::u16string& name, const std::u16string& param,
                            int32_t value) {
    return cache_ && cache_->setMaterialInt(linkMaterialName(name), param, value);
}

bool QzSync::setMaterialFloat(const std::u16string& name, const std::u16string& param,
                              float value) {
    return cache_ && cache_->setMaterialFloat(linkMaterialName(name), param, value);
}

bool QzSync::setMaterialString(const std::u16string& name, const std::u16string& param,
                               const char16_t* text, size_t count) {
    return cache_ && cache_->setMaterialString(linkMaterialName(name), param, text, count);
}

Mesh* QzSync::addMesh(const std::u16string& name, std::vector<float> positions,
                      std::vector<float> normals, std::vector<float> uvs,
                      std::vector<uint8_t> extra, std::vector<int32_t> indices) {
    if (!cache_)
        return nullptr;
    return cache_->addMesh(name, std::move(positions), std::move(normals), std::move(uvs),
                           std::move(extra), std::move(indices));
}

void QzSync::updateMesh(const std::u16string& name, std::vector<float> positions,
                        std::vector<float> normals, std::vector<float> uvs,
                        std::vector<uint8_t> extra, std::vector<int32_t> indices) {
    Mesh* mesh = cache_ ? cache_->getMesh(name) : nullptr;
    if (!mesh)
        return;
    mesh->positions = std::move(positions);
    mesh->normals = std::move(normals);
    mesh->uvs = std::move(uvs);
    mesh->extra = std::move(extra);
    mesh->indices = std::move(indices);
}

bool QzSync::hasMesh(const std::u16string& name) const {
    return cache_ && cache_->hasMesh(name);
}

bool QzSync::removeMesh(const std::u16string& name) {
    return cache_ && cache_->removeMesh(name);
}

// An empty material name means noMaterialName. A material the cache lacks is created as a default
// material in mode 0 and as a Qz material in mode 1. In any other mode the cache's addInstance
// receives a name it does not hold.
Instance* QzSync::addInstance(const std::u16string& meshName, const std::u16string& materialName,
                              const float matrix[16], const std::u16string& path) {
    if (!cache_)
        return nullptr;
    const std::u16string material =
        materialName.empty() ? std::u16string(noMaterialName) : linkMaterialName(materialName);
    if (!cache_->hasMaterial(material)) {
        if (materialMode_ == 0)
            cache_->addDefaultMaterial(material);
        else if (materialMode_ == 1)
            cache_->addQzMaterial(material);
    }
    return cache_->addInstance(meshName, material, matrix, path);
}

// The copy is rebuilt from the instance's mesh and material names. A stored material name holds no
// '/', so mapping it again leaves it unchanged.
Instance* QzSync::addInstanceLike(const Instance* instance, const float matrix[16],
                                  const std::u16string& path) {
    if (!cache_ || !instance || !instance->mesh || !instance->material)
        return nullptr;
    return addInstance(instance->mesh->name, instance->material->getName(), matrix, path);
}

// Removal waits until the next sync's applyPendingRemovals. Queuing the same instance twice goes
// through insert, so the set holds it once.
void QzSync::queueRemoval(const Instance* instance) {
    pendingRemovals_.insert(instance);
}

size_t QzSync::instanceCount() const {
    return cache_ ? cache_->instances.size() : 0;
}

void QzSync::addView(const std::u16string& name, const std::u16string& secondName,
                     const float block[9], float fieldOfView) {
    ViewRecord view{name, secondName, {}, fieldOfView};
    std::copy(block, block + 9, view.block.begin());
    views_.push_back(std::move(view));
}

void QzSync::setLightGroup(const std::u16string& id, const std::u16string& name) {
    lightGroups_[id] = name;
}

void QzSync::removeLightGroup(const std::u16string& id) {
    lightGroups_.erase(id);
}

void QzSync::clearLightGroups() {
    lightGroups_.clear();
}

// The answer maps 0→0, 1→6, 2→4, 3→2 and anything else→7. Only 0 marks the model open; every other
// result closes the channel. Command 17 also sends the proxy parent.
int32_t QzSync::sendModelCommand(uint16_t port, int32_t command) {
    // A model that could not be asked for is not open: the request was not delivered.
    if (!channel_ || !channel_->connect(port))
        return openModelRequestFailed;
    channel_->sendInt32(command);
    channel_->sendWString(modelPath_);
    if (command == 17)
        channel_->sendWString(proxyParent_);
    const int32_t answer = channel_->receiveInt32();
    int32_t result = 7;
    switch (answer) {
        case 0:
            result = 0;
            break;
        case 1:
            result = 6;
            break;
        case 2:
            result = 4;
            break;
        case 3:
            result = 2;
            break;
        default:
            break;
    }
    if (result == 0)
        open_ = true;
    else
        channel_->close();
    return result;
}

void QzSync::submitText(const std::u16string& text) {
    if (!channel_) {
        submitAnswer_ = 0;
        return;
    }
    channel_->sendInt32(9);
    channel_->sendWString(text);
    const int32_t answer = channel_->receiveInt32();
    // A negative answer is stored as 0, the same value a missing channel gives.
    submitAnswer_ = answer < 0 ? 0 : answer;
}

std::u16string QzSync::requestModelInfo() {
    // The reply is cleared first, so without a channel the method returns empty rather than the
    // previous reply.
    lastReplyText_.clear();
    if (channel_) {
        channel_->sendInt32(16);
        channel_->sendWString(modelPath_);
        lastReplyText_ = channel_->receiveString();
    }
    return lastReplyText_;
}

std::u16string QzSync::requestModelText() {
    if (!channel_)
        return {};
    channel_->sendInt32(10);
    channel_->sendWString(modelPath_);
    return channel_->receiveString();
}

// The channel is closed only when sendModelCommand opened a model.
void QzSync::closeConnection() {
    if (!open_)
        return;
    if (channel_)
        channel_->close();
    open_ = false;
}

// An instance keeps its transform when its matrix is identity, or orthogonal without extreme
// scale. Otherwise it gets a world-space copy of its mesh and an identity matrix, and
// fixedInstances_ records the original for restoreFixedInstances. The counter makes names unique:
// the second copy made from mesh "Box" is "@qzfix@1Box".
void QzSync::fixInstanceTransforms(SceneCache& cache) {
    // Pointers first: adding meshes does not touch the instance list, but this keeps the
    // walk independent of it.
    std::vector<Instance*> instances;
    for (const auto& instance : cache.instances) instances.push_back(instance.get());
    int n = 0;
    for (Instance* instance : instances) {
        const float* matrix = instance->matrix.data();
        if (!instance->mesh || QzModelUtils::isIdentity(matrix))
            continue;
        if (QzModelUtils::isOrthogonal(matrix) && !QzModelUtils::hasExtremeScale(matrix))
            continue;
        const Mesh& source = *instance->mesh;
        const std::u16string name = u"@qzfix@" + fromUtf8(std::to_string(n)) + source.name;
        ++n;
        std::vector<float> positions = QzModelUtils::calcWorldVertex(source.positions, matrix);
        std::vector<float> normals;
        // Normals are transformed only when there is at least one full vector; otherwise the copy
        // has none.
        if (source.normals.size() >= 3)
            normals = QzModelUtils::calcWorldNormal(source.normals, matrix);
        // A fixed copy that cannot be added leaves the instance as it is.
        Mesh* fixed = cache.addMesh(name, std::move(positions), std::move(normals), source.uvs,
                                    source.extra, source.indices);
        if (!fixed)
            continue;
        fixedInstances_.push_back({instance, instance->mesh, instance->matrix});
        instance->mesh = fixed;
        std::copy(kIdentity, kIdentity + 16, instance->matrix.begin());
    }
}

// This puts back the original mesh and matrix. The world-space copies stay in the cache until
// removeUnreferencedMeshes drops them.
void QzSync::restoreFixedInstances() {
    for (const FixedInstance& fixed : fixedInstances_) {
        fixed.instance->mesh = fixed.mesh;
        fixed.instance->matrix = fixed.matrix;
    }
    fixedInstances_.clear();
}

void QzSync::mergeMeshes(SceneCache& cache) {
    QzModelUtils::mergeMeshes(cache);
}

void QzSync::applyPendingRemovals() {
    if (cache_)
        cache_->removeInstances(pendingRemovals_);
    pendingRemovals_.clear();
}

// The triangle sits at the first instance's first vertex, or at the origin. Its other corners lie
// one distinct step along x and along y, so it has area even at large coordinates. An existing
// placeholder is updated in place.
void QzSync::addPlaceholderMesh(SceneCache& cache) {
    float x = 0, y = 0, z = 0;
    if (!cache.instances.empty()) {
        const Mesh* first = cache.instances.front()->mesh;
        if (first && first->positions.size() >= 3) {
            x = first->positions[0];
            y = first->positions[1];
            z = first->positions[2];
        }
    }
    const float x2 = nextDistinctCoordinate(x);
    const float y2 = nextDistinctCoordinate(y);
    std::vector<float> positions = {x, y, z, x2, y, z, x, y2, z};
    std::vector<float> normals = {1, 0, 0, 1, 0, 0, 1, 0, 0};
    std::vector<float> uvs = {1, 0, 1, 0, 1, 0};
    const std::u16string name(placeholderMeshName);
    if (cache.hasMesh(name))
        cache.updateMesh(name, std::move(positions), std::move(normals), std::move(uvs), {},
                         {0, 1, 2});
    else
        cache.addMesh(name, std::move(positions), std::move(normals), std::move(uvs), {},
                      {0, 1, 2});
}

// Each material in the cache gets one instance of the placeholder mesh, placed with the first
// instance's matrix. The instances are recorded so removeMaterialCarriers can take them out after
// the transfer.
void QzSync::addMaterialCarriers(SceneCache& cache) {
    addPlaceholderMesh(cache);
    const std::u16string mesh(placeholderMeshName);
    const std::u16string path(carrierInstancePath);
    // Names first: adding instances does not change the table, but its order is taken once.
    std::vector<std::u16string> names;
    for (const auto& [name, material] : cache.materials) names.push_back(name);
    for (const auto& name : names) {
        const float* matrix =
            cache.instances.empty() ? kIdentity : cache.instances.front()->matrix.data();
        if (Instance* carrier = cache.addInstance(mesh, name, matrix, path))
            carrierInstances_.push_back(carrier);
    }
}

void QzSync::removeMaterialCarriers(SceneCache& cache) {
    for (Instance* carrier : carrierInstances_) cache.removeInstance(carrier);
    carrierInstances_.clear();
}

// An empty cache sends nothing, though queued removals are still applied. The steps after the
// transfer undo the steps before it, in reverse order.
void QzSync::nativeSync(bool includeAllMaterials, bool withInstancePaths) {
    applyPendingRemovals();
    if (!cache_ || cache_->instances.empty())
        return;
    fixInstanceTransforms(*cache_);
    if (includeAllMaterials)
        addMaterialCarriers(*cache_);
    transferScene(*cache_, withInstancePaths);
    removeMaterialCarriers(*cache_);
    restoreFixedInstances();
    // This drops the meshes no instance uses any more, among them the world-space copies
    // restoreFixedInstances left behind.
    cache_->removeUnreferencedMeshes();
}

void QzSync::syncRaw(bool includeAllMaterials) {
    nativeSync(includeAllMaterials, false);
}

void QzSync::syncWithInstancePaths(bool includeAllMaterials) {
    nativeSync(includeAllMaterials, true);
}

// Merging works on a copy, so the cache's own meshes and instances are not merged. Fixed
// transforms and carriers are made and undone on the copy, and only the unreferenced-mesh sweep
// runs on the cache.
void QzSync::syncMerged(bool includeAllMaterials) {
    applyPendingRemovals();
    if (!cache_ || cache_->instances.empty())
        return;
    auto copy = SceneCache::copy(*cache_);
    mergeMeshes(*copy);
    fixInstanceTransforms(*copy);
    if (includeAllMaterials)
        addPlaceholderMesh(*copy);
    // Carriers are added only when the copy holds materials. Their addPlaceholderMesh call then
    // finds the placeholder made above and updates it.
    if (includeAllMaterials && !copy->materials.empty())
        addMaterialCarriers(*copy);
    transferScene(*copy, false);
    removeMaterialCarriers(*copy);
    restoreFixedInstances();
    cache_->removeUnreferencedMeshes();
}

}  // namespace QzPlugin
