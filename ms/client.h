// HTTP client of the scene server: the version probe and the control requests
// (query, fence, command). Each request opens its own HTTP/1.0 session, posts
// one serialised message and reads the reply; nothing is retried.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ms/entity.h"
#include "ms/message.h"
#include "ms/property_info.h"

namespace Poco::Net {
class HTTPClientSession;
class HTTPResponse;
class StreamSocket;
}  // namespace Poco::Net

namespace ms {

class DeleteMessage;
class GetMessage;
class Scene;
class ServerLiveEditRequest;
class SetMessage;

// A request also ends after this long without a byte moving either way.
inline constexpr int32_t kDefaultStallMs = 10000;

// A request body made elsewhere (e.g. serialised on another thread while earlier
// requests went out): its length, then its bytes in pieces. Either call may wait for
// what it gives, and throws when that cannot be made.
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual int64_t length() = 0;
    // The next piece, valid until the next call; false after the last one.
    virtual bool next(const char*& data, size_t& size) = 0;
};

struct ClientSettings {
    std::string server = "127.0.0.1";  // host name or address of the scene server
    uint16_t port = 8080;
    int32_t timeout_ms = 30000;  // bounds each whole request: connect, send and receive
    // Ends a request once no byte has moved for this long (a peer that stopped
    // answering), however much of timeout_ms is left; not positive: no such limit.
    int32_t stall_ms = kDefaultStallMs;
    std::string client_name;  // carried in transfer and request fences
};

// A short-lived client: build one, make one or a few requests, drop it. Used
// by one thread at a time; every request blocks until the reply has been read
// or the time-out or the stall limit strikes.
//
// Failures are reported by result and error text. The only exceptions that
// reach the caller are the two named below: callers of isServerAvailable and
// query must catch them. The scene requests never throw.
class Client {
public:
    // The last live-edit properties reply (requestLiveEditProperties). Owned
    // copies: they stay valid after the reply is gone.
    std::vector<PropertyInfo> properties;
    std::vector<std::shared_ptr<Entity>> entities;
    std::string message;

    int32_t server_session_id = -1;  // read by isServerAvailable
    ClientSettings settings;
    std::string error_message;  // text of the last failure recorded

    explicit Client(const ClientSettings& settings);

    // GET "/protocol_version" with a time-out of `timeout_ms`. True when the
    // server answers 200 with a body that reads as ProtocolVersion; then the
    // error text is cleared. Stores the reply's "server_session_id" header
    // (-1 when absent) in server_session_id. On failure the error text is
    // "Server is not working." (status not 200), "Version doesn't match
    // server." (other version), "Could not reach server (timeout)." or the
    // network error's text, each followed by " [server:port]".
    // Throws std::invalid_argument or std::out_of_range (from std::stoi) when
    // the "server_session_id" header is not an int.
    bool isServerAvailable(int32_t timeout_ms);

    const std::string& getErrorMessage() const { return error_message; }

    // POST "query"; returns the server's response, or null with the error
    // text "Server is stopped." (status not 200), "Could not reach server
    // (timeout).", "Malformed reply from server." (a reply body that does not
    // read as a whole response) or the network error's text. Without a
    // time-out argument the settings' time-out is used.
    // Throws ProtocolVersionError (a std::runtime_error, "Protocol version
    // doesn't match") when the reply's header has another version.
    std::shared_ptr<ResponseMessage> query(const QueryMessage& message);
    std::shared_ptr<ResponseMessage> query(const QueryMessage& message, int32_t timeout_ms);

    // POST "fence"; true exactly when the server answered 200. Records no
    // error text.
    bool sendFence(const FenceMessage& message);

    // POST "command"; true when the server answered 200. The reply body is
    // moved into `reply`. Records no error text.
    bool sendCommand(const EditorCommandMessage& message, std::string& reply);

    // POST "set"; true exactly when the server answered 200. The reply body is
    // read and dropped. Records no error text. Serialising recomputes the data-flag
    // word of the message's scene.
    bool sendSet(const SetMessage& message);

    // POST "delete"; as sendSet.
    bool sendDelete(const DeleteMessage& message);

    // POST `target` ("set", "fence", ...) with the body `source` gives, taken whole; as
    // sendSet. Pieces that do not add up to the length fail the request.
    bool sendBody(const char* target, BodySource& source);

    // POST "get"; the scene that the reply body holds, read as Scene::create reads
    // it (its arrays are owned, not views). Null when the server answers with a
    // status other than 200, when the body is not a whole scene (see
    // Scene::deserialize) or on any network error. Records no error text.
    std::shared_ptr<Scene> sendGet(const GetMessage& message);

    // POST "/request_properties" with the settings' time-out, or the default
    // 30000 ms when that is not positive (ms/properties_request.h).
    // The reply body is read as an ms::LiveEditReply whatever the status; when it
    // reads whole, properties, entities and message are replaced by its content.
    // True when the status was 200 and the body read whole. Any failure (network,
    // time-out, abort, malformed body, unknown entity tag) gives false; nothing
    // is thrown.
    bool requestLiveEditProperties(const ServerLiveEditRequest& request);

    // Ends this client's properties request: a request in flight has its
    // connection shut down and returns false at once; a later one on this client
    // returns false without connecting. Safe to call from any thread while
    // another thread runs the request, and with no request in flight. Other
    // clients' requests are not touched.
    void abort();

private:
    using ReplyHandler = std::function<void(Poco::Net::HTTPResponse& response, std::istream& body)>;

    // Posts `message` to `target` (as sent: no leading slash for the message
    // endpoints) and hands the reply to `onReply`. A body of up to 256 KiB is
    // serialised once into a buffer kept per thread and sent from there; a
    // longer one is sized with a counting pass and then serialised straight
    // into the request. POCO and other exceptions propagate to the request that
    // called it.
    void post(const char* target, const Message& message, int32_t timeout_ms,
              const ReplyHandler& onReply);
    // The exchange of post over a session that the caller opened.
    static void exchange(Poco::Net::HTTPClientSession& session, const char* target,
                         const Message& message, const ReplyHandler& onReply);

    // Posts a message whose reply only matters by its status; the reply body
    // is moved into `body` (left as it was when no reply arrived).
    bool postForStatus(const char* target, const Message& message, std::string& body);

    // The properties request in flight and whether abort was called; abort and
    // the request's start and end hold the lock, so an abort only ever shuts down
    // a socket that is still open.
    std::mutex abort_mutex_;
    Poco::Net::StreamSocket* live_edit_socket_ = nullptr;
    bool aborted_ = false;
};

}  // namespace ms
