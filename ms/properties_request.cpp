#include "ms/properties_request.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "ms/client.h"
#include "ms/deadline_socket.h"
#include "ms/wire.h"

namespace ms {

std::ostream& ServerLiveEditRequest::serialize(std::ostream& os) const {
    Message::serialize(os);
    return writeValue(os, scene_settings);
}

std::istream& ServerLiveEditRequest::deserialize(std::istream& is) {
    Message::deserialize(is);
    readValue(is, scene_settings);
    return is;
}

std::ostream& LiveEditReply::serialize(std::ostream& os) const {
    writeList(os, properties);
    writeObjectList(os, entities);
    return writeString(os, message);
}

std::istream& LiveEditReply::deserialize(std::istream& is) {
    readList(is, properties, PropertyInfo::kMinWireBytes);
    readEntityList(is, entities);
    return readString(is, message);
}

bool Client::requestLiveEditProperties(const ServerLiveEditRequest& request) {
    // Always a bounded time-out: a server that never answers must not hold the
    // task (and whoever waits for it) for ever. A socket time-out of zero would
    // mean none, so a non-positive setting takes the default.
    const int32_t timeout_ms =
        settings.timeout_ms > 0 ? settings.timeout_ms : ClientSettings().timeout_ms;
    const Poco::Timespan timeout(Poco::Timespan::TimeDiff(timeout_ms) * 1000);
    try {
        DeadlineSession session(settings.server, settings.port, timeout_ms);
        // Connected here rather than by the session, so that the socket abort
        // shuts down is open before the request is registered: an abort either
        // finds it or has already marked the client aborted.
        Poco::Net::StreamSocket& socket = session.socket();
        socket.connect(Poco::Net::SocketAddress(settings.server, settings.port), timeout);
        socket.setReceiveTimeout(timeout);
        socket.setSendTimeout(timeout);
        socket.setNoDelay(true);
        {
            std::lock_guard lock(abort_mutex_);
            if (aborted_)
                return false;
            live_edit_socket_ = &socket;
        }
        // Unregisters on every way out, before the session closes the socket.
        struct Unregister {
            Client& client;
            ~Unregister() {
                std::lock_guard lock(client.abort_mutex_);
                client.live_edit_socket_ = nullptr;
            }
        } unregister{*this};

        bool ok = false;
        exchange(session, "/request_properties", request,
                 [&](Poco::Net::HTTPResponse& response, std::istream& body) {
                     LiveEditReply reply;
                     if (!reply.deserialize(body))
                         return;
                     properties = std::move(reply.properties);
                     entities = std::move(reply.entities);
                     message = std::move(reply.message);
                     ok = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
                 });
        return ok;
    } catch (...) {
        return false;
    }
}

void Client::abort() {
    std::lock_guard lock(abort_mutex_);
    aborted_ = true;
    if (!live_edit_socket_)
        return;
    // Shutdown only: it wakes the blocked request, which closes the socket
    // itself on its own thread.
    try {
        live_edit_socket_->shutdown();
    } catch (...) {
    }
    live_edit_socket_ = nullptr;
}

}  // namespace ms
