// Ships what an ms::SceneExporter collected to the scene server as one
// transfer on a background thread (started with the first transfer and kept for
// the next ones), and runs the live-edit properties request on a second task.
//
// A transfer, in this fixed order: on_prepare; nothing more when every list
// that travels is empty; on_begin; the begin fence; the set messages (assets
// together, each texture alone, property infos, geometries, materials with
// transforms, each instance mesh alone, instance infos, animations), each only
// when its lists hold something; one delete message when a delete list holds
// something; the end fence. Then on_success when the end fence was accepted,
// else on_error; then on_complete; then clear. The messages after the begin
// fence are built and serialised on a thread of their own (ms::MessagePipeline)
// while the message before is on the wire; each takes its message id and time
// stamp only when its request starts, so a message built ahead that never goes
// out takes none, and the ids run on in posting order across transfers,
// failed ones included. A refused message ends the sending there (no end
// fence) and goes on with on_error; so does a may_send that answers false.
// An exception from a callback, a serialise step or the client also goes on
// with on_error (unless on_error itself threw) and then on_complete; nothing
// is ever rethrown to the owner, and wait and the destructor never throw.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ms/client.h"
#include "ms/message_pipeline.h"
#include "ms/scene_exporter.h"

namespace ms {

// A random session id in 0 .. 0x70000000, drawn from a std::mt19937 seeded by
// std::random_device.
int32_t makeSessionId();

// The message id a sender's first message carries (its second constructor's argument).
struct InitialMessageCount {
    int32_t value = 0;
};

// start, wait, isSending, startLiveEdit, isServerAvailable and the destructor
// are called from the owner's thread. The lists, scene_settings and id_table
// belong to the transfer task while it runs: the owner fills them inside
// on_prepare or while no transfer runs. The other settings (session_id,
// model_name, open_request, client_settings, on_live_edit) are read by the
// tasks and changed by the owner only while neither task runs.
class AsyncSceneSender : public SceneExporter {
public:
    using LiveEditCallback = std::function<void(
        const std::vector<PropertyInfo>& properties,
        const std::vector<std::shared_ptr<Entity>>& entities, const std::string& message)>;

    int32_t session_id;         // written into every message header
    std::string model_name;     // carried by every begin fence
    bool open_request = false;  // carried by every begin fence
    ClientSettings client_settings;
    // Runs on the properties task with copies of a successful reply.
    LiveEditCallback on_live_edit;
    // Asked on the transfer thread before each request of a transfer, the begin
    // fence's included: false ends the sending there as a refused message does (no
    // end fence, on_error). Unset: the transfer goes on.
    std::function<bool()> may_send;

    // A session id of -1 is replaced by makeSessionId().
    explicit AsyncSceneSender(int32_t session_id = -1);
    // Message ids start at `count` instead of 0; the session id is drawn with
    // makeSessionId().
    explicit AsyncSceneSender(InitialMessageCount count);
    // Waits for the transfer task (each of its requests is bounded by the
    // client time-out), aborts this sender's properties request in flight and
    // waits for its task. Never throws.
    ~AsyncSceneSender() override;
    AsyncSceneSender(const AsyncSceneSender&) = delete;
    AsyncSceneSender& operator=(const AsyncSceneSender&) = delete;

    // True while the transfer task has not finished.
    bool isSending() override;
    // Blocks until the transfer task has finished; returns at once when none
    // was started. Never throws.
    void wait() override;
    // wait, then runs one transfer on the sender's transfer thread. Two
    // transfers of one sender never overlap.
    void start() override;

    // Starts one live-edit properties request on its own task, unless the last
    // one is still running. The request carries the scene settings of the
    // transfer in progress, or the current ones when none runs, and is bounded
    // by client_settings.timeout_ms.
    void startLiveEdit();

    // Probes the server with a 1000 ms time-out; the probe's error text goes to
    // error_message (empty after a success) and the server's session id through
    // `server_session_id` when it is not null. A "server_session_id" header that
    // is not an int throws std::invalid_argument or std::out_of_range.
    bool isServerAvailable(int32_t* server_session_id = nullptr);
    const std::string& getErrorMessage() const { return error_message; }

private:
    // What a properties request needs, copied on the owner's thread.
    struct LiveEditJob {
        ClientSettings client_settings;
        int32_t session_id = -1;
        LiveEditCallback on_live_edit;
    };
    enum class Outcome { Empty, Accepted, Refused };

    // One transfer; runs on the transfer thread and never throws.
    void send();
    // The transfer thread: runs each requested transfer until told to quit.
    void transferLoop();
    // Prepare, the empty test, on_begin and the messages.
    Outcome sendContent();
    // The begin fence, the set and delete messages and the end fence; false
    // at the first refused message.
    bool sendMessages();
    // One properties request; runs on the properties task.
    void requestLiveEdit(const LiveEditJob& job);
    // Gives a message built just before its request its header: the session id,
    // the next message id, the current time.
    void stamp(Message& message, int32_t session);
    // Makes `settings` the ones a properties request carries.
    void publishSettings(const SceneSettings& settings);

    // The transfer thread and its hand-over: a start sets transfer_requested,
    // which stays set until that transfer has finished.
    std::thread transfer_thread;
    std::mutex transfer_mutex;
    std::condition_variable transfer_cv;
    bool transfer_requested = false;
    bool transfer_quit = false;
    std::future<void> live_edit_future;
    std::string error_message;  // of isServerAvailable; owner's thread only
    std::atomic<bool> stopping{false};
    // Guards live_edit_client, live_edit_settings and the stopping test of a
    // properties task, so that an abort never reaches a client that has gone.
    std::mutex live_edit_mutex;
    Client* live_edit_client = nullptr;  // the client of the request in flight
    SceneSettings live_edit_settings;
    // The next message id; both tasks draw from it.
    std::atomic<int32_t> message_count{0};
    // Serialises a transfer's messages ahead of its requests; the transfer thread's.
    MessagePipeline pipeline;
};

}  // namespace ms
