// The simulated host's graphics system: listener registration, and the graphics thread
// that plays the scene and each edit of it to the registered listeners.
#include <algorithm>

#include "mu/text.h"
#include "tools/simulated_host/simulated_host.h"

namespace simulated_host {

using namespace platform::host;

namespace {

// True when any item in the list carries this id; the add methods use it to refuse a duplicate
// object, tessellation or light.
template <class Item>
bool contains(const std::vector<Item>& items, const platform::vgs::HostId& id) {
    return std::any_of(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
}

// The proxy of a material or light as a set; empty for none.
std::set<platform::vgs::HostId> proxiesOf(const platform::vgs::HostId& proxy) {
    // The default HostId means no proxy, so it yields an empty set, and playBlock then sends one
    // shared block.
    if (proxy == platform::vgs::HostId{})
        return {};
    return {proxy};
}

}  // namespace

void SimulatedHost::playOperations(std::vector<Operation> operations,
                                   std::chrono::milliseconds limit) {
    graphicsThread_.run(
        [&] {
            // With a null name each operation goes to every registered listener, in the given
            // order.
            for (auto& operation : operations) deliver(nullptr, operation);
        },
        limit);
}

void SimulatedHost::deliver(const std::u16string* name, Operation& operation) {
    // callMutex_ is held through the whole delivery so that unregisterListener, when set to wait,
    // can block until a running call returns. The listeners are copied as shared pointers under
    // listenersMutex_ and called after that lock is released, so a listener erased meanwhile stays
    // alive for this call.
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
    const std::u16string& name, const std::set<platform::vgs::HostId>* only) {
    // Asks the named listener's proxy callback for the parameter bytes of proxy objects, all of
    // them or only those in `only`. An unknown name, or a listener without a proxy callback, gives
    // none. Like deliver, it holds callMutex_ while the callback runs.
    std::lock_guard call(callMutex_);
    std::shared_ptr<Listener> target;
    {
        std::lock_guard lock(listenersMutex_);
        if (auto it = listeners_.find(name); it != listeners_.end())
            target = it->second;
    }
    if (!target || !target->proxies)
        return {};
    return objects_.describeProxies(target->proxies, only);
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

// Plays the whole scene to one listener. A setup operation comes first; the listener fills in its
// tessellation level. Then one change block holds proxies, lights, materials, tessellations and
// objects in that order, each numbered with its progress.
void SimulatedHost::playScene(const std::u16string& name) {
    using namespace platform::vgs;
    Operation setup{kListenerSetup};
    deliver(&name, setup);
    {
        std::lock_guard lock(mutex_);
        // The listener answers by writing setup.tessellationLevel during delivery; the answer is
        // kept under mutex_ for answeredTessellationLevel.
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
    // total counts begin and end, one per proxy, two per light, material and tessellation, and
    // three per object. With 1 proxy, 2 lights, 1 material, 1 tessellation and 3 objects it is 2 +
    // 1 + 2*4 + 9 = 20.
    uint64_t done = 0;
    auto send = [&](int32_t type, const void* data) {
        // done is incremented before each send, so the first operation carries 1 and
        // kChangeBlockEnd carries total.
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
    // Every material is added before any is modified, while lights are added and modified pair by
    // pair.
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
        // Moved back after the call, so graphics_ keeps the geometry for a later playScene; a
        // listener must not hold on to the sub-parts past delivery.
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

// On the graphics thread, finds the item with this id in the chosen list of graphics_. edit then
// changes it and appends the operations that describe the change, and these are played as one
// block. It returns false and plays nothing when no item has the id. proxies names the proxy
// objects whose parameter bytes each listener gets in its block.
template <class Item>
bool SimulatedHost::playEdit(std::vector<Item> GraphicsScene::*list,
                             const platform::vgs::HostId& id, std::chrono::milliseconds limit,
                             const std::function<void(Item&, std::vector<Operation>&)>& edit,
                             const std::set<platform::vgs::HostId>& proxies) {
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
            playBlock(std::move(operations), proxies);
        },
        limit);
    return found;
}

void SimulatedHost::playBlock(std::vector<Operation> operations,
                              const std::set<platform::vgs::HostId>& proxies) {
    // Wraps the edit's operations between a begin and an end operation.
    operations.insert(operations.begin(), Operation{platform::vgs::kChangeBlockBegin});
    operations.push_back({platform::vgs::kChangeBlockEnd});
    if (proxies.empty()) {
        // Without proxies, every listener gets the same block, one delivery per operation.
        for (auto& operation : operations) deliver(nullptr, operation);
        record("graphics block " + std::to_string(operations.size()));
        return;
    }
    // The parameter bytes are each listener's own answer: every listener gets its block.
    std::vector<std::u16string> names;
    {
        std::lock_guard lock(listenersMutex_);
        // The names are copied and the lock released before describeProxies, which takes
        // listenersMutex_ itself.
        for (const auto& entry : listeners_) names.push_back(entry.first);
    }
    for (const auto& name : names) {
        std::vector<platform::vgs::ProxyObjectEvent> parameters = describeProxies(name, &proxies);
        std::vector<Operation> block = operations;
        // The parameter events go right after kChangeBlockBegin, in the order returned. With two
        // of them the block is begin, proxy, proxy, the edit's operations, end. parameters is not
        // resized afterwards, so the pointers into it stay valid while the block is delivered.
        for (size_t i = 0; i < parameters.size(); ++i)
            block.insert(block.begin() + std::ptrdiff_t(1 + i),
                         Operation{platform::vgs::kProxyObjectModify, 0, 0, 0, &parameters[i]});
        for (auto& operation : block) deliver(&name, operation);
        record("graphics block " + std::to_string(block.size()));
    }
}

bool SimulatedHost::moveObject(const platform::vgs::HostId& object,
                               const platform::vgs::Matrix4& transform,
                               std::chrono::milliseconds limit) {
    // The operation holds the address of this local event, so the event must outlive the playEdit
    // call that delivers it.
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
    // slots is copied into the event before the edit moves it into the object.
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
            // The tessellation id is read before the erase, because the erase invalidates target.
            removeTessellation.tessellation = target.tessellation;
            auto& objects = graphics_.objects;
            // The index of target is recovered from its address in the vector's storage.
            objects.erase(objects.begin() + (&target - objects.data()));
            operations.push_back({platform::vgs::kObjectRemove, 0, 0, 0, &remove});
            // The tessellation is removed, with its own operation after the object's, only when no
            // remaining object uses it.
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
            // The kind and proxy come from the light passed in; the parameter data is taken from
            // the stored copy after the assignment.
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
            // Kind and proxy are copied from the stored light before the erase invalidates target.
            event.kind = target.kind;
            event.proxy = target.proxy;
            auto& lights = graphics_.lights;
            lights.erase(lights.begin() + (&target - lights.data()));
            operations.push_back({platform::vgs::kLightRemove, 0, 0, 0, &event});
        });
}

bool SimulatedHost::modifyMaterial(const SceneMaterial& material, std::chrono::milliseconds limit) {
    platform::vgs::MaterialModifyEvent event;
    event.material = material.id;
    event.color = material.color;
    return playEdit<SceneMaterial>(
        &GraphicsScene::materials, material.id, limit,
        [&](SceneMaterial& target, std::vector<Operation>& operations) {
            target = material;
            operations.push_back({platform::vgs::kMaterialModify, 0, 0, 0, &event});
        },
        proxiesOf(material.proxy));
}

bool SimulatedHost::modifyTessellation(const SceneTessellation& tessellation,
                                       std::chrono::milliseconds limit) {
    // The event takes its own copy of the sub-parts before the edit.
    platform::vgs::TessellationModifyEvent event{tessellation.id, tessellation.subParts};
    return playEdit<SceneTessellation>(
        &GraphicsScene::tessellations, tessellation.id, limit,
        [&](SceneTessellation& target, std::vector<Operation>& operations) {
            target = tessellation;
            operations.push_back({platform::vgs::kTessellationModify, 0, 0, 0, &event});
        });
}

bool SimulatedHost::addObject(const SceneObject& object,
                              std::optional<SceneTessellation> tessellation,
                              std::chrono::milliseconds limit) {
    using namespace platform::vgs;
    bool added = false;
    graphicsThread_.run(
        [&] {
            // Nothing is added when the object's id, or the new tessellation's id, already exists
            // in the scene.
            if (contains(graphics_.objects, object.id) ||
                (tessellation && contains(graphics_.tessellations, tessellation->id)))
                return;
            added = true;
            std::vector<Operation> operations;
            TessellationEvent addTessellation;
            TessellationModifyEvent geometry;
            if (tessellation) {
                addTessellation.tessellation = tessellation->id;
                // The sub-parts are copied into the event before the tessellation is moved into
                // graphics_.
                geometry = {tessellation->id, tessellation->subParts};
                graphics_.tessellations.push_back(std::move(*tessellation));
                operations.push_back({kTessellationAdd, 0, 0, 0, &addTessellation});
                operations.push_back({kTessellationModify, 0, 0, 0, &geometry});
            }
            graphics_.objects.push_back(object);
            ObjectAddEvent add{object.id, object.tessellation, object.proxy};
            ObjectTransformEvent transform{object.id, object.transform};
            ObjectMaterialEvent materials{object.id, object.slots};
            operations.push_back({kObjectAdd, 0, 0, 0, &add});
            operations.push_back({kObjectModifyTransform, 0, 0, 0, &transform});
            operations.push_back({kObjectModifyMaterial, 0, 0, 0, &materials});
            // The tessellation's operations come before the object's add in the block; playBlock
            // is called without a proxy set.
            playBlock(std::move(operations));
        },
        limit);
    return added;
}

bool SimulatedHost::addLight(const SceneLight& light, std::chrono::milliseconds limit) {
    using namespace platform::vgs;
    bool added = false;
    graphicsThread_.run(
        [&] {
            if (contains(graphics_.lights, light.id))
                return;
            added = true;
            graphics_.lights.push_back(light);
            // The events point into the stored copy, which stays in place because nothing else is
            // pushed before the block is played.
            const SceneLight& stored = graphics_.lights.back();
            LightEvent add{stored.id, stored.kind, nullptr, stored.proxy};
            LightEvent modify{stored.id, stored.kind, stored.parametersData(), stored.proxy};
            playBlock({{kLightAdd, 0, 0, 0, &add}, {kLightModify, 0, 0, 0, &modify}},
                      proxiesOf(stored.proxy));
        },
        limit);
    return added;
}

void SimulatedHost::moveCamera(const platform::vgs::CameraEvent& camera,
                               std::chrono::milliseconds limit) {
    graphicsThread_.run(
        [&] {
            // Camera moves go to every listener outside any change block.
            Operation operation{platform::vgs::kCameraModify, 0, 0, 0, &camera};
            deliver(nullptr, operation);
            record("graphics camera");
        },
        limit);
}

bool SimulatedHost::hasListener(const std::u16string& name) {
    std::lock_guard lock(listenersMutex_);
    return listeners_.count(name) != 0;
}

bool SimulatedHost::registerListener(const std::u16string& name, OperationListener operations,
                                     ProxyObjectListener proxies, bool flag1, bool flag2) {
    record("registerListener " + mu::ConvertWideToUtf8(name));
    // A failing registration is still recorded, but no listener is kept.
    if (fails("registerListener"))
        return false;
    {
        std::lock_guard lock(listenersMutex_);
        // A second registration under the same name replaces the earlier listener.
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
    record("unregisterListener " + mu::ConvertWideToUtf8(name));
    bool erased = false;
    {
        std::lock_guard lock(listenersMutex_);
        // erased is false for a name that was never registered; the wait below still happens when
        // it is enabled.
        erased = listeners_.erase(name) != 0;
    }
    bool wait = false;
    {
        std::lock_guard lock(mutex_);
        wait = unregisterWaits_;
    }
    if (wait) {
        // Taking callMutex_ and at once releasing it makes this wait until any delivery or proxy
        // request already running has returned; after that, the removed listener receives nothing
        // more.
        std::lock_guard call(callMutex_);  // a running call holds it
    }
    return erased;
}

}  // namespace simulated_host
