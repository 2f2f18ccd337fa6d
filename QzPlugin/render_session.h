// The RezaDive session: the connector's one session with the renderer's scene
// server over HTTP on 127.0.0.1. It carries the scene sender (whose transfers
// the RezaDive link starts) and asks the renderer to open the model: a begin
// and an end fence, then status queries until the renderer gives a final answer.
//
// Every wait is bounded (SessionTimings) and sleeps through platform::clock():
// the "WAIT" polls, and the repetition of a query that brought back no status
// (an empty text list, or a reply that was not a response at all), which
// pauses between tries. Nothing thrown by the HTTP client leaves the session:
// it becomes the error text of the request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "ms/async_scene_sender.h"

namespace QzPlugin {

class RendererLink;

// The reply text the session makes of a query that brought back no status.
inline constexpr const char* statusNullReply = "STATUS_NULL";

struct SessionTimings {
    // Time-out of the availability probe before each request.
    std::chrono::milliseconds probeTimeout{1000};
    // Pause between two status queries while the renderer answers "WAIT".
    std::chrono::milliseconds waitInterval{10};
    // How long the renderer may answer "WAIT" before the open request gives 10.
    std::chrono::seconds waitLimit{1000};
    // Pause before a query that came back without a status is repeated.
    std::chrono::milliseconds emptyReplyPause{100};
    // How long such queries are repeated before the open request gives 7.
    std::chrono::milliseconds emptyReplyLimit{30000};
    // Pause between two looks at a running scene transfer before the open request.
    std::chrono::milliseconds senderInterval{10};
    // A request of the session or its transfers ends once no byte has moved for this
    // long (a renderer that stopped answering), long before the session's time-out.
    std::chrono::milliseconds stallLimit{ms::kDefaultStallMs};
};

class RenderSession {
public:
    // `link` null: the process-wide rendererLink(), whose client name the
    // requests carry.
    explicit RenderSession(RendererLink* link = nullptr);
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // Server "127.0.0.1", this port, time-out, the timings' stall limit and
    // client name; a new random session id; the link's client name in UTF-8 as
    // the text of every transfer's begin fence. Call while no transfer runs.
    void configure(uint16_t port, int32_t timeoutMs, const std::string& clientName);

    // Probes the server, then sends a begin fence carrying `text` and the open
    // flag and an end fence. Empty when sent, else the error text of the probe.
    std::string sendRequest(const std::string& text);
    // Probes the server and sends a status query: the first reply text,
    // statusNullReply when none came back, or the probe's error text.
    std::string query();
    // Queries; while the reply equals `expected` and keepPolling holds, queries
    // again every waitInterval until limitSeconds whole seconds have passed.
    // The last reply.
    std::string pollQueryWhile(int32_t limitSeconds, const std::string& expected, bool keepPolling);
    // The same polling around sendRequest(text): sends; while the result equals
    // `expected` and keepPolling holds, sends again every waitInterval until
    // limitSeconds whole seconds have passed. The last result.
    std::string pollRequestWhile(int32_t limitSeconds, const std::string& text,
                                 const std::string& expected, bool keepPolling);
    // Waits for a running scene transfer, sends the open request for the link's
    // client name and polls the status: the code of the final reply in
    // statusNameMap (10 when still "WAIT" at the limit), 7 for any other text
    // (statusNullReply when the empty replies ran out), 8 when the request could
    // not be delivered. One open request runs at a time. `proceed`, when given, is
    // asked before each request and each look at the running transfer: false ends
    // the open there with 8.
    int32_t openModel(const std::function<bool()>& proceed = {});

    ms::AsyncSceneSender& sender() { return sender_; }
    int32_t messageCounter() const { return messageCounter_; }
    void setTimings(const SessionTimings& timings) { timings_ = timings; }
    const SessionTimings& timings() const { return timings_; }

private:
    // Asked before a request: true stops the work it belongs to.
    using Stop = std::function<bool()>;

    // sendRequest and query that ask `stop` between their own requests: a stopped
    // request gives an error text, a stopped query statusNullReply.
    std::string sendRequest(const std::string& text, const Stop& stop);
    std::string query(const Stop& stop);
    RendererLink& link();
    // A client for one request, probed; false with `error` set when the probe failed.
    bool probe(ms::Client& client, std::string& error);
    void stamp(ms::Message& message);
    // Runs `attempt` once, then again while its result equals `expected` (see
    // pollQueryWhile).
    template <class Attempt>
    std::string pollWhile(int32_t limitSeconds, const std::string& expected, bool keepPolling,
                          Attempt attempt);

    RendererLink* link_;
    ms::AsyncSceneSender sender_;
    std::atomic<int32_t> messageCounter_ = 0;
    SessionTimings timings_;
    std::mutex openModel_;  // one open request at a time
};

// The process-wide session and its operations.
RenderSession& renderSession();
void renderSessionConfigure(uint16_t port, int32_t timeoutMs, const std::string& clientName);
std::string renderSessionSendRequest(const std::string& text);
std::string renderSessionQuery();
int32_t renderSessionOpenModel();

}  // namespace QzPlugin
