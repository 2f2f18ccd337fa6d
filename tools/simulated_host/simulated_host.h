// A simulated CAD host for a plug-in module: it provides every host interface the
// module uses, records each call, lets a test make any of them fail, and runs the
// host's two threads: a main thread with a request queue (module entries, tool events,
// notifications and the module's generic requests run there) and a graphics-system
// thread that delivers operations to registered listeners.
//
// The graphics thread plays the document's graphics scene as the host would: when a
// listener registers, the set-up (its answer is the tessellation level), the proxy
// objects' parameter bytes asked of its proxy-object listener, and then the whole
// scene as one change block (proxy objects, lights, materials, tessellations, objects
// with their transforms and materials); later each edit (add, move, re-material or
// delete an object; new geometry; a changed material; add, change or remove a light) as
// a change block of its own, an edit of a material or light behind a proxy opening with
// the proxy's parameter bytes asked anew, and each camera move as a single event outside
// any block. The scene is touched on the graphics thread only.
//
// One SimulatedHost may exist at a time: the module's host callback is a plain
// function that finds it through a process-wide pointer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/string_file.h"
#include "tools/simulated_host/document.h"
#include "tools/simulated_host/host_objects.h"
#include "tools/simulated_host/loaded_module.h"
#include "tools/simulated_host/task_thread.h"

namespace simulated_host {

using namespace std::chrono_literals;

// The mode bar the host shows for the active tool: buttons in order with their image,
// state (-1 for a button without one) and enabled flag, and the help entries.
struct ModeBarButton {
    std::u16string image;
    int32_t state = -1;
    bool enabled = true;
    bool pressed = false;
};

class SimulatedHost final : public platform::host::HostFunctionTable,
                            public platform::host::HostMain,
                            public platform::host::ProgressWindow,
                            public platform::host::DocumentFile,
                            public platform::host::Folders,
                            public platform::host::FileWriter,
                            public platform::host::GraphicsSystem,
                            public platform::host::ModeBar {
public:
    struct Options {
        std::filesystem::path resources;  // holds <resource id>/Strings/<file>.vwstrings
        std::u16string userFolder;        // folder kind 0, ending with a separator
    };

    explicit SimulatedHost(Options options);
    ~SimulatedHost();
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    // The host callback handed to plugin_module_main.
    static int64_t hostCallback(int32_t selector, void* data);

    // ---- Test control ----
    // The document; its graphics scene goes to the graphics thread.
    void setDocument(Document document);
    Document document() const;
    // Makes an operation fail (or work again). Names: "functionTable", "mainInterface",
    // "queryInterface:<ProgressWindow|DocumentFile|Folders|FileWriter|GraphicsSystem>",
    // and each operation's own name ("fullPath", "fileName", "folder", "string",
    // "alert", "activeLayerType", "activeLayerProjection", "postRequest",
    // "addNotification", "registerExtension", "registerListener", "write", ...).
    void setFailing(const std::string& operation, bool failing = true);

    // Every recorded call as a line of UTF-8 ("alert <text>", "progress title <t>", ...).
    std::vector<std::string> calls() const;
    // The recorded lines that begin with prefix.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    std::vector<std::u16string> alerts() const;
    void clearCalls();
    // References held on host interfaces right now (0 once the module released all).
    int32_t outstandingReferences() const;
    // Registered tool extensions as "group interface" id pairs.
    std::vector<std::pair<platform::host::InterfaceId, platform::host::InterfaceId>> extensions()
        const;

    // ---- Threads ----
    // Runs a task on the host's main thread and waits for it (see TaskThread::run).
    void runOnMain(std::function<void()> task, std::chrono::milliseconds limit = 30s);
    // Runs every generic request queued so far (and those they queue) on the main
    // thread; returns the number run.
    int runPendingRequests();
    // Waits until a generic request is queued, or the limit passes.
    bool waitForRequest(std::chrono::milliseconds limit = 10s);
    // Delivers a notification to every handler of the code, on the main thread.
    void notify(int32_t code, uint64_t data);
    // Delivers operations to the registered listeners on the graphics thread and waits
    // (see TaskThread::run).
    void playOperations(std::vector<platform::host::Operation> operations,
                        std::chrono::milliseconds limit = 30s);

    // ---- Graphics scene playback ----
    // Whether a registration makes the graphics thread play the set-up and the whole
    // scene to the new listener (on by default).
    void setPlayOnRegistration(bool on);
    // Whether unregistering waits for a listener call still running (on by default; off
    // acts as a host that returns at once).
    void setUnregisterWaits(bool on);
    // Whether a string lookup made off the main thread is served by the main thread, as
    // by a host whose string resources belong to it (off by default): the lookup waits
    // until the main thread has ended the task it runs, at most 10 s, after which it fails
    // as a lookup the host gave up. Records "string waits <key>", then "string served
    // <key>" (on the main thread) or "string gave up <key>".
    void setStringsOnMainThread(bool on);
    // Waits until the graphics thread has played everything queued before the call.
    void waitForGraphics(std::chrono::milliseconds limit = 30s);
    // The tessellation level the last set-up was answered with (-1 before any).
    int32_t answeredTessellationLevel() const;
    // Edits of the scene, each played to the listeners as one change block (begin, the
    // event, end); they return once the block's end was delivered. False, with nothing
    // played, for an unknown object.
    bool moveObject(const platform::vgs::HostId& object, const platform::vgs::Matrix4& transform,
                    std::chrono::milliseconds limit = 30s);
    bool setObjectMaterials(const platform::vgs::HostId& object,
                            std::vector<std::vector<platform::vgs::HostId>> slots,
                            std::chrono::milliseconds limit = 30s);
    // Removes the object, and its tessellation when no other object uses it.
    bool deleteObject(const platform::vgs::HostId& object, std::chrono::milliseconds limit = 30s);
    // Gives a light of the scene new parameters (light modify), or removes it (light
    // remove). False, with nothing played, for an unknown light.
    bool setLight(const SceneLight& light, std::chrono::milliseconds limit = 30s);
    bool removeLight(const platform::vgs::HostId& light, std::chrono::milliseconds limit = 30s);
    // A material whose host object or values changed: the host asks the proxy-object
    // listener anew for the parameter bytes of the host objects behind the material's
    // proxy and plays them (proxy-object modify) before the material modify with the new
    // colour. False, with nothing played, for an unknown material.
    bool modifyMaterial(const SceneMaterial& material, std::chrono::milliseconds limit = 30s);
    // New geometry for a tessellation (tessellation modify). False, with nothing played,
    // for an unknown tessellation.
    bool modifyTessellation(const SceneTessellation& tessellation,
                            std::chrono::milliseconds limit = 30s);
    // A new object (object add, its transform, its materials); a tessellation given with it
    // is added first in the same block (tessellation add and modify). False, with nothing
    // played, when an object (or the given tessellation) of that id exists.
    bool addObject(const SceneObject& object, std::optional<SceneTessellation> tessellation = {},
                   std::chrono::milliseconds limit = 30s);
    // A new light: the host asks the proxy-object listener for the parameter bytes of the
    // light's host object and plays them, then the light add naming its proxy and the
    // light modify with its parameters. False, with nothing played, when a light of that
    // id exists.
    bool addLight(const SceneLight& light, std::chrono::milliseconds limit = 30s);
    // A view change: the camera modify event alone, as the host sends it while the user
    // moves the view. Returns once it was delivered.
    void moveCamera(const platform::vgs::CameraEvent& camera,
                    std::chrono::milliseconds limit = 30s);
    // Tool events as the host delivers them to the active tool's sink, on the main
    // thread. Activation clears the mode bar first: the sink paints it anew.
    bool activateTool(platform::host::ToolEventSink& sink);
    void deactivateTool(platform::host::ToolEventSink& sink);
    void clickModeBarButton(platform::host::ToolEventSink& sink, int32_t index);
    // Checks an image path the module hands the host, as the host reads it: relative to
    // the resources folder, inside it, a file that decodes. False, with a recorded
    // "image missing <path>", "image outside <path>" or "image unreadable <path>: <why>",
    // otherwise. Every image of the mode bar is checked as it is set.
    bool checkImage(const std::u16string& path);
    // The mode bar's buttons and help.
    std::vector<ModeBarButton> modeBarButtons() const;
    std::vector<platform::host::ModeBarButtonHelp> modeBarHelp() const;
    platform::host::ModeBar& modeBar() { return *this; }
    // The document's host objects (materials, images, lights) behind the object,
    // OpenPBR and image interfaces.
    HostObjects& objects() { return objects_; }

    // ---- Interfaces ----
    void addRef() override;
    void release() override;

    // HostFunctionTable
    Interface* bindPartition(const std::string& name) override;
    Interface* queryInterface(const platform::host::InterfaceId& id) override;

    // HostMain
    bool registerExtension(const platform::host::InterfaceId& group,
                           const platform::host::InterfaceId& interface, bool flag) override;
    bool addNotification(int32_t code, const void* owner,
                         platform::host::NotificationHandler handler) override;
    void removeNotification(int32_t code, const void* owner) override;
    bool postRequest(int32_t code, platform::host::RequestHandler handler) override;
    bool variableBool(int32_t selector, bool& value) override;
    bool preference(int32_t selector, int32_t& value) override;
    bool setPreference(int32_t selector, int32_t value) override;
    void alert(const std::u16string& text, const std::u16string& advice,
               const std::u16string& okText, const std::u16string& cancelText,
               const std::u16string& customText, bool minorAlert) override;
    bool string(const std::u16string& resource, const std::u16string& file,
                const std::u16string& key, std::u16string& text) override;
    bool activeLayerType(int32_t& type) override;
    bool activeLayerProjection(int32_t& projection) override;
    int32_t savedViewCount() override;
    bool savedViewName(int32_t index, std::u16string& name) override;
    bool restoreSavedView(int32_t index) override;
    bool currentViewCamera(platform::host::ViewCamera& camera) override;

    // ProgressWindow
    bool open(int32_t flag) override;
    void setTitle(const std::u16string& title) override;
    void start(int32_t position, int32_t range) override;
    void advance(int32_t steps) override;
    void close() override;

    // DocumentFile
    bool fullPath(std::u16string& path, bool& hasFile) override;
    bool fileName(std::u16string& name) override;

    // Folders
    bool folder(int32_t kind, std::u16string& path) override;

    // FileWriter
    bool write(const std::u16string& path, const std::vector<uint8_t>& bytes) override;

    // GraphicsSystem
    bool hasListener(const std::u16string& name) override;
    bool registerListener(const std::u16string& name, platform::host::OperationListener operations,
                          platform::host::ProxyObjectListener proxies, bool flag1,
                          bool flag2) override;
    bool unregisterListener(const std::u16string& name) override;

    // ModeBar
    void addButton(const std::u16string& imagePath, int32_t state) override;
    void addButton(const std::u16string& imagePath) override;
    void setButtonImage(int32_t index, const std::u16string& imagePath, bool pressed) override;
    void enableButton(int32_t index, bool enabled) override;
    void setButtonState(int32_t index, int32_t state) override;
    void setHelp(const std::vector<platform::host::ModeBarButtonHelp>& entries) override;

    // Variables and preferences the module reads (7013: dark theme; 8278).
    void setVariable(int32_t selector, bool value);
    int32_t preferenceValue(int32_t selector) const;

private:
    bool fails(const std::string& operation) const;
    void record(std::string line);
    // Graphics thread: one operation to the listener of that name (all when null).
    void deliver(const std::u16string* name, platform::host::Operation& operation);
    // Asks the named listener for the parameter bytes of every host object behind a proxy.
    // With `only`, of the host objects behind those proxies alone.
    std::vector<platform::vgs::ProxyObjectEvent> describeProxies(
        const std::u16string& name, const std::set<platform::vgs::HostId>* only = nullptr);
    void playScene(const std::u16string& name);
    // Finds the item of that id in the scene's list (graphics thread) and plays what the
    // edit puts into one change block (see playBlock for the proxies); false, with nothing
    // played, for an unknown id.
    template <class Item>
    bool playEdit(std::vector<Item> GraphicsScene::*list, const platform::vgs::HostId& id,
                  std::chrono::milliseconds limit,
                  const std::function<void(Item&, std::vector<platform::host::Operation>&)>& edit,
                  const std::set<platform::vgs::HostId>& proxies = {});
    // One change block to every listener. With proxies, each listener's block opens with
    // the parameter bytes its proxy-object listener answers for the host objects behind
    // them.
    void playBlock(std::vector<platform::host::Operation> operations,
                   const std::set<platform::vgs::HostId>& proxies = {});
    // The string lookup itself, on the calling thread.
    bool lookUpString(const std::u16string& resource, const std::u16string& file,
                      const std::u16string& key, std::u16string& text);
    const platform::StringTable* stringTable(const std::u16string& resource,
                                             const std::u16string& file);

    Options options_;
    mutable std::mutex mutex_;  // everything below except the threads
    std::condition_variable requestQueued_;
    Document document_;
    std::set<std::string> failing_;
    std::vector<std::string> calls_;
    std::vector<std::u16string> alerts_;
    int32_t references_ = 0;
    std::vector<std::pair<platform::host::InterfaceId, platform::host::InterfaceId>> extensions_;
    std::map<std::pair<int32_t, const void*>, platform::host::NotificationHandler> notifications_;
    std::deque<platform::host::RequestHandler> requests_;
    std::map<int32_t, bool> variables_;
    std::map<int32_t, int32_t> preferences_;
    std::map<std::u16string, platform::StringTable> strings_;
    std::vector<ModeBarButton> buttons_;
    std::vector<platform::host::ModeBarButtonHelp> help_;
    HostObjects objects_;

    struct Listener {
        platform::host::OperationListener operations;
        platform::host::ProxyObjectListener proxies;
    };
    std::mutex listenersMutex_;  // the listener map
    std::map<std::u16string, std::shared_ptr<Listener>> listeners_;
    // Held while a listener runs, so that unregistering can wait for it.
    std::recursive_mutex callMutex_;
    bool playOnRegistration_ = true;  // under mutex_
    bool unregisterWaits_ = true;     // under mutex_
    bool stringsOnMain_ = false;      // under mutex_
    int32_t answeredLevel_ = -1;      // under mutex_

    GraphicsScene graphics_;  // graphics thread only
    mutable TaskThread graphicsThread_{"graphics-system"};
    TaskThread mainThread_{"main"};
};

}  // namespace simulated_host
