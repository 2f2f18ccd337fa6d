// Stand-in for the renderer's scene server: a real HTTP server on a loopback
// port that speaks the scene protocol well enough for tests and demos. It
// answers the version probe, accepts fence, query, command, set, delete and get
// posts, replies to queries from a script, can refuse or delay any endpoint,
// and records every request it received, decoded with the ms library. A body
// that is not whole (it ends before its Content-Length or its last chunk: the
// connection closed, or no byte came for the idle time-out), does not decode, holds
// bytes after its message or is over the maximum size is refused with 400 (413 for
// the size), and neither its message nor the transfer it belongs to applies: the
// transfer of the session id in its message header, or every open transfer when
// that header did not arrive.
//
// Set and delete messages build a model of the scene: entities and instance
// meshes by path, assets by id (by name when they have none), instance infos by
// path. A get is answered with the model as one scene. Constraints and property
// infos are accepted but not kept.
//
// Between a begin fence and an end fence of one session the set and delete
// messages are held back and applied together at the end fence, so a transfer
// that stops early changes nothing; their order is checked against the fixed
// order of a transfer (see transfer_tracker.h) and every departure is reported
// by orderViolations. Set and delete messages outside a transfer apply at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ms/message.h"
#include "ms/scene.h"
#include "tools/standin_renderer/scene_model.h"
#include "tools/standin_renderer/screenshot.h"
#include "tools/standin_renderer/transfer_tracker.h"

namespace mu {
class MemoryStream;
}

namespace Poco {
class ThreadPool;
namespace Net {
class TCPServer;
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace standin {

class BufferCache;

// One request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string target;    // exactly as in the request line
    std::string endpoint;  // the target without a leading slash ("fence", "protocol_version")
    std::string http_version;
    std::string content_type;
    int64_t content_length = -1;  // -1 when the header was absent
    bool expect_continue = false;
    int64_t body_size = 0;  // bytes of body received
    // The body, and the body decoded as the endpoint's message kind; both are
    // there only for bodies up to the record limit (setRecordLimit). The message
    // is null when the endpoint carries none, the body was over the limit, or
    // it did not decode (then decode_error says why). The server keeps the body
    // only and decodes the message afresh each time the requests are read, so the
    // message lives as long as the copy that holds it; a decoded set message's
    // arrays view a copy of the body, which the message keeps alive.
    std::string body;
    std::shared_ptr<ms::Message> message;
    std::string decode_error;
};

// Every setter and accessor is thread-safe and may be called while the server
// runs; a change applies to requests that arrive afterwards.
class SceneServer {
public:
    SceneServer();
    ~SceneServer();  // stops the server
    SceneServer(const SceneServer&) = delete;
    SceneServer& operator=(const SceneServer&) = delete;

    // Listens on 127.0.0.1:port; port 0 picks a free port (see port()).
    // Throws a Poco::Exception when the port cannot be bound, std::logic_error
    // when already running.
    void start(uint16_t port = 0);
    // Ends delays in progress, closes open connections and waits until every
    // handler has returned. Does nothing when not running.
    void stop();
    bool running() const;
    // The port listened on; 0 when not running.
    uint16_t port() const;

    // Body of the "/protocol_version" reply; "126" by default.
    void setVersionReply(std::string body);
    // Value of the "server_session_id" header of the version reply; "1" by
    // default, nullopt leaves the header out.
    void setSessionIdHeader(std::optional<std::string> value);
    // Replies to successive queries: each entry is the string list of one
    // response; the last entry answers every later query. {{"OK"}} by default.
    void setQueryScript(std::vector<std::vector<std::string>> replies);
    // Replies to queries with exactly these bytes instead of the script (to
    // try a client on malformed replies); nullopt restores the script.
    void setRawQueryReply(std::optional<std::string> bytes);
    // Replies to gets with status 200 and exactly these bytes instead of the
    // model (to try a client on malformed scenes); nullopt restores the model.
    void setRawGetReply(std::optional<std::string> bytes);
    // Body of the reply to a command; empty by default.
    void setCommandReply(std::string body);
    // Status and body of the "/request_properties" reply; by default 200 and an
    // empty ms::LiveEditReply.
    void setLiveEditReply(std::string body, int status = 200);
    // Answers every request to `endpoint` (e.g. "fence", "protocol_version")
    // with `status` and an empty body; status 200 restores normal replies.
    void refuse(const std::string& endpoint, int status);
    // Waits `delay` before answering requests to `endpoint` (after recording
    // them); zero restores prompt replies. stop() cuts the wait short and the
    // delayed request's connection is closed without a reply.
    void setDelay(const std::string& endpoint, std::chrono::milliseconds delay);
    // Ends the delays in progress: the requests waiting out one are answered now.
    void releaseDelayed();

    // Requests whose body is larger than `bytes` are recorded without their
    // body and message (so that large transfers are not held twice); 16 MiB by
    // default.
    void setRecordLimit(size_t bytes);
    // Bodies announced larger than this are refused with status 413 before any
    // is read, and a body without a length stops being read once it grows past
    // it (413 as well); 2 GiB by default.
    void setMaxBodySize(uint64_t bytes);
    // Each connection must have delivered its whole request within this time of
    // being accepted, or it is closed (a client that trickles its header or body
    // must not hold a worker thread without end); 30 s by default. Applies to
    // connections accepted afterwards.
    void setRequestDeadline(std::chrono::milliseconds deadline);
    // A read or write on a connection that moves no byte within this time ends it; a
    // body that stops arriving short of its Content-Length is then answered with 400.
    // 5 s by default. Applies to connections accepted afterwards.
    void setIdleTimeout(std::chrono::milliseconds timeout);

    std::vector<ReceivedRequest> requests() const;
    // The requests received for one endpoint, in arrival order.
    std::vector<ReceivedRequest> requests(const std::string& endpoint) const;
    void clearRequests();

    // The model as one scene, as a get would answer it: the settings of the last
    // set, assets by id then by name, entities, instance infos and instance
    // meshes in path order. The objects are read again from the bodies they came
    // in on every call; their arrays view those bodies and must not be changed.
    std::shared_ptr<ms::Scene> scene() const;
    SceneSummary summary() const;
    // Empties the model and zeroes the byte count; drops open transfers, their
    // counts and the order violations.
    void clearScene();

    // Departures from the order of a transfer, one line each, e.g.
    // "session 7: delete after delete".
    std::vector<std::string> orderViolations() const;
    TransferCounts transferCounts() const;

    // Size and camera of the pictures that answer "/screenshot" (a screenshot message).
    Screenshots& screenshots() { return screenshots_; }

private:
    class Handler;
    class HandlerFactory;

    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // A request body as received and decoded. The message is there also when the body
    // is refused for what lies around it (it ended before its Content-Length or its last
    // chunk, or bytes follow it).
    struct Body {
        std::shared_ptr<mu::MemoryStream> stream;  // the bytes that decoded objects view
        std::shared_ptr<ms::Message> message;      // decoded, when not a set message
        std::shared_ptr<ReceivedSet> set;          // a set message as the model keeps it
        bool too_large = false;                    // over the maximum; left unread
        // The session id of the message header, when one of this protocol version
        // arrived whole (also when the rest did not decode), so that a refused body's
        // transfer can be marked refused.
        std::optional<int32_t> session_id;
    };
    // Reads the body of `request`, decoding it as it arrives; fills in `received`
    // (its size, the body up to the record limit, the decode error).
    Body receive(Poco::Net::HTTPServerRequest& request, ReceivedRequest& received);
    // Decodes a record's body into its message, as it was decoded on arrival.
    static void decodeRecorded(ReceivedRequest& r);
    // Waits for `delay`, or until releaseDelayed; false when the server stopped first.
    bool waitFor(std::chrono::milliseconds delay);
    // The body of the next query reply.
    std::string nextQueryReply();
    // Applies a set or delete message to the model. Needs mutex_ held.
    void apply(const Update& update);
    // Passes an accepted fence, set or delete message to the transfer tracker
    // and applies what it releases; false when the message must be refused.
    bool admit(const Body& body);
    // Tells the transfer tracker that a message of this session is refused, so that its
    // transfer is not applied; with no session (the body's header did not arrive) every
    // open transfer is refused, since any of them may be the one that lost the message.
    void refuseTransfer(const std::optional<int32_t>& session_id);
    // The same for the refused body of a request to `endpoint`, when the endpoint
    // carries a message.
    void refuseTransfer(const std::string& endpoint, const Body& body);

    std::mutex lifecycle_;                // serialises start and stop
    mutable std::mutex mutex_;            // guards everything below up to requests_
    std::condition_variable stopped_cv_;  // a stop, or a release of the delays
    bool stopping_ = false;
    uint64_t releases_ = 0;  // counts releaseDelayed
    std::string version_reply_ = "126";
    std::optional<std::string> session_id_header_ = "1";
    std::vector<std::vector<std::string>> query_script_ = {{"OK"}};
    size_t query_index_ = 0;
    std::optional<std::string> raw_query_reply_;
    std::optional<std::string> raw_get_reply_;
    std::string command_reply_;
    std::string live_edit_reply_;
    int live_edit_status_ = 200;
    std::map<std::string, int> refusals_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::vector<ReceivedRequest> requests_;
    size_t record_limit_ = 16u << 20;
    uint64_t max_body_size_ = uint64_t(2) << 30;
    std::unique_ptr<SceneModel> model_;
    TransferTracker tracker_;
    std::shared_ptr<BufferCache> buffers_;  // storage of received bodies, reused
    Screenshots screenshots_;

    std::unique_ptr<Poco::ThreadPool> pool_;
    std::unique_ptr<Poco::Net::TCPServer> server_;
    HandlerFactory* handlers_ = nullptr;  // owned through server_
    std::atomic<int64_t> request_deadline_ms_ = 30000;
    std::atomic<int64_t> idle_timeout_ms_ = 5000;
    std::atomic<uint16_t> port_ = 0;
};

}  // namespace standin
