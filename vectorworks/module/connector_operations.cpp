#include "vectorworks/module/connector_operations.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "QzPlugin/client_id.h"
#include "QzPlugin/qz_sync.h"
#include "QzPlugin/qz_sync_client.h"
#include "QzPlugin/render_session.h"
#include "QzPlugin/renderer_discovery.h"
#include "vectorworks/call_gate.h"

namespace vectorworks {

namespace {

using QzPlugin::QzSyncClient;

// The scene-protocol session the connect asks for.
constexpr const char* kSessionServer = "127.0.0.1";
constexpr int32_t kSessionTimeoutMs = 300000;
// Where a test or a user may shorten or lengthen the scene requests' stall limit.
constexpr const char* kStallLimitVariable = "LINK_STALL_LIMIT_MS";
constexpr const char* kSessionClientName = "VectorWorks";
// A connect or open-model request that threw.
constexpr int32_t kUnknownError = 7;
// Opening the model without a client.
constexpr int32_t kNoClient = 9;

// The client and the calls running on it. A call holds the client from its start to its
// end (ClientHold); destroying the client takes it from later calls and stops its
// requests, then waits for the calls still holding it before deleting it, so that no call
// outlives its client. The stop does not ensure that: its wait for the listener's calls
// has a limit, which a renderer that keeps a request alive without stalling it outlasts.
struct ClientSlot {
    std::mutex mutex;  // client and calls
    std::condition_variable callsEnded;
    QzSyncClient* client = nullptr;
    int calls = 0;  // calls holding a client: the current one, or one being destroyed
};

ClientSlot& clientSlot() {
    static ClientSlot slot;
    return slot;
}

// One call's hold on the client current when it starts (none without a client, and none
// for a call of a stopped link).
class ClientHold {
public:
    ClientHold() {
        auto& slot = clientSlot();
        std::lock_guard lock(slot.mutex);
        // Asked under the lock that installs a client: a newer link's client is installed
        // only after the stopped link's gate closed, so a call of that link never gets it.
        if (!CallGate::mayAct())
            return;
        client_ = slot.client;
        if (client_)
            ++slot.calls;
    }
    ~ClientHold() {
        if (!client_)
            return;
        auto& slot = clientSlot();
        std::lock_guard lock(slot.mutex);
        if (--slot.calls == 0)
            slot.callsEnded.notify_all();
    }
    ClientHold(const ClientHold&) = delete;
    ClientHold& operator=(const ClientHold&) = delete;

    QzSyncClient* client() const { return client_; }
    // Whether the client is still the current one. A call whose client was destroyed
    // while it ran has failed, whatever the renderer answered: the link it served was
    // replaced.
    bool current() const {
        auto& slot = clientSlot();
        std::lock_guard lock(slot.mutex);
        return client_ && client_ == slot.client;
    }

private:
    QzSyncClient* client_ = nullptr;
};

// The stall limit of the scene requests: the variable's whole milliseconds from 1 to the
// session time-out; anything else keeps the default.
std::chrono::milliseconds stallLimit() {
    const QzPlugin::SessionTimings defaults;
    const char* text = std::getenv(kStallLimitVariable);
    if (!text || !*text)
        return defaults.stallLimit;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || value < 1 || value > kSessionTimeoutMs)
        return defaults.stallLimit;
    return std::chrono::milliseconds(value);
}

// Called by connect and destroy (the host's main thread), never inside a call. A call
// still holding the client ends after the request it is in, which the session's limits
// bound: the wait is at most one request.
void destroyClient() {
    auto& slot = clientSlot();
    std::unique_lock lock(slot.mutex);
    QzSyncClient* client = std::exchange(slot.client, nullptr);
    if (client)
        client->stopRequests();
    slot.callsEnded.wait(lock, [&] { return slot.calls == 0; });
    lock.unlock();
    if (client)
        client->destroy();
}

// Runs `body` on the client when there is one, holding it; whatever it throws stays here.
// True when the body ran to its end and its client is still the current one.
template <class Body>
bool forward(Body&& body) noexcept {
    try {
        ClientHold hold;
        if (!hold.client())
            return false;
        body(*hold.client());
        return hold.current();
    } catch (...) {
        return false;
    }
}

int32_t connectClient(const std::u16string& documentPath) noexcept {
    try {
        destroyClient();
        const int32_t sceneProtocol = 1;
        QzPlugin::setSyncMode(&sceneProtocol);
        if (const int32_t result = QzPlugin::connectRenderer(documentPath.c_str()); result != 0)
            return result;
        QzPlugin::SessionTimings timings = QzPlugin::renderSession().timings();
        timings.stallLimit = stallLimit();
        QzPlugin::renderSession().setTimings(timings);
        if (const int32_t result =
                QzPlugin::startRenderSession(kSessionServer, QzPlugin::defaultSessionPort,
                                             kSessionTimeoutMs, kSessionClientName);
            result != 0)
            return result;
        struct Destroy {
            void operator()(QzSyncClient* client) const { client->destroy(); }
        };
        std::unique_ptr<QzSyncClient, Destroy> client(QzPlugin::createSyncClient());
        client->setSceneSettings(0.1f, 3, 0);
        client->setModelPath(documentPath.c_str());
        auto& slot = clientSlot();
        std::lock_guard lock(slot.mutex);
        slot.client = client.release();
        return 0;
    } catch (...) {
        return kUnknownError;
    }
}

int32_t openClientModel() noexcept {
    try {
        ClientHold hold;
        if (!hold.client())
            return kNoClient;
        const int32_t result = hold.client()->openModel();
        // A client destroyed while the request ran is no client any more.
        return hold.current() ? result : kNoClient;
    } catch (...) {
        return kUnknownError;
    }
}

}  // namespace

QzPlugin::QzSyncClient* connectorSyncClient() {
    auto& slot = clientSlot();
    std::lock_guard lock(slot.mutex);
    return slot.client;
}

void installConnectorOperations(SyncClientOps& ops) {
    constexpr int32_t light = QzPlugin::QzSync::Light;

    ops.copyClientId = [](char* buffer, uint32_t size) noexcept -> int32_t {
        try {
            return QzPlugin::copyClientId(buffer, size);
        } catch (...) {
            if (buffer && size >= 1)
                buffer[0] = '\0';
            return 1;
        }
    };
    ops.rendererVersion = []() noexcept -> std::u16string {
        try {
            return QzPlugin::readRendererVersion();
        } catch (...) {
            return {};
        }
    };
    ops.connect = &connectClient;
    ops.destroy = []() noexcept {
        try {
            destroyClient();
        } catch (...) {
        }
    };
    ops.stopRequests = []() noexcept {
        auto& slot = clientSlot();
        std::lock_guard lock(slot.mutex);
        if (slot.client)
            slot.client->stopRequests();
    };
    ops.openModel = &openClientModel;
    ops.flush = [] {
        // No client, a flush that threw, or a client destroyed meanwhile: not delivered.
        bool delivered = false;
        return forward([&](QzSyncClient& c) {
                   delivered = c.flush();
                   c.closeConnection();
               }) &&
               delivered;
    };

    ops.beginObject = [](const std::u16string& name, const Matrix16& matrix, int32_t flag) {
        forward([&](QzSyncClient& c) { c.beginObject(name.c_str(), matrix.data(), flag != 0); });
    };
    ops.addMesh = [](const std::u16string& part, int32_t vertexCount, const float* positions,
                     const float* normals, const float* uvs, int32_t indexCount,
                     const int32_t* indices) {
        forward([&](QzSyncClient& c) {
            c.addMesh(part.c_str(), vertexCount, positions, normals, uvs, indexCount, indices, 0);
        });
    };
    ops.endObject = [] { forward([](QzSyncClient& c) { c.endObject(); }); };
    ops.instanceObject = [](const std::u16string& source, const std::u16string& name,
                            const Matrix16& matrix, int32_t flag) {
        forward([&](QzSyncClient& c) {
            c.instanceObject(source.c_str(), name.c_str(), matrix.data(), u"", flag != 0);
        });
    };
    ops.removeObject = [](const std::u16string& name) {
        forward([&](QzSyncClient& c) { c.removeObject(name.c_str()); });
    };
    ops.addTriangle = [](const std::u16string& name, const float* positions, const float* normals,
                         const float* uvs) {
        forward([&](QzSyncClient& c) { c.addTriangle(name.c_str(), positions, normals, uvs); });
    };

    ops.beginMaterial = [](const std::u16string& name) {
        forward([&](QzSyncClient& c) { c.beginMaterial(name.c_str()); });
    };
    ops.clearMaterial = [](const std::u16string& name) {
        forward([&](QzSyncClient& c) { c.clearMaterial(name.c_str()); });
    };
    ops.setMaterialType = [](const std::u16string& name, int32_t templateIndex) {
        forward([&](QzSyncClient& c) { c.setMaterialType(name.c_str(), templateIndex); });
    };
    ops.setMaterialInt = [](const std::u16string& name, const std::u16string& key, int32_t value) {
        forward([&](QzSyncClient& c) { c.setMaterialInt(name.c_str(), key.c_str(), value); });
    };
    ops.setMaterialFloat = [](const std::u16string& name, const std::u16string& key, float value) {
        forward([&](QzSyncClient& c) { c.setMaterialFloat(name.c_str(), key.c_str(), value); });
    };
    ops.setMaterialString = [](const std::u16string& name, const std::u16string& key,
                               const std::u16string& value) {
        forward([&](QzSyncClient& c) {
            c.setMaterialString(name.c_str(), key.c_str(), value.c_str());
        });
    };

    ops.addLight = [](const std::u16string& path) {
        forward([&](QzSyncClient& c) { c.addLight(path.c_str()); });
    };
    ops.removeLight = [](const std::u16string& name) {
        forward([&](QzSyncClient& c) { c.removeLight(name.c_str()); });
    };
    ops.setLightInt = [](const std::u16string& name, const std::u16string& key, int32_t value) {
        forward([&](QzSyncClient& c) { c.setEntityInt(light, name.c_str(), key.c_str(), value); });
    };
    ops.setLightFloat = [](const std::u16string& name, const std::u16string& key, float value) {
        forward(
            [&](QzSyncClient& c) { c.setEntityFloat(light, name.c_str(), key.c_str(), value); });
    };
    ops.setLightString = [](const std::u16string& name, const std::u16string& key,
                            const std::u16string& value) {
        forward([&](QzSyncClient& c) {
            c.setEntityString(light, name.c_str(), key.c_str(), value.c_str());
        });
    };
    ops.setLightFloats = [](const std::u16string& name, const std::u16string& key,
                            const float* values, int32_t count) {
        forward([&](QzSyncClient& c) {
            c.setEntityFloats(light, name.c_str(), key.c_str(), values, count);
        });
    };
    ops.setLightGroup = [](const std::u16string& groupId, const std::u16string& groupName) {
        forward([&](QzSyncClient& c) { c.setLightGroup(groupId.c_str(), groupName.c_str()); });
    };
    ops.sendLights = [] { forward([](QzSyncClient& c) { c.sendLights(); }); };

    ops.sendCamera = [](const CameraBlock& camera, float fieldOfView) {
        forward([&](QzSyncClient& c) { c.sendCamera(camera.data(), fieldOfView); });
    };
    ops.addView = [](const std::u16string& name, const std::u16string& secondName,
                     const std::array<float, 9>& camera, float fieldOfView) {
        forward([&](QzSyncClient& c) {
            c.addView(name.c_str(), secondName.c_str(), camera.data(), fieldOfView);
        });
    };
    ops.sendViews = [](const std::u16string& documentName) {
        forward([&](QzSyncClient& c) { c.sendViews(documentName.c_str()); });
    };
}

}  // namespace vectorworks
