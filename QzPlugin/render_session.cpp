/*
 * Keeps one session with the renderer's scene server. configure fills the sender's client settings
 * and a new session id. Each request then builds a fresh ms::Client from those settings, probes
 * the server and stamps its messages with that id and a rising counter. sendRequest sends a begin
 * and an end fence, query sends one status query, and pollWhile repeats either while the reply
 * stays at an expected value within a time limit. openModel chains them under a mutex: it waits
 * out a running transfer, sends the open request, polls past "WAIT", and repeats the polling for a
 * bounded time while replies carry no status.
 */
#include "QzPlugin/render_session.h"

#include <exception>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/text_conversion.h"
#include "mu/time.h"
#include "platform/clock.h"

namespace QzPlugin {

namespace {

// Asks the renderer for its status text.
constexpr int32_t statusQueryType = 6;
constexpr const char* waitReply = "WAIT";
// The error of an open request that its caller stopped between two of its requests.
constexpr const char* stoppedError = "Stopped by the caller.";

// Reads the same process-wide clock that the pauses sleep through, so elapsed time and sleeps
// agree.
int64_t nowNanoseconds() {
    return platform::clock().nowNanoseconds();
}

}  // namespace

RenderSession::RenderSession(RendererLink* link) : link_(link), sender_(-1) {}

RendererLink& RenderSession::link() {
    // A session built with a null link falls back to the process-wide link at each use.
    return link_ ? *link_ : rendererLink();
}

void RenderSession::configure(uint16_t port, int32_t timeoutMs, const std::string& clientName) {
    sender_.client_settings.server = "127.0.0.1";
    sender_.client_settings.port = port;
    sender_.client_settings.timeout_ms = timeoutMs;
    // The stall limit is copied here, so a later setTimings reaches the client settings only when
    // configure runs again.
    sender_.client_settings.stall_ms = static_cast<int32_t>(timings_.stallLimit.count());
    sender_.client_settings.client_name = clientName;
    sender_.session_id = ms::makeSessionId();
    // The client name is taken as it is now; a later setClientName is not seen until configure
    // runs again.
    sender_.model_name = toUtf8(link().getClientName());
}

void RenderSession::stamp(ms::Message& message) {
    message.session_id = sender_.session_id;
    // The atomic post-increment gives each stamped message its own id, counting from 0, even when
    // several threads stamp at once.
    message.message_id = messageCounter_++;
    message.timestamp = static_cast<uint64_t>(mu::Now());
}

bool RenderSession::probe(ms::Client& client, std::string& error) {
    try {
        if (client.isServerAvailable(static_cast<int32_t>(timings_.probeTimeout.count())))
            return true;
        error = client.getErrorMessage();
    } catch (const std::exception& e) {
        error = e.what();  // a malformed session id header
    }
    // A failed probe never returns an empty text, because callers of sendRequest read empty as
    // success.
    if (error.empty())
        error = "Server is not available.";
    return false;
}

std::string RenderSession::sendRequest(const std::string& text) {
    return sendRequest(text, {});
}

std::string RenderSession::sendRequest(const std::string& text, const Stop& stop) {
    ms::Client client(sender_.client_settings);
    std::string error;
    if (!probe(client, error))
        return error;
    // The stop check comes after the probe, and a stopped request reports an error text so the
    // caller never takes it as sent.
    if (stop && stop())
        return stoppedError;

    ms::FenceMessage begin;
    stamp(begin);
    begin.type = ms::FenceMessage::FenceType::Begin;
    begin.client_name = sender_.client_settings.client_name;
    begin.model_name = text;
    begin.open_request = true;
    client.sendFence(begin);
    // Stopping here leaves the begin fence sent without its end fence.
    if (stop && stop())
        return stoppedError;

    ms::FenceMessage end;
    stamp(end);
    end.type = ms::FenceMessage::FenceType::End;
    client.sendFence(end);
    return {};
}

std::string RenderSession::query() {
    return query({});
}

std::string RenderSession::query(const Stop& stop) {
    ms::Client client(sender_.client_settings);
    std::string error;
    if (!probe(client, error))
        return error;
    if (stop && stop())
        return statusNullReply;
    ms::QueryMessage message;
    stamp(message);
    message.query_type = statusQueryType;
    try {
        const auto response = client.query(message);
        // A null response or an empty text list falls through to statusNullReply, the same as a
        // reply that threw.
        if (response && !response->text.empty())
            return response->text.front();
    } catch (const std::exception&) {
        // A reply of another protocol version carries no status either.
    }
    return statusNullReply;
}

template <class Attempt>
std::string RenderSession::pollWhile(int32_t limitSeconds, const std::string& expected,
                                     bool keepPolling, Attempt attempt) {
    // The first attempt runs before the start time is taken, so its own duration does not count
    // toward the limit.
    std::string reply = attempt();
    const int64_t start = nowNanoseconds();
    while (reply == expected && keepPolling) {
        reply = attempt();
        // Whole seconds are compared after each repeated attempt and before the pause. With
        // limitSeconds 1, 0.9 s elapsed gives 0 and polling goes on, while 1.9 s gives 1 and the
        // reply is returned even if it still equals `expected`. With limitSeconds 0, exactly two
        // attempts run.
        if ((nowNanoseconds() - start) / 1000000000 >= limitSeconds)
            return reply;
        platform::clock().sleepFor(timings_.waitInterval);
    }
    return reply;
}

std::string RenderSession::pollQueryWhile(int32_t limitSeconds, const std::string& expected,
                                          bool keepPolling) {
    return pollWhile(limitSeconds, expected, keepPolling, [this] { return query(); });
}

std::string RenderSession::pollRequestWhile(int32_t limitSeconds, const std::string& text,
                                            const std::string& expected, bool keepPolling) {
    return pollWhile(limitSeconds, expected, keepPolling, [&] { return sendRequest(text); });
}

int32_t RenderSession::openModel(const std::function<bool()>& proceed) {
    // A second caller blocks here until the running open request has finished.
    std::lock_guard lock(openModel_);
    // Asked before each request; once it said stop, it stays so.
    bool stopped = false;
    // Once `proceed` returns false, the latch keeps stop() true, and `proceed` is not asked again.
    const Stop stop = [&] {
        if (!stopped && proceed && !proceed())
            stopped = true;
        return stopped;
    };
    // Each request of a transfer is bounded by the client time-out, so it ends.
    while (sender_.isSending()) {
        if (stop())
            return openModelRequestFailed;
        platform::clock().sleepFor(timings_.senderInterval);
    }

    // The open request carries the link's current client name in UTF-8.
    if (stop() || !sendRequest(toUtf8(link().getClientName()), stop).empty())
        return openModelRequestFailed;

    // Once stopped, no query goes out: the reply without a status ends the polling.
    const auto queryUnlessStopped = [&] {
        return stop() ? std::string(statusNullReply) : query(stop);
    };
    const auto limit = static_cast<int32_t>(timings_.waitLimit.count());
    std::string reply = pollWhile(limit, waitReply, true, queryUnlessStopped);
    // The empty-reply window starts after the first polling ends, so it adds to the time spent on
    // "WAIT" replies.
    const int64_t emptyEnd =
        nowNanoseconds() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(timings_.emptyReplyLimit).count();
    // Only statusNullReply repeats the polling. A probe's error text is not statusNullReply, so it
    // ends the loop at once.
    while (!stopped && reply == statusNullReply && nowNanoseconds() < emptyEnd) {
        platform::clock().sleepFor(timings_.emptyReplyPause);
        reply = pollWhile(limit, waitReply, true, queryUnlessStopped);
    }
    // A stop reports the request failure even when a final reply had already arrived.
    return stopped ? openModelRequestFailed : openModelCodeOf(reply);
}

RenderSession& renderSession() {
    // This static is built on first use and is bound to the process-wide link.
    static RenderSession session;
    return session;
}

void renderSessionConfigure(uint16_t port, int32_t timeoutMs, const std::string& clientName) {
    renderSession().configure(port, timeoutMs, clientName);
}

std::string renderSessionSendRequest(const std::string& text) {
    return renderSession().sendRequest(text);
}

std::string renderSessionQuery() {
    return renderSession().query();
}

int32_t renderSessionOpenModel() {
    return renderSession().openModel();
}

}  // namespace QzPlugin
