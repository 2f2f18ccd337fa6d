// The renderer link: the scene cache, the link's parameter sets, lights, scenes and light
// groups, queued views, the model path and the scene settings with their converters. It
// opens the model over the renderer socket and runs the native sync of the scene cache.
// One caller at a time drives it; it has no lock of its own (stopRequests excepted).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "QzPlugin/camera_animation.h"
#include "QzPlugin/scene_cache.h"
#include "QzPlugin/sync_entity.h"
#include "ms/entity_converter.h"
#include "platform/shared_memory.h"

namespace QzPlugin {

class RendererChannel;

// A view queued for the renderer; the block (the camera block of the camera command) and
// the field of view are passed on unchanged.
struct ViewRecord {
    std::u16string name;
    std::u16string secondName;
    std::array<float, 9> block{};
    float fieldOfView = 0;
};

// An instance whose transform was replaced for the sync under way.
struct FixedInstance {
    Instance* instance = nullptr;
    Mesh* mesh = nullptr;
    std::array<float, 16> matrix{};
};

// A proxy model placed in the scene: its 4x4 transform as passed, then its size in world
// units (x, y, z).
struct ProxyPlacement {
    std::array<float, 16> transform{};
    std::array<float, 3> realWorldSize{};
};

// Scattering of a proxy model over a material.
struct PlantRecord {
    std::u16string proxyModelId;
    float density = 0;       // -1 .. 1
    float scale = 0.1f;      // 0.1 .. 2
    float randomHeight = 0;  // 0 .. 1
    float zScale = 0;
    float minDistance = 0;
};

// The most plant records one material keeps.
inline constexpr size_t maxPlantsPerMaterial = 6;

// Writes bytes to a file, a shared-memory block or the renderer socket.
using ByteWriter = std::function<void(const void* data, size_t count)>;

// A write position in a shared-memory block that never passes the block's end: a write
// that does not fit is refused whole and the cursor stays where it was.
class MappingCursor {
public:
    explicit MappingCursor(platform::SharedMemory& block);
    // Back to the start of the block.
    void rewind() { offset_ = 0; }
    bool write(const void* data, size_t count);
    size_t offset() const { return offset_; }
    // False once a write was refused.
    bool ok() const { return ok_; }

private:
    platform::SharedMemory* block_;
    size_t size_;
    size_t offset_ = 0;
    bool ok_ = true;
};

// The one-triangle mesh that carries every material through a native transfer.
inline constexpr std::u16string_view placeholderMeshName = u"@g@m@qz_";
// The path of material carrier instances.
inline constexpr std::u16string_view carrierInstancePath = u"@qz@gen@";

// The smallest r = a + step + 2 step + 4 step ... (step starting at 0.00512052) for which
// r - a, in float arithmetic, is at least 0.002: a coordinate distinct from a even where
// floats are coarse.
float nextDistinctCoordinate(float a);

class QzSync {
public:
    QzSync();
    virtual ~QzSync();
    QzSync(const QzSync&) = delete;
    QzSync& operator=(const QzSync&) = delete;

    // Material operations: each first turns every '/' of the name into '@'.
    // Adds a plain material with the XML when the name is new.
    virtual void addMaterial(const std::u16string& name, const std::u16string& xml);
    // Adds nothing to the counters here.
    virtual void countEntities(int32_t& first, int32_t& second);
    virtual int32_t getUpAxisMode() const { return upAxisMode_; }
    virtual int32_t getLinkFlag() const { return linkFlag_; }
    virtual const ms::EntityConverterList& getConverters() const { return converters_; }
    // Native sync: applies the queued removals; when instances remain, fixes instance
    // transforms, adds one carrier instance per material when includeAllMaterials, runs
    // the transfer, removes the carriers, restores the fixed instances and drops meshes
    // no instance uses.
    virtual void syncRaw(bool includeAllMaterials);
    virtual void syncWithInstancePaths(bool includeAllMaterials);
    // The same on a shallow copy of the cache whose meshes are merged first.
    virtual void syncMerged(bool includeAllMaterials);
    // Whether everything the last sync sent reached the renderer. The native link does
    // not tell: true.
    virtual bool lastSyncDelivered() const { return true; }
    // 0 and an empty text: the native link has no material ids.
    virtual int32_t getMaterialId(const std::u16string& name);
    virtual std::u16string getMaterialName(int32_t id);
    // scale = 100 / unit; converters rebuilt for (handedness, scale).
    virtual void setSceneSettings(const float& unit, int32_t handedness, int32_t upAxisMode);

    // Lifecycle and settings.
    SceneCache* resetSceneCache();
    void destroySceneCache();
    SceneCache* sceneCache() const { return cache_.get(); }
    // "[M_Realtime]" is appended for sync mode 1; parameter sets A and B take the result.
    void setModelPath(const std::u16string& path, int32_t syncMode);
    const std::u16string& modelPath() const { return modelPath_; }
    int32_t handedness() const { return handedness_; }
    float scale() const { return scale_; }
    void setSceneName(const std::u16string& name);
    void setMaterialMode(int32_t mode) { materialMode_ = mode; }
    int32_t materialMode() const { return materialMode_; }
    void setLinkFlag(int32_t flag) { linkFlag_ = flag; }
    void setProxyParent(const std::u16string& text) { proxyParent_ = text; }
    void setOpenCommandProxy(bool proxy) { proxyFlag_ = proxy; }
    int32_t openCommandCode() const { return proxyFlag_ ? 17 : 7; }
    bool isOpen() const { return open_; }
    static void setDccPluginInfo(const std::u16string& text);
    static std::u16string dccPluginInfo();

    // Materials (names with '/' turned into '@'); false or null when refused.
    void beginMaterial(const std::u16string& name);
    bool hasMaterial(const std::u16string& name) const;
    bool setMaterialXml(const std::u16string& name, const std::u16string& xml);
    bool setMaterialType(const std::u16string& name, int32_t index);
    bool clearMaterialParams(const std::u16string& name);
    bool removeMaterialParam(const std::u16string& name, const std::u16string& param);
    bool removeMaterial(const std::u16string& name);
    bool setMaterialInt(const std::u16string& name, const std::u16string& param, int32_t value);
    bool setMaterialFloat(const std::u16string& name, const std::u16string& param, float value);
    bool setMaterialString(const std::u16string& name, const std::u16string& param,
                           const char16_t* text, size_t count);

    // Meshes and instances.
    Mesh* addMesh(const std::u16string& name, std::vector<float> positions,
                  std::vector<float> normals, std::vector<float> uvs, std::vector<uint8_t> extra,
                  std::vector<int32_t> indices);
    // Replaces the arrays of an existing mesh as they come; nothing when absent.
    void updateMesh(const std::u16string& name, std::vector<float> positions,
                    std::vector<float> normals, std::vector<float> uvs, std::vector<uint8_t> extra,
                    std::vector<int32_t> indices);
    bool hasMesh(const std::u16string& name) const;
    bool removeMesh(const std::u16string& name);
    // An empty material name means "No Material"; a missing material is created first
    // (plain default material in material mode 0, typed-parameter material in mode 1).
    Instance* addInstance(const std::u16string& meshName, const std::u16string& materialName,
                          const float matrix[16], const std::u16string& path);
    // A new instance of the given instance's mesh and material under a new matrix and path.
    Instance* addInstanceLike(const Instance* instance, const float matrix[16],
                              const std::u16string& path);
    // Removed at the next sync.
    void queueRemoval(const Instance* instance);
    size_t instanceCount() const;

    // Views and light groups.
    void addView(const std::u16string& name, const std::u16string& secondName, const float block[9],
                 float fieldOfView);
    std::vector<ViewRecord>& views() { return views_; }
    void setLightGroup(const std::u16string& id, const std::u16string& name);
    void removeLightGroup(const std::u16string& id);
    void clearLightGroups();
    const std::unordered_map<std::u16string, std::u16string>& lightGroups() const {
        return lightGroups_;
    }

    // Entities sent to the renderer as JSON.
    SyncEntity& paramSetA() { return *paramSetA_; }
    SyncEntity& paramSetB() { return *paramSetB_; }
    SyncEntity& paramSetC() { return *paramSetC_; }
    std::unordered_map<std::u16string, std::unique_ptr<SyncEntity>>& lights() { return lights_; }
    std::unordered_map<std::u16string, std::unique_ptr<SyncEntity>>& scenes() { return scenes_; }

    // Entity kinds of the parameter operations.
    enum EntityKind : int32_t {
        ParamSetB = 0,
        Light = 1,
        Scene = 2,
        ParamSetA = 3,
        CameraTrack = 4,
        ParamSetC = 5,
    };
    // The parameters that a setter of this kind addresses: those of entityOfKind, or the
    // camera track of the name; null for a missing name or an unknown kind.
    QzEntity* selectEntity(int32_t kind, const std::u16string& name);
    void setEntityInt(int32_t kind, const std::u16string& name, const std::u16string& key,
                      int32_t value);
    void setEntityFloat(int32_t kind, const std::u16string& name, const std::u16string& key,
                        float value);
    void setEntityFloats(int32_t kind, const std::u16string& name, const std::u16string& key,
                         const float* values, size_t count);
    void setEntityString(int32_t kind, const std::u16string& name, const std::u16string& key,
                         const char16_t* text, size_t count);

    // Camera tracks. The operations with a kind act for CameraTrack only and on an
    // existing track; those with an index only for an index below the key-frame count.
    // A new track with its text parameter "Name", replacing one of that name.
    void addCameraAnimation(const std::u16string& name);
    void removeCameraAnimation(const std::u16string& name);
    void clearCameraAnimations() { cameraTracks_.clear(); }
    QzAnimationEntity* findCameraAnimation(int32_t kind, const std::u16string& name);
    // The new index; -1 when refused (no such track, another kind, a NaN time).
    int32_t addKeyFrame(int32_t kind, const std::u16string& name, double time);
    int32_t findKeyFrame(int32_t kind, const std::u16string& name, double time);
    void removeKeyFrame(int32_t kind, const std::u16string& name, int32_t index);
    void clearKeyFrames(int32_t kind, const std::u16string& name);
    // One curve key as the parameter `key` of key frame [index].
    void setKeyFrameCurve(int32_t kind, const std::u16string& name, const std::u16string& key,
                          int32_t index, double value, double leftTime, double leftValue,
                          double rightTime, double rightValue);
    // n curve keys (five doubles each) as one parameter of key frame [index].
    void setKeyFrameCurves(int32_t kind, const std::u16string& name, const std::u16string& key,
                           int32_t index, const double* groups, size_t n);
    void clearKeyFrameParams(int32_t kind, const std::u16string& name, int32_t index);
    void removeKeyFrameParam(int32_t kind, const std::u16string& name, const std::u16string& key,
                             int32_t index);
    void clearAllKeyFrameParams(int32_t kind, const std::u16string& name);
    void removeKeyFrameParamAll(int32_t kind, const std::u16string& name,
                                const std::u16string& key);
    // {"CameraAnimations": [track, ...]} in compact JSON.
    std::u16string buildCameraAnimationsJson() const;
    // 18 and the document on the caller's connection; the tracks are gone afterwards.
    void sendCameraAnimations();
    std::unordered_map<std::u16string, std::unique_ptr<QzAnimationEntity>>& cameraTracks() {
        return cameraTracks_;
    }

    // Export package. The package is built in packageFolderOf(target), which is emptied
    // first, so a package never carries files left by an earlier export.
    static std::u16string packageFolderOf(const std::u16string& target);
    // Empties the folder and creates it with its "textures" folder holding the texture
    // files of the materials; false, with a line on the standard error stream, when the
    // folder cannot be made or a texture not copied.
    bool preparePackageFolder(const std::u16string& folder);
    // In material mode 1, copies into the folder every image or light-profile file that a
    // typed-parameter material names; other files named by a material stay out of the
    // package. False at the first file that cannot be copied.
    bool copyTextures(const std::u16string& folder);
    // {"instanceIdArray": [path "/" material name per instance], "productID": new GUID};
    // the array only when there are instances. Nothing when the file cannot be opened.
    void writeInfoJson(const std::u16string& path) const;
    // Zips the folder into the target and deletes the folder; false, with a line on the
    // standard error stream and the folder left in place, when the zip fails.
    static bool compressPackageFolder(const std::u16string& folder, const std::u16string& target);
    // The package of the scene cache's stream (merged first when `merged`), materials XML,
    // texture files and info document. False, with a line on the standard error stream,
    // when a step fails.
    bool exportPackage(const std::u16string& target, bool merged);
    // The same with a copy of an existing scene file ("1." + its extension, or + its whole
    // name when it has none) and no info document.
    bool exportPackageFromFile(const std::u16string& source, const std::u16string& target);
    // Scenes and lights by name: add replaces an entity of the same name by an empty one.
    void addScene(const std::u16string& name);
    void removeScene(const std::u16string& name);
    void clearScenes();
    void addLight(const std::u16string& name);
    void removeLight(const std::u16string& name);
    void clearLights();
    // On the record that the kind selects: 0 parameter set B, 1 the light of the name, 2
    // the scene of the name, 3 parameter set A, 5 parameter set C; anything else, or a
    // name not held, does nothing.
    void removeEntityParam(int32_t kind, const std::u16string& name, const std::u16string& key);
    void clearEntityParams(int32_t kind, const std::u16string& name);
    // Appends a placement under the proxy-model id.
    void addProxyModel(const std::u16string& id, const float transform[16],
                       const float realWorldSize[3]);
    // Parses `paramsText` (a UTF-8 JSON object with the numbers or booleans "density",
    // "scale", "random_height", "z_scale" and "min_distance"), clamps density to -1..1,
    // scale to 0.1..2 and random_height to 0..1, and appends the record under the
    // material unless it already has six. Text that is not such an object, or a missing,
    // mistyped or out-of-float-range value, is rejected: false, nothing stored.
    bool addPlant(const std::u16string& materialName, const std::u16string& proxyModelId,
                  const std::string& paramsText);
    const std::unordered_map<std::u16string, std::vector<ProxyPlacement>>& proxyModels() const {
        return proxyModels_;
    }
    const std::unordered_map<std::u16string, std::vector<PlantRecord>>& plants() const {
        return plants_;
    }

    // The JSON documents, compact UTF-8 with keys in ascending byte order.
    std::string lightsDocument() const;
    std::string scenesDocument() const;
    std::string proxyModelsDocument() const;
    std::string plantsDocument() const;
    // {"instance_paths":[path + "/" + material name, ...]}, "null" without instances.
    static std::string instancePathsDocument(const SceneCache& cache);
    std::u16string buildInstancePathsJson(const SceneCache& cache) const;

    // Senders: each writes its command code and payload to the connection the caller has
    // opened (see setRendererChannel) and reads no reply.
    void sendCamera(const float cameraBlock[9], float fieldOfView);  // 5
    // 4; nothing, and the queue kept, for an empty document name; else the queue empties.
    void sendViews(const std::u16string& documentName);
    void sendStringPair(const std::u16string& first, const std::u16string& second);  // 6
    void sendParameterSetB();                                                        // 12
    void sendScenes();                                                               // 13
    void sendLights();                                                               // 14
    void sendParameterSetA();                                                        // 15
    // 19 and 20: nothing at all for an empty map; the map empties after sending.
    void sendProxyModels();
    void sendPlants();
    void sendParameterSetC();  // 22

    // The native scene stream: int32 format version, the header document as a wide
    // string, the material, instance and mesh records.
    static void writeInt32(const ByteWriter& out, int32_t value);
    static void writeWString(const ByteWriter& out, const std::u16string& text);
    static void writeMaterial(const ByteWriter& out, const IQzMaterial& material);
    static void writeInstance(const ByteWriter& out, const Instance& instance);
    static void writeMesh(const ByteWriter& out, const Mesh& mesh);
    static void writeView(const ByteWriter& out, const ViewRecord& view);
    void writeScene(const ByteWriter& out, const SceneCache& cache) const;
    // {"dccPluginInfo","materialVersion" (material mode + 1),"textureFolder",
    // "triangleCount"}.
    std::string buildHeaderJson(const SceneCache& cache) const;
    // "<QzMaterials_2>\n", every material's XML, "</QzMaterials_2>\n" in material mode 1;
    // the XML texts alone in mode 0.
    std::u16string buildMaterialsXml() const;
    // The byte writers.
    static ByteWriter toFile(std::FILE* file);
    static ByteWriter toShareMem(MappingCursor& cursor);
    ByteWriter toSocket();

    // Writes the scene stream of the cache to the file: 0 on success; -1 when the file
    // cannot be opened (nothing written) or a write failed; else the failed close's result.
    virtual int32_t exportToFile(const std::u16string& path);
    // The same for a merged copy of the cache; nothing reported.
    void exportMergedToFile(const std::u16string& path);
    // The materials XML as UTF-8 with CR LF line ends; nothing when the file cannot open.
    void writeMaterialsXmlFile(const std::u16string& path);
    // The largest single chunk of a shared-memory transfer of the cache, in bytes.
    static uint64_t computeStreamSize(const SceneCache& cache);
    // Whether a scene mapping can be made with `size` bytes: its size is 32 bits.
    static bool fitsSceneMapping(uint64_t size) { return size <= UINT32_MAX; }
    // The chunked transfer of the cache through the scene mapping and the connection. True
    // when it ran to its end (or there was nothing to send). A size that does not fit a
    // scene mapping stops it with a diagnostic before anything is mapped or sent; a
    // mapping that cannot be made or is smaller than asked, or a copy that does not fit,
    // stops it with a diagnostic before anything is written past the mapping.
    bool transferSharedMemory(SceneCache& cache, bool withInstancePaths);
    // The same with the mapping made `mappingSize` bytes large.
    bool transferSharedMemory(SceneCache& cache, bool withInstancePaths, uint64_t mappingSize);

    // Renderer-socket operations, over the channel set here (none: every exchange fails
    // as a connection that could not be made).
    void setRendererChannel(RendererChannel* channel) { channel_ = channel; }
    // Opens the model with a command: connects to the port (a failed connection gives
    // 8, the open flag stays clear and nothing is sent), sends the command and the model
    // path (and for command 17 the proxy-parent text), and maps the int32 answer: 0 gives
    // 0, sets the open flag and keeps the connection open, 1 gives 6, 2 gives 4, 3 gives
    // 2, anything else or no answer 7; every other non-zero result closes the connection.
    int32_t sendModelCommand(uint16_t port, int32_t command);
    // Exchanges on a connection the caller has opened.
    void submitText(const std::u16string& text);
    int32_t lastSubmitAnswer() const { return submitAnswer_; }
    std::u16string requestModelInfo();
    const std::u16string& lastReplyText() const { return lastReplyText_; }
    std::u16string requestModelText();
    // Closes the connection left open by an accepted open command.
    void closeConnection();

    // Ends the link's scene-protocol requests for good: a transfer running stops before
    // its next request and fails (what it held stays queued), and none starts later. Any
    // thread: for a link about to be replaced while a call still uses it.
    void stopRequests() { requestsStopped_ = true; }
    bool requestsStopped() const { return requestsStopped_; }

protected:
    // Steps of the native sync: world-space copies of sheared or extremely scaled
    // instances (and their restoration), mesh merging, and the shared-memory transfer.
    virtual void fixInstanceTransforms(SceneCache& cache);
    virtual void restoreFixedInstances();
    virtual void mergeMeshes(SceneCache& cache);
    virtual void transferScene(SceneCache& cache, bool withInstancePaths);

    // Adds the placeholder mesh (or refreshes its arrays) and one carrier instance per
    // material to `cache`; removeMaterialCarriers takes the instances out again.
    void addMaterialCarriers(SceneCache& cache);
    void removeMaterialCarriers(SceneCache& cache);
    void addPlaceholderMesh(SceneCache& cache);

    std::vector<Instance*> carrierInstances_;
    std::vector<FixedInstance> fixedInstances_;

private:
    void applyPendingRemovals();
    void nativeSync(bool includeAllMaterials, bool withInstancePaths);

    std::u16string modelPath_;
    int32_t handedness_ = 0;
    float scale_ = 1.0f;
    int32_t upAxisMode_ = 0;
    std::unique_ptr<SceneCache> cache_;
    int32_t linkFlag_ = 0;
    ms::EntityConverterList converters_;
    bool open_ = false;
    std::atomic<bool> requestsStopped_{false};
    std::u16string proxyParent_;
    bool proxyFlag_ = false;
    std::unique_ptr<SyncEntity> paramSetA_, paramSetB_, paramSetC_;
    std::unordered_map<std::u16string, std::unique_ptr<SyncEntity>> lights_;
    std::unordered_map<std::u16string, std::unique_ptr<SyncEntity>> scenes_;
    std::unordered_map<std::u16string, std::u16string> lightGroups_;
    std::unordered_map<std::u16string, std::unique_ptr<QzAnimationEntity>> cameraTracks_;
    std::vector<ViewRecord> views_;
    int32_t submitAnswer_ = 0;
    std::unordered_set<const Instance*> pendingRemovals_;
    int32_t materialMode_ = 0;
    std::u16string lastReplyText_;
    RendererChannel* channel_ = nullptr;
    std::unordered_map<std::u16string, std::vector<ProxyPlacement>> proxyModels_;
    std::unordered_map<std::u16string, std::vector<PlantRecord>> plants_;

    // The record that removeEntityParam and clearEntityParams act on, or null.
    SyncEntity* entityOfKind(int32_t kind, const std::u16string& name);
    // Sends a command code and a JSON document as a wide string.
    void sendDocument(int32_t command, const std::u16string& json);
};

// Every '/' of a material name turned into '@'.
std::u16string linkMaterialName(const std::u16string& name);

}  // namespace QzPlugin
