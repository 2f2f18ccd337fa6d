/*
 * Lets a plain-pointer caller drive the renderer link: caller text, arrays and matrices are turned
 * into owned values, with null treated as empty, zero or identity, and then forwarded. A client
 * owns one link, which is a native QzSync in mode 0 or a QzRezaDive in mode 1, together with an
 * adapter over that link and a socket channel over the shared renderer socket. Object-building
 * calls go through the adapter, while cache, material, entity and camera-track calls go straight
 * to the link. Send and request calls run inside an exchange on the shared renderer link, so the
 * link's writes reach the socket that exchange holds. The free functions at the end configure that
 * shared renderer link and create clients; createSyncClient resets the scene cache, and destroy or
 * release ends a client.
 */
#include "QzPlugin/qz_sync_client.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "QzPlugin/constants.h"
#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/render_session.h"
#include "QzPlugin/renderer_discovery.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/renderer_socket.h"
#include "QzPlugin/renderer_socket_channel.h"
#include "QzPlugin/renderer_version.h"
#include "QzPlugin/text_buffer.h"

namespace QzPlugin {
namespace {

// A caller's text; null is the empty text.
std::u16string wide(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

// A null array or a count of zero or less gives an empty vector, so a negative count such as -3
// never turns into a huge size; otherwise exactly `count` elements of T are copied.
template <class T>
std::vector<T> copyOf(const T* values, int32_t count) {
    if (!values || count <= 0)
        return {};
    return std::vector<T>(values, values + count);
}

// Whether the installed renderer is at least `minimum` (compareVersions: a version with
// a part that is not a number where one is compared is not; an empty one is).
bool rendererAtLeast(const std::u16string& minimum) {
    return compareVersions(readRendererVersion(), minimum);
}

// A native model command on the published port. Without one (the link keeps none for 0
// and 0xFFFF) the request cannot be delivered, and no connection is tried.
int32_t sendOnPublishedPort(QzSync& link, int32_t command) {
    const std::optional<uint16_t> port = rendererLink().getPort();
    if (!port)
        return openModelRequestFailed;
    return link.sendModelCommand(*port, command);
}

}  // namespace

// Any mode other than 1 is taken as 0 (mode 2 gives the native link). In mode 1 the adapter gets
// the QzRezaDive's raw pointer before ownership moves into link_, and the pointer stays valid
// because moving a unique_ptr does not move the object it holds.
QzSyncClient::QzSyncClient(int32_t mode)
    : mode_(mode == 1 ? 1 : 0),
      channel_(std::make_unique<RendererSocketChannel>(rendererSocket())) {
    if (mode_ == 1) {
        auto link = std::make_unique<QzRezaDive>(renderSession().sender());
        adapter_ = std::make_unique<RezaDiveAdapter>(link.get());
        link_ = std::move(link);
    } else {
        link_ = std::make_unique<QzSync>();
        adapter_ = std::make_unique<MaxAdapter>(link_.get());
    }
    // The link's senders write through this channel, which the client owns.
    link_->setRendererChannel(channel_.get());
    index_ = std::make_unique<EntityIndex>();
}

// The adapter holds a raw pointer to the link, so it is released while the link still exists. Then
// the connection left open by an accepted open command is closed.
QzSyncClient::~QzSyncClient() {
    index_.reset();
    adapter_.reset();
    if (link_)
        link_->closeConnection();
}

// Unlike release, this drops the link's scene cache first. The client must not be used after
// either call.
void QzSyncClient::destroy() {
    link_->destroySceneCache();
    delete this;
}

void QzSyncClient::release() {
    delete this;
}

// Clearing the proxy flag makes the open command 7. The current sync mode decides whether the link
// appends "[M_Realtime]" (mode 1). The plain path also goes to the shared renderer link, where
// openModel later reads it for the proxy-parent text.
void QzSyncClient::setModelPath(const char16_t* path) {
    const std::u16string text = wide(path);
    link_->setOpenCommandProxy(false);
    link_->setModelPath(text, syncMode());
    rendererLink().setModelPath(text);
}

// Sets open command 17 and passes sync mode 0, so no suffix is appended. The shared renderer link
// keeps the path of the last setModelPath, and that path becomes the proxy parent.
void QzSyncClient::setProxyModelPath(const char16_t* path) {
    link_->setOpenCommandProxy(true);
    link_->setModelPath(wide(path), 0);
}

void QzSyncClient::setSceneSettings(float unit, int32_t handedness, int32_t upAxisMode) {
    link_->setSceneSettings(unit, handedness, upAxisMode);
}

void QzSyncClient::setSceneName(const char16_t* name) {
    link_->setSceneName(wide(name));
}

void QzSyncClient::setMaterialMode(int32_t mode) {
    link_->setMaterialMode(mode);
}

void QzSyncClient::setLinkFlag() {
    link_->setLinkFlag(1);
}

void QzSyncClient::clearLinkFlag() {
    link_->setLinkFlag(0);
}

// In sync mode 1 the render session opens the model. Otherwise command 7 or 17 goes to the
// published port. For 17 the proxy-parent text is "proxyparent=" followed by the path that
// setModelPath stored. The result follows sendModelCommand's mapping, or openModelRequestFailed
// when no port is published.
int32_t QzSyncClient::openModel() {
    if (syncMode() == 1)
        return openSessionModel();
    if (link_->openCommandCode() == 17)
        link_->setProxyParent(u"proxyparent=" + rendererLink().getModelPath());
    return sendOnPublishedPort(*link_, link_->openCommandCode());
}

// Ignores the proxy flag: command 11 for a renderer of at least 2.4, else 7.
int32_t QzSyncClient::openModelByVersion() {
    if (syncMode() == 1)
        return openSessionModel();
    return sendOnPublishedPort(*link_, rendererAtLeast(u"2.4") ? 11 : 7);
}

// The predicate turns false once stopRequests has been called on this link. Because it captures
// the raw link pointer, the client must outlive the open.
int32_t QzSyncClient::openSessionModel() {
    return renderSession().openModel([link = link_.get()] { return !link->requestsStopped(); });
}

void QzSyncClient::stopRequests() {
    link_->stopRequests();
}

int32_t QzSyncClient::sendModelCommand8() {
    return sendOnPublishedPort(*link_, 8);
}

bool QzSyncClient::isModelOpen() const {
    return link_->isOpen();
}

void QzSyncClient::closeConnection() {
    link_->closeConnection();
}

// The native link always reports delivery as true; a link that overrides lastSyncDelivered can
// report a failed delivery here.
bool QzSyncClient::flush() {
    link_->syncMerged(includeAllMaterials_);
    return link_->lastSyncDelivered();
}

// Same 2.4 threshold as openModelByVersion: newer renderers get the sync that also sends instance
// paths.
void QzSyncClient::flushByVersion() {
    if (rendererAtLeast(u"2.4"))
        link_->syncWithInstancePaths(includeAllMaterials_);
    else
        link_->syncRaw(includeAllMaterials_);
}

void QzSyncClient::countEntities(int32_t& first, int32_t& second) {
    link_->countEntities(first, second);
}

int32_t QzSyncClient::instanceCount() const {
    return int32_t(link_->instanceCount());
}

bool QzSyncClient::queueRemovalByHandle(const Instance* handle) {
    return index_->queueRemoval(*link_, handle);
}

namespace {

// A caller's 16-float matrix; null is the identity.
std::array<float, 16> matrixOf(const float* values) {
    // Row-major identity; when values are given, all 16 floats are copied over it, so the caller
    // must supply 16.
    std::array<float, 16> matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (values)
        std::copy(values, values + 16, matrix.begin());
    return matrix;
}

}  // namespace

// The temporary array from matrixOf lives until the end of the full expression, so data() stays
// valid for the whole adapter call.
void QzSyncClient::beginObject(const char16_t* name, const float* matrix, bool visible) {
    adapter_->beginObject(wide(name), matrixOf(matrix).data(), visible);
}

// Any non-zero value counts as visible.
void QzSyncClient::beginObject(const char16_t* name, const float* matrix, int32_t visible) {
    beginObject(name, matrix, visible != 0);
}

void QzSyncClient::beginObjectWithMaterial(const char16_t* name, const float* matrix,
                                           const char16_t* path, bool visible) {
    adapter_->beginObjectWithMaterial(wide(name), matrixOf(matrix).data(), wide(path), visible);
}

void QzSyncClient::beginObjectWithMaterialEx(const char16_t* name, const float* matrix,
                                             int32_t hint, const char16_t* path, bool visible) {
    adapter_->beginObjectWithMaterialEx(wide(name), matrixOf(matrix).data(), hint, wide(path),
                                        visible);
}

void QzSyncClient::endObject() {
    adapter_->endObject();
}

void QzSyncClient::addTriangle(const char16_t* material, const float* positions,
                               const float* normals, const float* uvs) {
    // A single triangle always uses coordXYZ order; addTriangles and addMesh pass the caller's
    // order cast to CoordOrder as given.
    adapter_->addTriangle(wide(material), positions, normals, uvs, coordXYZ);
}

void QzSyncClient::addTriangles(const char16_t* material, int32_t count, const float* positions,
                                const float* normals, const float* uvs, int32_t order) {
    adapter_->addTriangles(wide(material), count, positions, normals, uvs, CoordOrder(order));
}

void QzSyncClient::addMesh(const char16_t* material, int32_t vertexCount, const float* positions,
                           const float* normals, const float* uvs, int32_t indexCount,
                           const int32_t* indices, int32_t order) {
    adapter_->addMesh(wide(material), vertexCount, positions, normals, uvs, indexCount, indices,
                      CoordOrder(order));
}

void QzSyncClient::instanceObjectKeepMaterials(const char16_t* source, const char16_t* name,
                                               const float* matrix, bool visible) {
    adapter_->instanceObject(wide(source), wide(name), matrixOf(matrix).data(), visible);
}

void QzSyncClient::instanceObject(const char16_t* source, const char16_t* name, const float* matrix,
                                  const char16_t* path, bool visible) {
    adapter_->instanceObjectWithMaterial(wide(source), wide(name), matrixOf(matrix).data(),
                                         wide(path), visible);
}

void QzSyncClient::removeObject(const char16_t* name) {
    adapter_->removeObject(wide(name));
}

// Counts are element counts, not bytes: positionCount 9 copies 9 floats. Each array is copied even
// when it is null or has a count of zero or less (giving an empty array). A mesh of that name has
// its arrays replaced; otherwise a new mesh is added.
void QzSyncClient::addMeshToCache(const char16_t* name, const float* positions,
                                  int32_t positionCount, const float* normals, int32_t normalCount,
                                  const float* uvs, int32_t uvCount, const uint8_t* extra,
                                  int32_t extraLength, const int32_t* indices, int32_t indexCount) {
    const std::u16string meshName = wide(name);
    auto p = copyOf(positions, positionCount);
    auto n = copyOf(normals, normalCount);
    auto u = copyOf(uvs, uvCount);
    auto e = copyOf(extra, extraLength);
    auto i = copyOf(indices, indexCount);
    if (link_->hasMesh(meshName))
        link_->updateMesh(meshName, std::move(p), std::move(n), std::move(u), std::move(e),
                          std::move(i));
    else
        link_->addMesh(meshName, std::move(p), std::move(n), std::move(u), std::move(e),
                       std::move(i));
}

// An existing material (after '/' becomes '@') gets its XML replaced; a new name is added as a
// plain material with this XML.
void QzSyncClient::addMaterialXml(const char16_t* name, const char16_t* xml) {
    const std::u16string materialName = wide(name);
    if (link_->hasMaterial(materialName))
        link_->setMaterialXml(materialName, wide(xml));
    else
        link_->addMaterial(materialName, wide(xml));
}

void QzSyncClient::setEntityInt(int32_t kind, const char16_t* name, const char16_t* key,
                                int32_t value) {
    link_->setEntityInt(kind, wide(name), wide(key), value);
}

void QzSyncClient::setEntityFloat(int32_t kind, const char16_t* name, const char16_t* key,
                                  float value) {
    link_->setEntityFloat(kind, wide(name), wide(key), value);
}

void QzSyncClient::setEntityFloats(int32_t kind, const char16_t* name, const char16_t* key,
                                   const float* values, int32_t count) {
    // A null array or a count of zero or less reaches the link as count 0.
    link_->setEntityFloats(kind, wide(name), wide(key), values,
                           values && count > 0 ? size_t(count) : 0);
}

void QzSyncClient::setEntityString(int32_t kind, const char16_t* name, const char16_t* key,
                                   const char16_t* text) {
    const std::u16string value = wide(text);
    // size()+1 includes the terminating null that c_str() guarantees, so "abc" is passed with
    // count 4 and null text with count 1.
    link_->setEntityString(kind, wide(name), wide(key), value.c_str(), value.size() + 1);
}

void QzSyncClient::clearEntity(int32_t kind, const char16_t* name) {
    link_->clearEntityParams(kind, wide(name));
}

void QzSyncClient::removeEntityParam(int32_t kind, const char16_t* name, const char16_t* key) {
    link_->removeEntityParam(kind, wide(name), wide(key));
}

void QzSyncClient::addLight(const char16_t* name) {
    link_->addLight(wide(name));
}

void QzSyncClient::removeLight(const char16_t* name) {
    link_->removeLight(wide(name));
}

void QzSyncClient::clearLights() {
    link_->clearLights();
}

void QzSyncClient::addScene(const char16_t* name) {
    link_->addScene(wide(name));
}

void QzSyncClient::removeScene(const char16_t* name) {
    link_->removeScene(wide(name));
}

void QzSyncClient::clearScenes() {
    link_->clearScenes();
}

void QzSyncClient::setLightGroup(const char16_t* id, const char16_t* name) {
    link_->setLightGroup(wide(id), wide(name));
}

void QzSyncClient::removeLightGroup(const char16_t* id) {
    link_->removeLightGroup(wide(id));
}

void QzSyncClient::clearLightGroups() {
    link_->clearLightGroups();
}

void QzSyncClient::beginMaterial(const char16_t* name) {
    link_->beginMaterial(wide(name));
}

void QzSyncClient::clearMaterial(const char16_t* name) {
    link_->clearMaterialParams(wide(name));
}

void QzSyncClient::setMaterialType(const char16_t* name, int32_t templateIndex) {
    link_->setMaterialType(wide(name), templateIndex);
}

void QzSyncClient::setMaterialInt(const char16_t* name, const char16_t* key, int32_t value) {
    link_->setMaterialInt(wide(name), wide(key), value);
}

void QzSyncClient::setMaterialFloat(const char16_t* name, const char16_t* key, float value) {
    link_->setMaterialFloat(wide(name), wide(key), value);
}

void QzSyncClient::setMaterialString(const char16_t* name, const char16_t* key,
                                     const char16_t* text) {
    const std::u16string value = wide(text);
    link_->setMaterialString(wide(name), wide(key), value.c_str(), value.size() + 1);
}

void QzSyncClient::removeMaterialParam(const char16_t* name, const char16_t* key) {
    link_->removeMaterialParam(wide(name), wide(key));
}

void QzSyncClient::addCameraAnimation(const char16_t* name) {
    link_->addCameraAnimation(wide(name));
}

void QzSyncClient::removeCameraAnimation(const char16_t* name) {
    link_->removeCameraAnimation(wide(name));
}

void QzSyncClient::clearCameraAnimations() {
    link_->clearCameraAnimations();
}

int32_t QzSyncClient::addKeyFrame(int32_t kind, const char16_t* name, double time) {
    return link_->addKeyFrame(kind, wide(name), time);
}

int32_t QzSyncClient::findKeyFrame(int32_t kind, const char16_t* name, double time) {
    return link_->findKeyFrame(kind, wide(name), time);
}

void QzSyncClient::removeKeyFrame(int32_t kind, const char16_t* name, int32_t index) {
    link_->removeKeyFrame(kind, wide(name), index);
}

void QzSyncClient::clearKeyFrames(int32_t kind, const char16_t* name) {
    link_->clearKeyFrames(kind, wide(name));
}

// values must hold five doubles in the order value, left time, left value, right time and right
// value; a null pointer sends nothing.
void QzSyncClient::setKeyFrameCurve(int32_t kind, const char16_t* name, const char16_t* key,
                                    int32_t index, const double* values) {
    if (values)
        link_->setKeyFrameCurve(kind, wide(name), wide(key), index, values[0], values[1], values[2],
                                values[3], values[4]);
}

void QzSyncClient::setKeyFrameCurves(int32_t kind, const char16_t* name, const char16_t* key,
                                     int32_t index, const double* values, int32_t count) {
    // values must hold 5 × count doubles. A count of 0 is forwarded, while a negative count or a
    // null pointer does nothing.
    if (values && count >= 0)
        link_->setKeyFrameCurves(kind, wide(name), wide(key), index, values, size_t(count));
}

void QzSyncClient::clearKeyFrameParams(int32_t kind, const char16_t* name, int32_t index) {
    link_->clearKeyFrameParams(kind, wide(name), index);
}

void QzSyncClient::removeKeyFrameParam(int32_t kind, const char16_t* name, const char16_t* key,
                                       int32_t index) {
    link_->removeKeyFrameParam(kind, wide(name), wide(key), index);
}

void QzSyncClient::clearAllKeyFrameParams(int32_t kind, const char16_t* name) {
    link_->clearAllKeyFrameParams(kind, wide(name));
}

void QzSyncClient::removeKeyFrameParamAll(int32_t kind, const char16_t* name, const char16_t* key) {
    link_->removeKeyFrameParamAll(kind, wide(name), wide(key));
}

void QzSyncClient::addView(const char16_t* name, const char16_t* secondName, const float* block,
                           float fieldOfView) {
    // A null block queues the view with a nine-zero block.
    const float zero[9] = {};
    link_->addView(wide(name), wide(secondName), block ? block : zero, fieldOfView);
}

// Returns whether the exchange ran; among the callers here, only requestModelText looks at the
// result.
bool QzSyncClient::linkExchange(const std::function<void()>& body) {
    // The link's senders write through the channel, which goes straight to the socket
    // of the exchange that runSenderExchange holds.
    return runSenderExchange(rendererSocket(), rendererLink(), [&](RendererSocket&) { body(); });
}

void QzSyncClient::sendViews(const char16_t* documentName) {
    const std::u16string document = wide(documentName);
    linkExchange([&] { link_->sendViews(document); });
}

// A null block opens no exchange and sends nothing.
void QzSyncClient::sendCamera(const float* block, float fieldOfView) {
    if (block)
        linkExchange([&] { link_->sendCamera(block, fieldOfView); });
}

void QzSyncClient::sendLights() {
    linkExchange([&] { link_->sendLights(); });
}

void QzSyncClient::sendScenes() {
    linkExchange([&] { link_->sendScenes(); });
}

void QzSyncClient::sendProxyModels() {
    linkExchange([&] { link_->sendProxyModels(); });
}

void QzSyncClient::sendPlants() {
    linkExchange([&] { link_->sendPlants(); });
}

void QzSyncClient::sendCameraAnimations() {
    linkExchange([&] { link_->sendCameraAnimations(); });
}

void QzSyncClient::sendParameterSetA() {
    linkExchange([&] { link_->sendParameterSetA(); });
}

void QzSyncClient::sendParameterSetB() {
    linkExchange([&] { link_->sendParameterSetB(); });
}

void QzSyncClient::sendParameterSetC() {
    linkExchange([&] { link_->sendParameterSetC(); });
}

void QzSyncClient::sendTextPair(const char16_t* first, const char16_t* second) {
    linkExchange([&] { link_->sendStringPair(wide(first), wide(second)); });
}

// A failed exchange gives -1 and leaves the buffer untouched; otherwise the result is
// copyTextToBuffer's for the received text.
int32_t QzSyncClient::requestModelText(char16_t* buffer, uint32_t capacity) {
    std::u16string text;
    if (!linkExchange([&] { text = link_->requestModelText(); }))
        return -1;
    return copyTextToBuffer<char16_t>(text, buffer, capacity);
}

// This uses runExchange rather than runSenderExchange. Null text or a failed exchange gives 0,
// which looks the same as an answer of 0 from the renderer.
int32_t QzSyncClient::submitText(const char16_t* text) {
    if (!text || !runExchange(rendererSocket(), rendererLink(),
                              [&](RendererSocket&) { link_->submitText(text); }))
        return 0;
    return link_->lastSubmitAnswer();
}

void QzSyncClient::addProxyModelPlacement(const char16_t* name, const float* transform,
                                          const float* realWorldSize) {
    // transform must point to 16 floats and realWorldSize to 3; if either is null, nothing is
    // stored.
    if (transform && realWorldSize)
        link_->addProxyModel(wide(name), transform, realWorldSize);
}

bool QzSyncClient::addPlant(const char16_t* materialName, const char16_t* proxyModelId,
                            const char* params) {
    // Null params become empty text, which is not a JSON object, so addPlant rejects it and
    // returns false.
    return link_->addPlant(wide(materialName), wide(proxyModelId), params ? params : "");
}

int32_t QzSyncClient::exportToFile(const char16_t* path) {
    return link_->exportToFile(wide(path));
}

void QzSyncClient::exportMergedToFile(const char16_t* path) {
    link_->exportMergedToFile(wide(path));
}

void QzSyncClient::writeMaterialsXmlFile(const char16_t* path) {
    link_->writeMaterialsXmlFile(wide(path));
}

// Builds the package from the scene cache as it is; exportPackageWithFlag merges the meshes first.
bool QzSyncClient::exportPackage(const char16_t* path) {
    return link_->exportPackage(wide(path), false);
}

bool QzSyncClient::exportPackageWithFlag(const char16_t* path) {
    return link_->exportPackage(wide(path), true);
}

bool QzSyncClient::exportPackageFromFile(const char16_t* source, const char16_t* target) {
    return link_->exportPackageFromFile(wide(source), wide(target));
}

// A null pointer leaves the sync mode unchanged.
void setSyncMode(const int32_t* mode) {
    if (mode)
        rendererLink().setSyncMode(*mode);
}

int32_t syncMode() {
    return rendererLink().getSyncMode();
}

int32_t connectRenderer(const char16_t* clientName) {
    rendererLink().setClientName(wide(clientName));
    return rendererLink().connectWithRetry();
}

// The published session port is used only for a renderer of at least 2.11 whose port could be read
// and is held. Every other case falls back to defaultSessionPort.
uint16_t getSessionPort() {
    if (rendererAtLeast(u"2.11") && rendererLink().readPort(true))
        if (const std::optional<uint16_t> port = rendererLink().getPort(true))
            return *port;
    return defaultSessionPort;
}

// The first two arguments are ignored. Outside sync mode 1 nothing is configured and 0 is
// returned; otherwise the session is configured with the port, timeout and client name (null
// becomes ""), and its open result is returned.
int32_t startRenderSession(const char*, int32_t, int32_t timeoutMs, const char* clientName) {
    if (syncMode() != 1)
        return 0;
    renderSessionConfigure(getSessionPort(), timeoutMs, clientName ? clientName : "");
    return renderSessionOpenModel();
}

// The status is read with the refusal only when the caller asks for it, and only the refusal's low
// byte is stored.
int32_t getRendererStatus(uint8_t* refusal) {
    RendererLink& link = rendererLink();
    readRendererStatus(link, refusal != nullptr);
    if (refusal)
        *refusal = static_cast<uint8_t>(link.getRefusal() & 0xFF);
    return link.getStatus();
}

bool setInstallFolder(const char16_t* folder) {
    return rendererLink().setInstallFolder(wide(folder));
}

void setDccPluginInfo(const char16_t* text) {
    QzSync::setDccPluginInfo(wide(text));
}

// The client's link type follows the current sync mode. Its scene cache exists on return, and the
// caller ends the client with destroy or release.
QzSyncClient* createSyncClient() {
    auto* client = new QzSyncClient(syncMode());
    client->link()->resetSceneCache();
    return client;
}

int32_t copyRendererVersion(char16_t* buffer, uint32_t capacity) {
    return copyTextToBuffer<char16_t>(readRendererVersion(), buffer, capacity);
}

int32_t copyRendererLogFolder(char16_t* buffer, uint32_t capacity) {
    return copyTextToBuffer<char16_t>(rendererLogFolder(), buffer, capacity);
}

// Points to a static string literal, which the caller must not free.
const char* libraryVersion() {
    return "0.6.0.0";
}

}  // namespace QzPlugin
