#include "tools/simulated_host/simulated_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "mu/text.h"

namespace simulated_host {

using namespace platform::host;

namespace {

std::atomic<SimulatedHost*> gHost{nullptr};

std::string utf8(const std::u16string& text) {
    return mu::ConvertWideToUtf8(text);
}

}  // namespace

// ---- TaskThread ---------------------------------------------------------------------

TaskThread::TaskThread(const char* name) : name_(name), thread_([this] { loop(); }) {}

TaskThread::~TaskThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TaskThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void TaskThread::run(std::function<void()> task, std::chrono::milliseconds limit) {
    if (onThread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "simulated host: a task on the %s thread did not end within %lld ms\n",
                     name_, static_cast<long long>(limit.count()));
        std::abort();
    }
}

void TaskThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty())
            return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

// ---- SimulatedHost --------------------------------------------------------------------

SimulatedHost::SimulatedHost(Options options) : options_(std::move(options)) {
    variables_[7013] = true;
    gHost = this;
}

SimulatedHost::~SimulatedHost() {
    SimulatedHost* self = this;
    gHost.compare_exchange_strong(self, nullptr);
}

int64_t SimulatedHost::hostCallback(int32_t selector, void* data) {
    SimulatedHost* host = gHost.load();
    if (!host || selector != kSelectorFunctionTable || !data)
        return -1;
    auto* request = static_cast<FunctionTableRequest*>(data);
    host->record("callback " + std::to_string(selector) + " " + std::to_string(request->version));
    if (host->fails("functionTable") || request->version != kHostSdkVersion)
        return -1;
    host->addRef();
    request->table = host;
    return 0;
}

void SimulatedHost::setDocument(Document document) {
    graphicsThread_.run([&] { graphics_ = std::move(document.graphics); });
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    document_.graphics = {};
}

Document SimulatedHost::document() const {
    Document copy;
    {
        std::lock_guard lock(mutex_);
        copy = document_;
    }
    graphicsThread_.run([&] { copy.graphics = graphics_; });
    return copy;
}

void SimulatedHost::setFailing(const std::string& operation, bool failing) {
    std::lock_guard lock(mutex_);
    if (failing)
        failing_.insert(operation);
    else
        failing_.erase(operation);
}

bool SimulatedHost::fails(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    return failing_.count(operation) != 0;
}

void SimulatedHost::record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
}

std::vector<std::string> SimulatedHost::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> SimulatedHost::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : calls())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

std::vector<std::u16string> SimulatedHost::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

void SimulatedHost::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    alerts_.clear();
}

int32_t SimulatedHost::outstandingReferences() const {
    std::lock_guard lock(mutex_);
    return references_;
}

std::vector<std::pair<InterfaceId, InterfaceId>> SimulatedHost::extensions() const {
    std::lock_guard lock(mutex_);
    return extensions_;
}

void SimulatedHost::runOnMain(std::function<void()> task, std::chrono::milliseconds limit) {
    mainThread_.run(std::move(task), limit);
}

int SimulatedHost::runPendingRequests() {
    int count = 0;
    runOnMain([&] {
        for (;;) {
            RequestHandler handler;
            {
                std::lock_guard lock(mutex_);
                if (requests_.empty())
                    return;
                handler = std::move(requests_.front());
                requests_.pop_front();
            }
            record("request run");
            const bool answered = handler(*this);
            record(std::string("request answered ") + (answered ? "true" : "false"));
            ++count;
        }
    });
    return count;
}

bool SimulatedHost::waitForRequest(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return requestQueued_.wait_for(lock, limit, [this] { return !requests_.empty(); });
}

void SimulatedHost::notify(int32_t code, uint64_t data) {
    runOnMain([&] {
        std::vector<NotificationHandler> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto& [key, handler] : notifications_)
                if (key.first == code)
                    handlers.push_back(handler);
        }
        for (auto& handler : handlers) handler(code, data);
    });
}

void SimulatedHost::playOperations(std::vector<Operation> operations,
                                   std::chrono::milliseconds limit) {
    graphicsThread_.run(
        [&] {
            for (auto& operation : operations) deliver(nullptr, operation);
        },
        limit);
}

void SimulatedHost::deliver(const std::u16string* name, Operation& operation) {
    std::lock_guard call(callMutex_);
    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(listenersMutex_);
        for (auto& [key, listener] : listeners_)
            if (!name || key == *name)
                targets.push_back(listener);
    }
    for (auto& listener : targets)
        if (listener->operations)
            listener->operations(operation);
}

std::vector<platform::vgs::ProxyObjectEvent> SimulatedHost::describeProxies(
    const std::u16string& name) {
    std::lock_guard call(callMutex_);
    std::shared_ptr<Listener> target;
    {
        std::lock_guard lock(listenersMutex_);
        if (auto it = listeners_.find(name); it != listeners_.end())
            target = it->second;
    }
    if (!target || !target->proxies)
        return {};
    return objects_.describeProxies(target->proxies);
}

void SimulatedHost::setPlayOnRegistration(bool on) {
    std::lock_guard lock(mutex_);
    playOnRegistration_ = on;
}

void SimulatedHost::setUnregisterWaits(bool on) {
    std::lock_guard lock(mutex_);
    unregisterWaits_ = on;
}

void SimulatedHost::waitForGraphics(std::chrono::milliseconds limit) {
    graphicsThread_.run([] {}, limit);
}

int32_t SimulatedHost::answeredTessellationLevel() const {
    std::lock_guard lock(mutex_);
    return answeredLevel_;
}

void SimulatedHost::playScene(const std::u16string& name) {
    using namespace platform::vgs;
    Operation setup{kListenerSetup};
    deliver(&name, setup);
    {
        std::lock_guard lock(mutex_);
        answeredLevel_ = setup.tessellationLevel;
    }
    record("graphics setup " + std::to_string(setup.tessellationLevel));

    // The host asks for the parameter bytes of its proxy objects (materials and lights
    // behind a proxy) before it hands the scene over, and sends them first.
    std::vector<ProxyObjectEvent> proxies = describeProxies(name);

    // Progress counts every operation of the block.
    const uint64_t total = 2 + proxies.size() +
                           2 * (graphics_.lights.size() + graphics_.materials.size() +
                                graphics_.tessellations.size()) +
                           3 * graphics_.objects.size();
    uint64_t done = 0;
    auto send = [&](int32_t type, const void* data) {
        Operation operation{type, ++done, total, 0, data};
        deliver(&name, operation);
    };
    send(kChangeBlockBegin, nullptr);
    for (const auto& proxy : proxies) send(kProxyObjectModify, &proxy);
    // Each light is added (naming its proxy), then given its parameters.
    for (const auto& light : graphics_.lights) {
        LightEvent add{light.id, light.kind, nullptr, light.proxy};
        send(kLightAdd, &add);
        LightEvent modify{light.id, light.kind, light.parametersData(), light.proxy};
        send(kLightModify, &modify);
    }
    for (const auto& material : graphics_.materials) {
        MaterialAddEvent event{material.id, material.proxy, material.name};
        send(kMaterialAdd, &event);
    }
    for (const auto& material : graphics_.materials) {
        MaterialModifyEvent event;
        event.material = material.id;
        event.color = material.color;
        send(kMaterialModify, &event);
    }
    for (auto& tessellation : graphics_.tessellations) {
        TessellationEvent add{tessellation.id};
        send(kTessellationAdd, &add);
        // The sub-parts are lent to the event for the call instead of copied.
        TessellationModifyEvent modify{tessellation.id, std::move(tessellation.subParts)};
        send(kTessellationModify, &modify);
        tessellation.subParts = std::move(modify.subParts);
    }
    for (const auto& object : graphics_.objects) {
        ObjectAddEvent add{object.id, object.tessellation, object.proxy};
        send(kObjectAdd, &add);
        ObjectTransformEvent transform{object.id, object.transform};
        send(kObjectModifyTransform, &transform);
        ObjectMaterialEvent materials{object.id, object.slots};
        send(kObjectModifyMaterial, &materials);
    }
    send(kChangeBlockEnd, nullptr);
    record("graphics block " + std::to_string(done));
}

template <class Item>
bool SimulatedHost::playEdit(std::vector<Item> GraphicsScene::*list,
                             const platform::vgs::HostId& id, std::chrono::milliseconds limit,
                             const std::function<void(Item&, std::vector<Operation>&)>& edit) {
    bool found = false;
    graphicsThread_.run(
        [&] {
            auto& items = graphics_.*list;
            auto it = std::find_if(items.begin(), items.end(),
                                   [&](const Item& item) { return item.id == id; });
            if (it == items.end())
                return;
            found = true;
            std::vector<Operation> operations;
            edit(*it, operations);
            playBlock(std::move(operations));
        },
        limit);
    return found;
}

void SimulatedHost::playBlock(std::vector<Operation> operations) {
    operations.insert(operations.begin(), Operation{platform::vgs::kChangeBlockBegin});
    operations.push_back({platform::vgs::kChangeBlockEnd});
    for (auto& operation : operations) deliver(nullptr, operation);
    record("graphics block " + std::to_string(operations.size()));
}

bool SimulatedHost::moveObject(const platform::vgs::HostId& object,
                               const platform::vgs::Matrix4& transform,
                               std::chrono::milliseconds limit) {
    platform::vgs::ObjectTransformEvent event{object, transform};
    return playEdit<SceneObject>(
        &GraphicsScene::objects, object, limit,
        [&](SceneObject& target, std::vector<Operation>& operations) {
            target.transform = transform;
            operations.push_back({platform::vgs::kObjectModifyTransform, 0, 0, 0, &event});
        });
}

bool SimulatedHost::setObjectMaterials(const platform::vgs::HostId& object,
                                       std::vector<std::vector<platform::vgs::HostId>> slots,
                                       std::chrono::milliseconds limit) {
    platform::vgs::ObjectMaterialEvent event{object, slots};
    return playEdit<SceneObject>(
        &GraphicsScene::objects, object, limit,
        [&](SceneObject& target, std::vector<Operation>& operations) {
            target.slots = std::move(slots);
            operations.push_back({platform::vgs::kObjectModifyMaterial, 0, 0, 0, &event});
        });
}

bool SimulatedHost::deleteObject(const platform::vgs::HostId& object,
                                 std::chrono::milliseconds limit) {
    platform::vgs::ObjectRemoveEvent remove{object};
    platform::vgs::TessellationEvent removeTessellation;
    return playEdit<SceneObject>(
        &GraphicsScene::objects, object, limit,
        [&](SceneObject& target, std::vector<Operation>& operations) {
            removeTessellation.tessellation = target.tessellation;
            auto& objects = graphics_.objects;
            objects.erase(objects.begin() + (&target - objects.data()));
            operations.push_back({platform::vgs::kObjectRemove, 0, 0, 0, &remove});
            const bool used =
                std::any_of(objects.begin(), objects.end(), [&](const SceneObject& o) {
                    return o.tessellation == removeTessellation.tessellation;
                });
            if (!used) {
                auto& tessellations = graphics_.tessellations;
                std::erase_if(tessellations, [&](const SceneTessellation& t) {
                    return t.id == removeTessellation.tessellation;
                });
                operations.push_back(
                    {platform::vgs::kTessellationRemove, 0, 0, 0, &removeTessellation});
            }
        });
}

bool SimulatedHost::setLight(const SceneLight& light, std::chrono::milliseconds limit) {
    platform::vgs::LightEvent event{light.id, light.kind, nullptr, light.proxy};
    return playEdit<SceneLight>(
        &GraphicsScene::lights, light.id, limit,
        [&](SceneLight& target, std::vector<Operation>& operations) {
            target = light;
            event.parameters = target.parametersData();
            operations.push_back({platform::vgs::kLightModify, 0, 0, 0, &event});
        });
}

bool SimulatedHost::removeLight(const platform::vgs::HostId& light,
                                std::chrono::milliseconds limit) {
    platform::vgs::LightEvent event{light, 0, nullptr, {}};
    return playEdit<SceneLight>(
        &GraphicsScene::lights, light, limit,
        [&](SceneLight& target, std::vector<Operation>& operations) {
            event.kind = target.kind;
            event.proxy = target.proxy;
            auto& lights = graphics_.lights;
            lights.erase(lights.begin() + (&target - lights.data()));
            operations.push_back({platform::vgs::kLightRemove, 0, 0, 0, &event});
        });
}

void SimulatedHost::moveCamera(const platform::vgs::CameraEvent& camera,
                               std::chrono::milliseconds limit) {
    graphicsThread_.run(
        [&] {
            Operation operation{platform::vgs::kCameraModify, 0, 0, 0, &camera};
            deliver(nullptr, operation);
            record("graphics camera");
        },
        limit);
}

bool SimulatedHost::activateTool(ToolEventSink& sink) {
    bool activated = false;
    runOnMain([&] {
        {
            std::lock_guard lock(mutex_);
            buttons_.clear();
            help_.clear();
        }
        record("tool activate");
        activated = sink.onActivate(*this);
    });
    return activated;
}

void SimulatedHost::deactivateTool(ToolEventSink& sink) {
    runOnMain([&] {
        record("tool deactivate");
        sink.onDeactivate();
    });
}

void SimulatedHost::clickModeBarButton(ToolEventSink& sink, int32_t index) {
    runOnMain([&] {
        record("tool click " + std::to_string(index));
        sink.onModeBarButton(index);
    });
}

std::vector<ModeBarButton> SimulatedHost::modeBarButtons() const {
    std::lock_guard lock(mutex_);
    return buttons_;
}

std::vector<ModeBarButtonHelp> SimulatedHost::modeBarHelp() const {
    std::lock_guard lock(mutex_);
    return help_;
}

void SimulatedHost::addRef() {
    std::lock_guard lock(mutex_);
    ++references_;
}

void SimulatedHost::release() {
    std::lock_guard lock(mutex_);
    --references_;
}

Interface* SimulatedHost::bindPartition(const std::string& name) {
    record("partition " + name);
    if (fails("bindPartition"))
        return nullptr;
    addRef();
    return static_cast<HostFunctionTable*>(this);
}

Interface* SimulatedHost::queryInterface(const InterfaceId& id) {
    struct Known {
        InterfaceId id;
        const char* name;
        Interface* object;
    };
    const Known known[] = {
        {kHostMainId, "mainInterface", static_cast<HostMain*>(this)},
        {kProgressWindowId, "queryInterface:ProgressWindow", static_cast<ProgressWindow*>(this)},
        {kDocumentFileId, "queryInterface:DocumentFile", static_cast<DocumentFile*>(this)},
        {kFoldersId, "queryInterface:Folders", static_cast<Folders*>(this)},
        {kFileWriterId, "queryInterface:FileWriter", static_cast<FileWriter*>(this)},
        {kGraphicsSystemId, "queryInterface:GraphicsSystem", static_cast<GraphicsSystem*>(this)},
    };
    for (const auto& entry : known) {
        if (entry.id != id)
            continue;
        if (fails(entry.name))
            return nullptr;
        addRef();
        return entry.object;
    }
    return objects_.queryInterface(id);  // document objects, OpenPBR and images
}

bool SimulatedHost::registerExtension(const InterfaceId& group, const InterfaceId& interface,
                                      bool flag) {
    record(std::string("registerExtension ") + (flag ? "true" : "false"));
    if (fails("registerExtension"))
        return false;
    std::lock_guard lock(mutex_);
    extensions_.emplace_back(group, interface);
    return true;
}

bool SimulatedHost::addNotification(int32_t code, const void* owner, NotificationHandler handler) {
    record("addNotification " + std::to_string(code));
    if (fails("addNotification"))
        return false;
    std::lock_guard lock(mutex_);
    notifications_[{code, owner}] = std::move(handler);
    return true;
}

void SimulatedHost::removeNotification(int32_t code, const void* owner) {
    record("removeNotification " + std::to_string(code));
    std::lock_guard lock(mutex_);
    notifications_.erase({code, owner});
}

bool SimulatedHost::postRequest(int32_t code, RequestHandler handler) {
    record("postRequest " + std::to_string(code));
    if (fails("postRequest"))
        return false;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(handler));
    }
    requestQueued_.notify_all();
    return true;
}

bool SimulatedHost::variableBool(int32_t selector, bool& value) {
    if (fails("variableBool"))
        return false;
    std::lock_guard lock(mutex_);
    auto it = variables_.find(selector);
    if (it == variables_.end())
        return false;
    value = it->second;
    return true;
}

bool SimulatedHost::preference(int32_t selector, int32_t& value) {
    if (fails("preference"))
        return false;
    std::lock_guard lock(mutex_);
    value = preferences_[selector];
    return true;
}

bool SimulatedHost::setPreference(int32_t selector, int32_t value) {
    record("setPreference " + std::to_string(selector) + " " + std::to_string(value));
    if (fails("setPreference"))
        return false;
    std::lock_guard lock(mutex_);
    preferences_[selector] = value;
    return true;
}

void SimulatedHost::setVariable(int32_t selector, bool value) {
    std::lock_guard lock(mutex_);
    variables_[selector] = value;
}

int32_t SimulatedHost::preferenceValue(int32_t selector) const {
    std::lock_guard lock(mutex_);
    auto it = preferences_.find(selector);
    return it == preferences_.end() ? 0 : it->second;
}

void SimulatedHost::alert(const std::u16string& text, const std::u16string& advice,
                          const std::u16string& okText, const std::u16string& cancelText,
                          const std::u16string& customText, bool minorAlert) {
    record("alert " + utf8(text));
    if (fails("alert"))
        return;
    std::lock_guard lock(mutex_);
    alerts_.push_back(text);
}

const platform::StringTable* SimulatedHost::stringTable(const std::u16string& resource,
                                                        const std::u16string& file) {
    const std::u16string key = resource + u"/" + file;
    {
        std::lock_guard lock(mutex_);
        if (auto it = strings_.find(key); it != strings_.end())
            return &it->second;
    }
    platform::StringTable table;
    std::string error;
    const auto path = options_.resources / utf8(resource) / "Strings" / (utf8(file) + ".vwstrings");
    if (!platform::loadStringFile(path, table, error)) {
        record("string file error " + error);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    return &strings_.emplace(key, std::move(table)).first->second;
}

bool SimulatedHost::string(const std::u16string& resource, const std::u16string& file,
                           const std::u16string& key, std::u16string& text) {
    if (fails("string"))
        return false;
    const platform::StringTable* table = stringTable(resource, file);
    if (!table)
        return false;
    auto it = table->find(utf8(key));
    if (it == table->end()) {
        record("string missing " + utf8(key));
        return false;
    }
    text = it->second;
    return true;
}

bool SimulatedHost::activeLayerType(int32_t& type) {
    if (fails("activeLayerType"))
        return false;
    std::lock_guard lock(mutex_);
    const Layer* layer = document_.active();
    if (!layer)
        return false;
    type = layer->type;
    return true;
}

bool SimulatedHost::activeLayerProjection(int32_t& projection) {
    if (fails("activeLayerProjection"))
        return false;
    std::lock_guard lock(mutex_);
    const Layer* layer = document_.active();
    if (!layer)
        return false;
    projection = layer->projection;
    return true;
}

int32_t SimulatedHost::savedViewCount() {
    std::lock_guard lock(mutex_);
    return int32_t(document_.views.size());
}

bool SimulatedHost::savedViewName(int32_t index, std::u16string& name) {
    std::lock_guard lock(mutex_);
    if (index < 1 || size_t(index) > document_.views.size())
        return false;
    name = document_.views[size_t(index) - 1].name;
    return true;
}

bool SimulatedHost::restoreSavedView(int32_t index) {
    record("restoreSavedView " + std::to_string(index));
    std::lock_guard lock(mutex_);
    if (index < 1 || size_t(index) > document_.views.size())
        return false;
    document_.camera = document_.views[size_t(index) - 1].camera;
    return true;
}

bool SimulatedHost::currentViewCamera(ViewCamera& camera) {
    if (fails("currentViewCamera"))
        return false;
    std::lock_guard lock(mutex_);
    camera = document_.camera;
    return true;
}

bool SimulatedHost::open(int32_t flag) {
    record("progress open " + std::to_string(flag));
    return !fails("progressOpen");
}

void SimulatedHost::setTitle(const std::u16string& title) {
    record("progress title " + utf8(title));
}

void SimulatedHost::start(int32_t position, int32_t range) {
    record("progress start " + std::to_string(position) + " " + std::to_string(range));
}

void SimulatedHost::advance(int32_t steps) {
    record("progress advance " + std::to_string(steps));
}

void SimulatedHost::close() {
    record("progress close");
}

bool SimulatedHost::fullPath(std::u16string& path, bool& hasFile) {
    if (fails("fullPath"))
        return false;
    std::lock_guard lock(mutex_);
    path = document_.path;
    hasFile = !document_.path.empty();
    return true;
}

bool SimulatedHost::fileName(std::u16string& name) {
    if (fails("fileName"))
        return false;
    std::lock_guard lock(mutex_);
    name = document_.fileName();
    return true;
}

bool SimulatedHost::folder(int32_t kind, std::u16string& path) {
    if (fails("folder") || kind != 0)
        return false;
    path = options_.userFolder;
    return true;
}

bool SimulatedHost::write(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    record("write " + utf8(path));
    if (fails("write"))
        return false;
    std::ofstream out(utf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool SimulatedHost::hasListener(const std::u16string& name) {
    std::lock_guard lock(listenersMutex_);
    return listeners_.count(name) != 0;
}

bool SimulatedHost::registerListener(const std::u16string& name, OperationListener operations,
                                     ProxyObjectListener proxies, bool flag1, bool flag2) {
    record("registerListener " + utf8(name));
    if (fails("registerListener"))
        return false;
    {
        std::lock_guard lock(listenersMutex_);
        listeners_[name] =
            std::make_shared<Listener>(Listener{std::move(operations), std::move(proxies)});
    }
    bool play = false;
    {
        std::lock_guard lock(mutex_);
        play = playOnRegistration_;
    }
    if (play)
        graphicsThread_.post([this, name] { playScene(name); });
    return true;
}

bool SimulatedHost::unregisterListener(const std::u16string& name) {
    record("unregisterListener " + utf8(name));
    bool erased = false;
    {
        std::lock_guard lock(listenersMutex_);
        erased = listeners_.erase(name) != 0;
    }
    bool wait = false;
    {
        std::lock_guard lock(mutex_);
        wait = unregisterWaits_;
    }
    if (wait) {
        std::lock_guard call(callMutex_);  // a running call holds it
    }
    return erased;
}

void SimulatedHost::addButton(const std::u16string& imagePath, int32_t state) {
    record("modebar add " + utf8(imagePath) + " " + std::to_string(state));
    std::lock_guard lock(mutex_);
    buttons_.push_back({imagePath, state});
}

void SimulatedHost::addButton(const std::u16string& imagePath) {
    record("modebar add " + utf8(imagePath));
    std::lock_guard lock(mutex_);
    buttons_.push_back({imagePath});
}

void SimulatedHost::setButtonImage(int32_t index, const std::u16string& imagePath, bool pressed) {
    record("modebar image " + std::to_string(index) + " " + utf8(imagePath));
    std::lock_guard lock(mutex_);
    if (index >= 0 && size_t(index) < buttons_.size()) {
        buttons_[size_t(index)].image = imagePath;
        buttons_[size_t(index)].pressed = pressed;
    }
}

void SimulatedHost::enableButton(int32_t index, bool enabled) {
    record("modebar enable " + std::to_string(index) + " " + (enabled ? "1" : "0"));
    std::lock_guard lock(mutex_);
    if (index >= 0 && size_t(index) < buttons_.size())
        buttons_[size_t(index)].enabled = enabled;
}

void SimulatedHost::setButtonState(int32_t index, int32_t state) {
    record("modebar state " + std::to_string(index) + " " + std::to_string(state));
    std::lock_guard lock(mutex_);
    if (index >= 0 && size_t(index) < buttons_.size())
        buttons_[size_t(index)].state = state;
}

void SimulatedHost::setHelp(const std::vector<ModeBarButtonHelp>& entries) {
    record("modebar help " + std::to_string(entries.size()));
    std::lock_guard lock(mutex_);
    help_ = entries;
}

// ---- LoadedModule ---------------------------------------------------------------------

LoadedModule::~LoadedModule() {
    unload();
}

bool LoadedModule::load(const std::filesystem::path& path) {
    unload();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* message = ::dlerror();
        error_ = message ? message : "dlopen failed";
        return false;
    }
    main_ = reinterpret_cast<ModuleMainFn>(::dlsym(handle_, "plugin_module_main"));
    version_ = reinterpret_cast<ModuleVersionFn>(::dlsym(handle_, "plugin_module_ver"));
    deinit_ = reinterpret_cast<ModuleDeinitFn>(::dlsym(handle_, "plugin_module_deinit"));
    if (!main_ || !version_ || !deinit_) {
        error_ = "the module lacks an entry point";
        unload();
        return false;
    }
    return true;
}

void LoadedModule::unload() {
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
    main_ = nullptr;
    version_ = nullptr;
    deinit_ = nullptr;
}

int32_t LoadedModule::main(int32_t action, const InterfaceId& id, void** ioInterface) const {
    return main_ ? main_(action, nullptr, &id, ioInterface, &SimulatedHost::hostCallback) : -1;
}

}  // namespace simulated_host
