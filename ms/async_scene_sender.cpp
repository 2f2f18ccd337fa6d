#include "ms/async_scene_sender.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>

#include "ms/animation_clip.h"
#include "ms/asset.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/properties_request.h"
#include "ms/scene_message.h"
#include "ms/texture.h"
#include "ms/transform.h"
#include "mu/debug.h"
#include "mu/time.h"

namespace ms {
namespace {

void sortByOrder(std::vector<std::shared_ptr<Transform>>& entities) {
    std::stable_sort(entities.begin(), entities.end(),
                     [](const auto& a, const auto& b) { return a->order < b->order; });
}

template <class T>
std::vector<std::shared_ptr<Asset>> asAssets(const std::vector<std::shared_ptr<T>>& list) {
    return {list.begin(), list.end()};
}

// The text of the exception being handled; call only inside a handler.
const char* currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs a callback whose exception must not stop what follows; the text goes to
// the debug output.
void runGuarded(const std::function<void()>& callback, const char* what) {
    try {
        if (callback)
            callback();
    } catch (...) {
        mu::DebugPrint("AsyncSceneSender: %s failed: %s\n", what, currentExceptionText());
    }
}

bool isReady(const std::future<void>& future) {
    return future.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
}

}  // namespace

int32_t makeSessionId() {
    std::mt19937 generator(std::random_device{}());
    return std::uniform_int_distribution<int32_t>(0, 0x70000000)(generator);
}

AsyncSceneSender::AsyncSceneSender(int32_t session_id_)
    : session_id(session_id_ == -1 ? makeSessionId() : session_id_) {}

AsyncSceneSender::AsyncSceneSender(InitialMessageCount count) : AsyncSceneSender() {
    message_count.store(count.value);
}

AsyncSceneSender::~AsyncSceneSender() {
    stopping.exchange(true);
    wait();
    {
        std::lock_guard lock(transfer_mutex);
        transfer_quit = true;
    }
    transfer_cv.notify_all();
    if (transfer_thread.joinable())
        transfer_thread.join();
    {
        std::lock_guard lock(live_edit_mutex);
        if (live_edit_client)
            live_edit_client->abort();
    }
    // The aborted request returns at once; one that had not connected yet
    // finds its client aborted, and one not yet started finds stopping set.
    if (live_edit_future.valid())
        live_edit_future.wait();
}

bool AsyncSceneSender::isSending() {
    std::lock_guard lock(transfer_mutex);
    return transfer_requested;
}

void AsyncSceneSender::wait() {
    std::unique_lock lock(transfer_mutex);
    transfer_cv.wait(lock, [this] { return !transfer_requested; });
}

void AsyncSceneSender::start() {
    wait();
    publishSettings(scene_settings);
    std::lock_guard lock(transfer_mutex);
    // One thread for every transfer of this sender: starting a thread per
    // transfer would cost more than a small edit's whole transfer.
    if (!transfer_thread.joinable())
        transfer_thread = std::thread([this] { transferLoop(); });
    transfer_requested = true;
    transfer_cv.notify_all();
}

void AsyncSceneSender::transferLoop() {
    std::unique_lock lock(transfer_mutex);
    for (;;) {
        transfer_cv.wait(lock, [this] { return transfer_requested || transfer_quit; });
        if (!transfer_requested)
            return;  // quit, with no transfer pending
        lock.unlock();
        send();
        lock.lock();
        transfer_requested = false;
        transfer_cv.notify_all();
    }
}

void AsyncSceneSender::send() {
    bool error_ran = false;
    try {
        const Outcome outcome = sendContent();
        if (outcome == Outcome::Empty)
            return;
        if (outcome == Outcome::Accepted) {
            if (on_success)
                on_success();
        } else {
            error_ran = true;
            if (on_error)
                on_error();
        }
    } catch (...) {
        mu::DebugPrint("AsyncSceneSender: transfer failed: %s\n", currentExceptionText());
        if (!error_ran)
            runGuarded(on_error, "on_error");
    }
    runGuarded(on_complete, "on_complete");
    runGuarded([this] { clear(); }, "clear");
}

AsyncSceneSender::Outcome AsyncSceneSender::sendContent() {
    if (on_prepare)
        on_prepare();
    publishSettings(scene_settings);
    // property_infos alone does not make a transfer.
    if (assets.empty() && textures.empty() && materials.empty() && transforms.empty() &&
        geometries.empty() && animations.empty() && instance_infos.empty() &&
        instance_meshes.empty() && deleted_entities.empty() && deleted_materials.empty() &&
        deleted_instances.empty())
        return Outcome::Empty;
    if (on_begin)
        on_begin();

    for (auto* list : {&transforms, &geometries, &instance_meshes}) {
        for (const auto& entity : *list) entity->updateDataFlags();
        id_table.assignIds(*list);
        sortByOrder(*list);
    }
    return sendMessages() ? Outcome::Accepted : Outcome::Refused;
}

bool AsyncSceneSender::sendMessages() {
    const auto mayGoOn = [this] { return !may_send || may_send(); };
    // Asked before the begin fence takes its id.
    if (!mayGoOn())
        return false;
    Client client(client_settings);

    FenceMessage begin;
    stamp(begin, session_id);
    begin.type = FenceMessage::FenceType::Begin;
    begin.client_name = client_settings.client_name;
    begin.model_name = model_name;
    begin.open_request = open_request;

    // The other messages in their order, each built and serialised by the pipeline while
    // the message before it is on the wire. Each takes its message id and time stamp only
    // when its request starts, so that a transfer that stops early draws no id for what
    // it built ahead: the ids on the wire run on without a gap.
    std::vector<const char*> targets;
    std::vector<MessagePipeline::Make> messages;
    const auto add = [&](const char* target, MessagePipeline::Make make) {
        targets.push_back(target);
        messages.push_back(std::move(make));
    };
    // One set message over a fresh pooled scene that `fill` gives content.
    const auto addSet = [&](auto fill) {
        add("set", [this, fill] {
            auto set = std::make_shared<SetMessage>();
            set->scene->settings = scene_settings;
            fill(*set->scene);
            set->session_id = session_id;
            return set;
        });
    };
    if (!assets.empty())
        addSet([this](Scene& s) { s.assets = assets; });
    for (const auto& texture : textures)
        addSet([texture](Scene& s) { s.assets.push_back(texture); });
    if (!property_infos.empty())
        addSet([this](Scene& s) { s.property_infos = property_infos; });
    if (!geometries.empty())
        addSet([this](Scene& s) { s.entities = geometries; });
    if (!materials.empty() || !transforms.empty())
        addSet([this](Scene& s) {
            s.assets = asAssets(materials);
            s.entities = transforms;
        });
    for (const auto& mesh : instance_meshes)
        addSet([mesh](Scene& s) { s.instance_meshes.push_back(mesh); });
    if (!instance_infos.empty())
        addSet([this](Scene& s) { s.instance_infos = instance_infos; });
    if (!animations.empty())
        addSet([this](Scene& s) { s.assets = asAssets(animations); });
    if (!deleted_entities.empty() || !deleted_materials.empty() || !deleted_instances.empty())
        add("delete", [this] {
            auto del = std::make_shared<DeleteMessage>();
            del->session_id = session_id;
            del->entities = deleted_entities;
            del->materials = deleted_materials;
            del->instances = deleted_instances;
            return del;
        });
    add("fence", [this] {
        auto end = std::make_shared<FenceMessage>();
        end->session_id = session_id;
        end->type = FenceMessage::FenceType::End;
        return end;
    });

    pipeline.start(std::move(messages), [this] {
        return MessagePipeline::Stamp{message_count.fetch_add(1), uint64_t(mu::Now())};
    });
    // Stopped on every way out, so that nothing of this transfer is touched afterwards.
    struct Stop {
        MessagePipeline& pipeline;
        ~Stop() { pipeline.stop(); }
    } stop{pipeline};
    if (!client.sendFence(begin))
        return false;
    for (const char* target : targets)
        if (!mayGoOn() || !client.sendBody(target, pipeline))
            return false;
    return true;
}

void AsyncSceneSender::stamp(Message& message, int32_t session) {
    message.session_id = session;
    message.message_id = message_count.fetch_add(1);
    message.timestamp = uint64_t(mu::Now());
}

void AsyncSceneSender::publishSettings(const SceneSettings& settings) {
    std::lock_guard lock(live_edit_mutex);
    live_edit_settings = settings;
}

void AsyncSceneSender::startLiveEdit() {
    if (live_edit_future.valid() && !isReady(live_edit_future))
        return;
    // With no transfer running the owner's settings are the current ones; a
    // running transfer publishes its own after on_prepare.
    if (!isSending())
        publishSettings(scene_settings);
    live_edit_future = std::async(
        std::launch::async, [this, job = LiveEditJob{client_settings, session_id, on_live_edit}] {
            runGuarded([&] { requestLiveEdit(job); }, "live edit");
        });
}

void AsyncSceneSender::requestLiveEdit(const LiveEditJob& job) {
    Client client(job.client_settings);
    ServerLiveEditRequest request;
    {
        std::lock_guard lock(live_edit_mutex);
        if (stopping)
            return;
        live_edit_client = &client;
        request.scene_settings = live_edit_settings;
    }
    // Unregisters the client on every way out, before it is destroyed.
    struct Unregister {
        AsyncSceneSender& sender;
        ~Unregister() {
            std::lock_guard lock(sender.live_edit_mutex);
            sender.live_edit_client = nullptr;
        }
    } unregister{*this};

    stamp(request, job.session_id);
    if (!client.requestLiveEditProperties(request) || !job.on_live_edit)
        return;
    const std::vector<PropertyInfo> properties = client.properties;
    const std::vector<std::shared_ptr<Entity>> entities = client.entities;
    const std::string message = client.message;
    job.on_live_edit(properties, entities, message);
}

bool AsyncSceneSender::isServerAvailable(int32_t* server_session_id) {
    Client client(client_settings);
    const bool available = client.isServerAvailable(1000);
    error_message = client.getErrorMessage();
    if (server_session_id)
        *server_session_id = client.server_session_id;
    return available;
}

}  // namespace ms
