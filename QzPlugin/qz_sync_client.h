// The connector's programming interface: one QzSyncClient owns the renderer link (the
// native QzSync in sync mode 0, the scene-protocol QzRezaDive in mode 1) and an index of
// instance handles, and is driven by flat operations on wide C strings, float and int32
// arrays and plain numbers. Free functions act on the process-wide state: the sync mode,
// the connect procedure, the scene-protocol session, versions and identity.
//
// Nothing here throws to the caller: an unknown name does nothing, an unknown handle is a
// false result, and a renderer version with a part that is not a number, where a part is
// compared, is below every minimum (compareVersions).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QzPlugin/adapters.h"
#include "QzPlugin/entity_index.h"
#include "QzPlugin/qz_sync.h"
#include "QzPlugin/renderer_socket_channel.h"

namespace QzPlugin {

class RendererSocket;

// The scene-protocol port when the renderer publishes none.
inline constexpr uint16_t defaultSessionPort = 12121;

class QzSyncClient {
public:
    // Mode 1 builds the scene-protocol link over the process-wide session's sender; any
    // other mode the native link.
    explicit QzSyncClient(int32_t mode = 0);
    ~QzSyncClient();
    QzSyncClient(const QzSyncClient&) = delete;
    QzSyncClient& operator=(const QzSyncClient&) = delete;

    // Deletes the link's scene cache, then the client.
    void destroy();
    // Deletes the client (the link takes its scene cache with it).
    void release();

    QzSync* link() const { return link_.get(); }
    MaxAdapter* adapter() const { return adapter_.get(); }
    EntityIndex* entityIndex() const { return index_.get(); }
    void setIncludeAllMaterials(bool include) { includeAllMaterials_ = include; }
    bool includeAllMaterials() const { return includeAllMaterials_; }

    // Model path with the current sync mode's suffix; the renderer link keeps it as given.
    void setModelPath(const char16_t* path);
    // The path unchanged, sent with the proxy open command.
    void setProxyModelPath(const char16_t* path);
    void setSceneSettings(float unit, int32_t handedness, int32_t upAxisMode);
    void setSceneName(const char16_t* name);
    void setMaterialMode(int32_t mode);
    void setLinkFlag();
    void clearLinkFlag();
    // Mode 1: the session's open request; else the native open command (17 with a proxy
    // path, else 7) on the published port. Result codes of the open request (8 when no
    // port is published, without a connection tried, or the renderer socket does not
    // connect).
    int32_t openModel();
    int32_t openModelByVersion();
    // The client starts no further scene-protocol request: a flush or open request
    // running ends before its next request and fails (the open gives 8). Any thread.
    void stopRequests();
    int32_t sendModelCommand8();
    bool isModelOpen() const;
    void closeConnection();
    // Sends what changed; false when it did not all reach the renderer (it stays queued
    // for the next flush).
    bool flush();
    void flushByVersion();
    void countEntities(int32_t& first, int32_t& second);
    int32_t instanceCount() const;
    // False, with nothing queued, for a handle the index does not know.
    bool queueRemovalByHandle(const Instance* handle);

    // Objects, handed to the adapter. Texts are copied (null is empty), matrices are 16
    // floats (null is the identity); the coordinate order is the adapter's CoordOrder.
    void beginObject(const char16_t* name, const float* matrix, bool visible);
    void beginObject(const char16_t* name, const float* matrix, int32_t visible);
    void beginObjectWithMaterial(const char16_t* name, const float* matrix, const char16_t* path,
                                 bool visible);
    void beginObjectWithMaterialEx(const char16_t* name, const float* matrix, int32_t hint,
                                   const char16_t* path, bool visible);
    void endObject();
    void addTriangle(const char16_t* material, const float* positions, const float* normals,
                     const float* uvs);
    void addTriangles(const char16_t* material, int32_t count, const float* positions,
                      const float* normals, const float* uvs, int32_t order);
    void addMesh(const char16_t* material, int32_t vertexCount, const float* positions,
                 const float* normals, const float* uvs, int32_t indexCount, const int32_t* indices,
                 int32_t order);
    void instanceObjectKeepMaterials(const char16_t* source, const char16_t* name,
                                     const float* matrix, bool visible);
    void instanceObject(const char16_t* source, const char16_t* name, const float* matrix,
                        const char16_t* path, bool visible);
    void removeObject(const char16_t* name);

    // Native scene cache. Null arrays are empty.
    void addMeshToCache(const char16_t* name, const float* positions, int32_t positionCount,
                        const float* normals, int32_t normalCount, const float* uvs,
                        int32_t uvCount, const uint8_t* extra, int32_t extraLength,
                        const int32_t* indices, int32_t indexCount);
    // Replaces the XML of a plain material of that name, adds one when the name is new;
    // a typed-parameter material is left as it is.
    void addMaterialXml(const char16_t* name, const char16_t* xml);

    // Parameters by entity kind (QzSync::EntityKind).
    void setEntityInt(int32_t kind, const char16_t* name, const char16_t* key, int32_t value);
    void setEntityFloat(int32_t kind, const char16_t* name, const char16_t* key, float value);
    void setEntityFloats(int32_t kind, const char16_t* name, const char16_t* key,
                         const float* values, int32_t count);
    void setEntityString(int32_t kind, const char16_t* name, const char16_t* key,
                         const char16_t* text);
    void clearEntity(int32_t kind, const char16_t* name);
    void removeEntityParam(int32_t kind, const char16_t* name, const char16_t* key);

    // Lights, scenes and light groups.
    void addLight(const char16_t* name);
    void removeLight(const char16_t* name);
    void clearLights();
    void addScene(const char16_t* name);
    void removeScene(const char16_t* name);
    void clearScenes();
    void setLightGroup(const char16_t* id, const char16_t* name);
    void removeLightGroup(const char16_t* id);
    void clearLightGroups();

    // Materials; every '/' of a name is '@' in the stored name.
    void beginMaterial(const char16_t* name);
    void clearMaterial(const char16_t* name);
    void setMaterialType(const char16_t* name, int32_t templateIndex);
    void setMaterialInt(const char16_t* name, const char16_t* key, int32_t value);
    void setMaterialFloat(const char16_t* name, const char16_t* key, float value);
    void setMaterialString(const char16_t* name, const char16_t* key, const char16_t* text);
    void removeMaterialParam(const char16_t* name, const char16_t* key);

    // Camera tracks (kind 4 and an existing track only; indices below the count only).
    void addCameraAnimation(const char16_t* name);
    void removeCameraAnimation(const char16_t* name);
    void clearCameraAnimations();
    int32_t addKeyFrame(int32_t kind, const char16_t* name, double time);
    int32_t findKeyFrame(int32_t kind, const char16_t* name, double time);
    void removeKeyFrame(int32_t kind, const char16_t* name, int32_t index);
    void clearKeyFrames(int32_t kind, const char16_t* name);
    void setKeyFrameCurve(int32_t kind, const char16_t* name, const char16_t* key, int32_t index,
                          const double* values);
    void setKeyFrameCurves(int32_t kind, const char16_t* name, const char16_t* key, int32_t index,
                           const double* values, int32_t count);
    void clearKeyFrameParams(int32_t kind, const char16_t* name, int32_t index);
    void removeKeyFrameParam(int32_t kind, const char16_t* name, const char16_t* key,
                             int32_t index);
    void clearAllKeyFrameParams(int32_t kind, const char16_t* name);
    void removeKeyFrameParamAll(int32_t kind, const char16_t* name, const char16_t* key);

    // Proxy-model placements (16 floats, then 3) and plants (UTF-8 JSON parameters; false
    // when refused).
    void addProxyModelPlacement(const char16_t* name, const float* transform,
                                const float* realWorldSize);
    bool addPlant(const char16_t* materialName, const char16_t* proxyModelId, const char* params);

    // Native scene stream and export package.
    int32_t exportToFile(const char16_t* path);
    void exportMergedToFile(const char16_t* path);
    void writeMaterialsXmlFile(const char16_t* path);
    bool exportPackage(const char16_t* path);
    bool exportPackageWithFlag(const char16_t* path);
    bool exportPackageFromFile(const char16_t* source, const char16_t* target);

    // Renderer-socket commands: each one exchange (runSenderExchange) when the renderer's
    // status block reads non-zero and no other exchange holds the socket; failures end it
    // silently.
    void addView(const char16_t* name, const char16_t* secondName, const float* block,
                 float fieldOfView);
    void sendViews(const char16_t* documentName);
    void sendCamera(const float* block, float fieldOfView);
    void sendLights();
    void sendScenes();
    void sendProxyModels();
    void sendPlants();
    void sendCameraAnimations();
    void sendParameterSetA();
    void sendParameterSetB();
    void sendParameterSetC();
    void sendTextPair(const char16_t* first, const char16_t* second);
    // The received text's length + 1 (copied when the buffer holds it); -1 when nothing
    // was sent.
    int32_t requestModelText(char16_t* buffer, uint32_t capacity);
    // The renderer's answer when 0 or more, else 0; 0 when nothing was sent (a null text,
    // or another exchange holds the socket). The status block is not consulted.
    int32_t submitText(const char16_t* text);

private:
    // Runs the link's sender `body` in one exchange: false, with nothing sent, when the
    // status block is absent or reads 0, or the socket is in another exchange.
    bool linkExchange(const std::function<void()>& body);
    // The session's open request, asking the link before each request whether to go on.
    int32_t openSessionModel();

    int32_t mode_;
    std::unique_ptr<RendererSocketChannel> channel_;
    std::unique_ptr<QzSync> link_;
    std::unique_ptr<MaxAdapter> adapter_;
    std::unique_ptr<EntityIndex> index_;
    bool includeAllMaterials_ = false;
};

// Free functions on the process-wide state.
void setSyncMode(const int32_t* mode);
int32_t syncMode();
// Stores the client name (with "[M_Realtime]" in mode 1) and runs the connect procedure,
// once more after a pause when it gave 7.
int32_t connectRenderer(const char16_t* clientName);
// Mode 1: configures the session (the port from getSessionPort, not the argument) and
// asks the renderer to open the model; other modes: 0.
int32_t startRenderSession(const char* server, int32_t port, int32_t timeoutMs,
                           const char* clientName);
// The renderer's second published port when it is at least 2.11 and the block reads,
// else defaultSessionPort.
uint16_t getSessionPort();
// The status word; with `refusal`, the refusal word's low byte is stored there and the
// word is cleared in the status block.
int32_t getRendererStatus(uint8_t* refusal);
bool setInstallFolder(const char16_t* folder);
void setDccPluginInfo(const char16_t* text);
// A client of the current sync mode with a new empty scene cache.
QzSyncClient* createSyncClient();
int32_t copyRendererVersion(char16_t* buffer, uint32_t capacity);
int32_t copyRendererLogFolder(char16_t* buffer, uint32_t capacity);
const char* libraryVersion();

}  // namespace QzPlugin
