#include "tools/standin_renderer/scene_server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/ThreadPool.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ms/deadline_socket.h"
#include "ms/properties_request.h"
#include "ms/scene_message.h"
#include "mu/aligned_vector.h"
#include "mu/streams.h"
#include "mu/tsan.h"
#include "tools/standin_renderer/request_body.h"

namespace standin {
namespace {

// Compared with the endpoint, which is the target without its leading slash.
constexpr const char* kVersionEndpoint = "protocol_version";

// A listening socket whose accepted connections each end at a deadline counted from
// their acceptance (ms::DeadlineSocketImpl), read from `deadline_ms` at that moment.
class DeadlineServerSocketImpl : public Poco::Net::ServerSocketImpl {
public:
    // Only a reference to the server's atomic is kept, so the deadline is read at each accept and
    // the atomic must outlive this socket.
    explicit DeadlineServerSocketImpl(const std::atomic<int64_t>& deadline_ms)
        : deadline_ms_(deadline_ms) {}

    // Retries accept while it is interrupted by a signal and passes any other failure to error().
    // The returned socket's deadline is fixed at acceptance, e.g. with 30000 ms a connection
    // accepted at time t ends at t + 30 s whatever is set later.
    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& client) override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        poco_socket_t fd = POCO_INVALID_SOCKET;
        do {
            // accept overwrites the length, so it is reset before every retry.
            length = sizeof address;
            fd = ::accept(sockfd(), reinterpret_cast<sockaddr*>(&address), &length);
        } while (fd == POCO_INVALID_SOCKET && errno == EINTR);
        if (fd == POCO_INVALID_SOCKET)
            error();
        client = Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length);
        return new ms::DeadlineSocketImpl(fd, ms::DeadlineSocketImpl::Clock::now() +
                                                  std::chrono::milliseconds(deadline_ms_.load()));
    }

private:
    const std::atomic<int64_t>& deadline_ms_;
};

class DeadlineServerSocket : public Poco::Net::ServerSocket {
public:
    // Lets a ServerSocket be built around a DeadlineServerSocketImpl, so the TCP server accepts
    // through its deadline-setting accept.
    explicit DeadlineServerSocket(Poco::Net::SocketImpl* impl) : ServerSocket(impl, true) {}
};

// The library's HTTP connection, except that a request whose Content-Length the library
// cannot read as a number (not digits, or too large) is answered with 400 instead of a
// connection closed without a reply, and `unreadable` is called for it. The library's
// session closes its socket when it gives up, so the reply goes out through a duplicate
// of the descriptor.
class Connection : public Poco::Net::HTTPServerConnection {
public:
    Connection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
               Poco::Net::HTTPRequestHandlerFactory::Ptr handlers, std::function<void()> unreadable)
        : HTTPServerConnection(socket, std::move(params), std::move(handlers)),
          unreadable_(std::move(unreadable)) {}

    // The descriptor is duplicated before the library runs, since only the duplicate outlives the
    // library closing the socket. Only Poco::SyntaxException is caught; other exceptions propagate
    // after Spare has closed the duplicate.
    void run() override {
        // Closed on every way out, also when the library's exception passes through.
        struct Spare {
            int fd;
            ~Spare() {
                if (fd >= 0)
                    ::close(fd);
            }
        } spare{::dup(socket().impl()->sockfd())};
        mu::tsan::release(socket().impl());  // this use ends before the socket's deletion
        try {
            HTTPServerConnection::run();
        } catch (const Poco::SyntaxException&) {
            // start passes refuseTransfer(std::nullopt) here: no session id is known, so every
            // open transfer is marked refused.
            unreadable_();
            static const char kReply[] =
                "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // When dup failed the transfer is still refused, but no reply is sent.
            if (spare.fd >= 0)
                (void)!::send(spare.fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        }
    }

private:
    std::function<void()> unreadable_;
};

// Each connection gets its own parameters: no keep-alive, and the idle time-out read
// from `idle_ms` as it is accepted. `unreadable` is called for a request whose body
// length cannot be read.
class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    ConnectionFactory(const std::atomic<int64_t>& idle_ms,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                      std::function<void()> unreadable)
        : idle_ms_(idle_ms), handlers_(std::move(handlers)), unreadable_(std::move(unreadable)) {}

    // Fresh parameters per connection, so a later setIdleTimeout touches only later connections.
    // Keep-alive off means one request per connection. Timespan counts microseconds, so 5000 ms
    // becomes 5,000,000.
    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        params->setTimeout(Poco::Timespan(Poco::Timespan::TimeDiff(idle_ms_.load()) * 1000));
        return new Connection(socket, params, handlers_, unreadable_);
    }

private:
    const std::atomic<int64_t>& idle_ms_;
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers_;
    std::function<void()> unreadable_;
};

// sendBuffer sets Content-Length to the body's size and sends the header and the body together.
void sendBody(Poco::Net::HTTPServerResponse& response, int status, const std::string& body) {
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.sendBuffer(body.data(), body.size());
}

// Answers 200 with `scene` as the body, sized by a counting pass and written
// straight into the response.
void sendScene(Poco::Net::HTTPServerResponse& response, ms::Scene& scene) {
    // The counting pass gives the length that must be in the header before any body byte goes.
    // Both passes must produce identical bytes, so the scene must not change between them.
    mu::CounterStream counter;
    scene.serialize(counter);
    counter.flush();
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("application/octet-stream");
    response.setContentLength64(counter.size());
    std::ostream& out = response.send();
    scene.serialize(out);
    out.flush();
}

// The bytes of an ms::LiveEditReply with nothing in it.
std::string emptyLiveEditReply() {
    // Used as the default live_edit_reply_ until setLiveEditReply replaces it.
    std::ostringstream out;
    ms::LiveEditReply().serialize(out);
    return out.str();
}

}  // namespace

// Built per request by HandlerFactory; all request logic stays in SceneServer::handle.
class SceneServer::Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(SceneServer& server) : server_(server) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        server_.handle(request, response);
    }

private:
    SceneServer& server_;
};

class SceneServer::HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit HandlerFactory(SceneServer& server) : server_(server) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override {
        return new Handler(server_);
    }
    // Shuts down every open connection.
    void abortConnections() { serverStopped(this, true); }

private:
    SceneServer& server_;
};

// The model and buffer cache exist before start, so setters and accessors work on a server that
// never ran.
SceneServer::SceneServer()
    : live_edit_reply_(emptyLiveEditReply()),
      model_(std::make_unique<SceneModel>()),
      buffers_(std::make_shared<BufferCache>()) {}

SceneServer::~SceneServer() {
    stop();
}

void SceneServer::start(uint16_t port) {
    std::lock_guard lifecycle(lifecycle_);
    if (server_)
        throw std::logic_error("scene server already running");
    // Reusing the address lets a restarted server take its port back at once;
    // no port sharing, so a busy port fails instead of splitting the traffic.
    DeadlineServerSocket socket(new DeadlineServerSocketImpl(request_deadline_ms_));
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
    socket.listen();
    auto params = Poco::AutoPtr<Poco::Net::TCPServerParams>(new Poco::Net::TCPServerParams);
    pool_ = std::make_unique<Poco::ThreadPool>(2, 16);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    // Ownership passes to the Ptr handed to ConnectionFactory; the raw pointer is kept only so
    // stop can call abortConnections.
    handlers_ = new HandlerFactory(*this);
    server_ = std::make_unique<Poco::Net::TCPServer>(
        new ConnectionFactory(idle_timeout_ms_,
                              Poco::Net::HTTPRequestHandlerFactory::Ptr(handlers_),
                              [this] { refuseTransfer(std::nullopt); }),
        *pool_, socket, params);
    server_->start();
    port_ = socket.address().port();
}

// Setting stopping_ and notifying makes every handler inside waitFor return false and leave its
// connection unanswered. The order matters: no new connections, then open ones aborted, then the
// pool joined, so that no handler still runs when server_, which owns handlers_, is destroyed.
void SceneServer::stop() {
    std::lock_guard lifecycle(lifecycle_);
    if (!server_)
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_cv_.notify_all();
    // No more connections, then every open one shut down (what the library's HTTP
    // server does on stopAll(true)).
    server_->stop();
    handlers_->abortConnections();
    pool_->joinAll();
    server_.reset();
    handlers_ = nullptr;
    pool_.reset();
    port_ = 0;
}

// port_ is atomic, so this needs no lock.
bool SceneServer::running() const {
    return port_ != 0;
}

uint16_t SceneServer::port() const {
    return port_;
}

void SceneServer::setVersionReply(std::string body) {
    std::lock_guard lock(mutex_);
    version_reply_ = std::move(body);
}

void SceneServer::setSessionIdHeader(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    session_id_header_ = std::move(value);
}

// The index restarts, so a new script is answered from its first entry.
void SceneServer::setQueryScript(std::vector<std::vector<std::string>> replies) {
    std::lock_guard lock(mutex_);
    query_script_ = std::move(replies);
    query_index_ = 0;
}

void SceneServer::setRawQueryReply(std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    raw_query_reply_ = std::move(bytes);
}

void SceneServer::setRawGetReply(std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    raw_get_reply_ = std::move(bytes);
}

void SceneServer::setLiveEditReply(std::string body, int status) {
    std::lock_guard lock(mutex_);
    live_edit_reply_ = std::move(body);
    live_edit_status_ = status;
}

void SceneServer::setCommandReply(std::string body) {
    std::lock_guard lock(mutex_);
    command_reply_ = std::move(body);
}

// Status 200 removes the entry instead of storing it, so a refused endpoint is answered normally
// again.
void SceneServer::refuse(const std::string& endpoint, int status) {
    std::lock_guard lock(mutex_);
    if (status == 200)
        refusals_.erase(endpoint);
    else
        refusals_[endpoint] = status;
}

// A zero or negative delay removes the entry.
void SceneServer::setDelay(const std::string& endpoint, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    if (delay.count() <= 0)
        delays_.erase(endpoint);
    else
        delays_[endpoint] = delay;
}

// A counter rather than a flag: each waiter compares it with the value it saw on entry, so
// requests that start waiting afterwards are not released by an earlier call.
void SceneServer::releaseDelayed() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    stopped_cv_.notify_all();
}

// The records are copied under the lock and decoded outside it, so decoding never blocks request
// handling.
std::vector<ReceivedRequest> SceneServer::requests() const {
    std::vector<ReceivedRequest> result;
    {
        std::lock_guard lock(mutex_);
        result = requests_;
    }
    for (ReceivedRequest& r : result) decodeRecorded(r);
    return result;
}

std::vector<ReceivedRequest> SceneServer::requests(const std::string& endpoint) const {
    std::vector<ReceivedRequest> result;
    {
        std::lock_guard lock(mutex_);
        for (const ReceivedRequest& r : requests_)
            if (r.endpoint == endpoint)
                result.push_back(r);
    }
    for (ReceivedRequest& r : result) decodeRecorded(r);
    return result;
}

void SceneServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void SceneServer::setRecordLimit(size_t bytes) {
    std::lock_guard lock(mutex_);
    record_limit_ = bytes;
}

void SceneServer::setMaxBodySize(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    max_body_size_ = bytes;
}

// Atomic, read by DeadlineServerSocketImpl at each accept without taking mutex_.
void SceneServer::setRequestDeadline(std::chrono::milliseconds deadline) {
    request_deadline_ms_ = deadline.count();
}

void SceneServer::setIdleTimeout(std::chrono::milliseconds timeout) {
    idle_timeout_ms_ = timeout.count();
}

std::shared_ptr<ms::Scene> SceneServer::scene() const {
    std::lock_guard lock(mutex_);
    return model_->snapshot();
}

SceneSummary SceneServer::summary() const {
    std::lock_guard lock(mutex_);
    return model_->summary();
}

// fresh is declared before the lock guard, so it is destroyed after the unlock. The byte count
// lives in the model, so the swap zeroes it as well.
void SceneServer::clearScene() {
    auto fresh = std::make_unique<SceneModel>();
    std::lock_guard lock(mutex_);
    // The old model is released outside the lock, when `fresh` goes.
    std::swap(model_, fresh);
    tracker_.clear();
}

std::vector<std::string> SceneServer::orderViolations() const {
    std::lock_guard lock(mutex_);
    return tracker_.violations();
}

TransferCounts SceneServer::transferCounts() const {
    std::lock_guard lock(mutex_);
    return tracker_.counts();
}

// released is declared before the lock guard for the same reason. Any message that is not a set,
// delete or fence leaves ok true and releases nothing; only a fence can turn ok false.
bool SceneServer::admit(const Body& body) {
    // Released after the lock, so that what the model no longer needs is freed outside it.
    std::vector<Update> released;
    bool ok = true;
    std::lock_guard lock(mutex_);
    if (body.set)
        released = tracker_.accept(Update{body.set, nullptr});
    else if (auto del = std::dynamic_pointer_cast<ms::DeleteMessage>(body.message))
        released = tracker_.accept(Update{nullptr, del});
    else if (const auto* fence = dynamic_cast<const ms::FenceMessage*>(body.message.get()))
        released = tracker_.accept(*fence, ok);
    for (const Update& update : released) apply(update);
    return ok;
}

void SceneServer::refuseTransfer(const std::optional<int32_t>& session_id) {
    std::lock_guard lock(mutex_);
    if (session_id)
        tracker_.refused(*session_id);
    else
        tracker_.refusedUnidentified();
}

// An endpoint that carries no message, such as the version probe, leaves every transfer untouched.
void SceneServer::refuseTransfer(const std::string& endpoint, const Body& body) {
    if (messageFor(endpoint))
        refuseTransfer(body.session_id);
}

void SceneServer::apply(const Update& update) {
    if (update.set)
        model_->set(*update.set);
    else if (update.del)
        model_->erase(*update.del);
}

// releases_ is taken on entry; the wait ends on a stop, a later release, or when the delay runs
// out. It returns true unless stopping, e.g. a 2 s delay released at 0.5 s returns true at 0.5 s.
bool SceneServer::waitFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    const uint64_t releases = releases_;
    stopped_cv_.wait_for(lock, delay, [&] { return stopping_ || releases_ != releases; });
    return !stopping_;
}

// Raw bytes take precedence over the script; with an empty script the reply is a ResponseMessage
// with no text. It is serialised outside the lock.
std::string SceneServer::nextQueryReply() {
    ms::ResponseMessage reply;
    {
        std::lock_guard lock(mutex_);
        if (raw_query_reply_)
            return *raw_query_reply_;
        if (!query_script_.empty()) {
            // The index is clamped to the last entry: with two entries the third and every later
            // query get the second.
            reply.text = query_script_[std::min(query_index_, query_script_.size() - 1)];
            ++query_index_;
        }
    }
    std::ostringstream out;
    reply.serialize(out);
    return out.str();
}

// The limits are copied once under the lock, so one request uses consistent values even if they
// change meanwhile.
SceneServer::Body SceneServer::receive(Poco::Net::HTTPServerRequest& request,
                                       ReceivedRequest& received) {
    size_t record_limit = 0;
    uint64_t max_body = 0;
    {
        std::lock_guard lock(mutex_);
        record_limit = record_limit_;
        max_body = max_body_size_;
    }
    Body body;
    // -1 means no Content-Length and skips this check; an announced size over the maximum is
    // refused before any byte is read, with body_size left at 0 and no session id.
    if (received.content_length >= 0 && uint64_t(received.content_length) > max_body) {
        body.too_large = true;
        received.decode_error = "body too large";
        return body;
    }
    std::string unwhole;  // why a body without a length is not whole
    body.stream = openBody(request, received.content_length, max_body, *buffers_, unwhole);
    // With a content length the buffer holds the announced size; without one the
    // whole body, which may have stopped one byte past the maximum.
    if (body.stream->getBuffer().size() > max_body) {
        received.body_size = int64_t(body.stream->getBuffer().size());
        // The session id is still read from whatever header bytes came, so only the transfer it
        // names is refused.
        body.session_id = headerSessionId(body.stream->getBuffer());
        body.too_large = true;
        received.decode_error = "body too large";
        return body;
    }
    // Decoding reads the body as it arrives. What a failed decode left unread is taken
    // in afterwards, so that the whole body has arrived before the reply either way.
    if (received.endpoint == "set")
        body.set = decodeSet(body.stream, received.decode_error);
    else
        body.message = decodeBody(received.endpoint, body.stream, received.decode_error);
    body.stream->fillToEnd();
    const mu::AlignedVector<char>& bytes = body.stream->getBuffer();
    received.body_size = int64_t(bytes.size());
    body.session_id = headerSessionId(bytes);
    // The connection ended, or the body stopped arriving, before its length or its last
    // chunk was there: whatever the bytes that came make, the client failed to send what
    // it announced.
    if (!unwhole.empty())
        received.decode_error = unwhole;
    // This overrides both a decode error and the unwhole reason, so a short body with a
    // Content-Length always reports this message.
    if (received.content_length >= 0 && received.body_size < received.content_length)
        received.decode_error = "body shorter than its Content-Length";
    // A body over the record limit is not kept, which leaves body.size() unequal to body_size and
    // makes decodeRecorded skip it.
    if (bytes.size() <= record_limit)
        received.body.assign(bytes.data(), bytes.size());
    return body;
}

// Every endpoint is decoded with decodeBody here, set included; a failure leaves the message null
// and its error is dropped.
void SceneServer::decodeRecorded(ReceivedRequest& r) {
    if (!r.decode_error.empty() || int64_t(r.body.size()) != r.body_size)
        return;
    std::string error;
    r.message = decodeBody(r.endpoint, streamOver(r.body), error);
}

void SceneServer::handle(Poco::Net::HTTPServerRequest& request,
                         Poco::Net::HTTPServerResponse& response) {
    ReceivedRequest received;
    received.method = request.getMethod();
    received.target = request.getURI();
    // Only a leading slash is stripped: "/fence" gives "fence", while "fence" stays as it is.
    received.endpoint =
        received.target.rfind('/', 0) == 0 ? received.target.substr(1) : received.target;
    received.http_version = request.getVersion();
    received.content_type = request.get(Poco::Net::HTTPMessage::CONTENT_TYPE, "");
    received.expect_continue = request.getExpectContinue();
    // An unsound framing is recorded and answered with 400 without any body being read.
    if (!framingIsSound(request)) {
        received.decode_error = "body length told unsoundly";
        // Body{} holds no session id, so when the endpoint carries a message every open transfer
        // is refused.
        refuseTransfer(received.endpoint, Body{});
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(received));
        }
        return sendBody(response, 400, "");
    }
    received.content_length = request.hasContentLength() ? request.getContentLength64() : -1;

    const Body incoming = receive(request, received);
    // Copied because received is moved into requests_ below.
    const std::string endpoint = received.endpoint;
    const bool malformed = !received.decode_error.empty();
    std::chrono::milliseconds delay{0};
    std::optional<int> refusal;
    {
        std::lock_guard lock(mutex_);
        // Bytes are counted for every request that got past framing, refused or malformed ones
        // included.
        model_->bytes_received += uint64_t(received.body_size);
        requests_.push_back(std::move(received));
        if (auto it = delays_.find(endpoint); it != delays_.end())
            delay = it->second;
        if (auto it = refusals_.find(endpoint); it != refusals_.end())
            refusal = it->second;
    }
    // A server that stops during the delay closes the connection unanswered.
    if (delay.count() > 0 && !waitFor(delay))
        return;

    // A refusal is checked before the version and 404 cases, so a refused unknown endpoint gets
    // the configured status.
    if (refusal) {
        refuseTransfer(endpoint, incoming);
        return sendBody(response, *refusal, "");
    }
    // The version probe is answered before the malformed check, so its body is never judged.
    if (endpoint == kVersionEndpoint) {
        std::string body;
        {
            std::lock_guard lock(mutex_);
            body = version_reply_;
            if (session_id_header_)
                response.set(ms::ServerSessionIdKey, *session_id_header_);
        }
        return sendBody(response, 200, body);
    }
    if (!messageFor(endpoint))
        return sendBody(response, 404, "");
    if (incoming.too_large || malformed) {
        refuseTransfer(endpoint, incoming);
        return sendBody(response, incoming.too_large ? 413 : 400, "");
    }
    if (endpoint == "query")
        return sendBody(response, 200, nextQueryReply());
    if (endpoint == "command") {
        std::string body;
        {
            std::lock_guard lock(mutex_);
            body = command_reply_;
        }
        return sendBody(response, 200, body);
    }
    if (endpoint == "get") {
        std::optional<std::string> raw;
        {
            std::lock_guard lock(mutex_);
            raw = raw_get_reply_;
        }
        // Without raw bytes the reply is a fresh snapshot of the model.
        return raw ? sendBody(response, 200, *raw) : sendScene(response, *scene());
    }
    if (endpoint == kLiveEditEndpoint) {
        int status = 200;
        std::string body;
        {
            std::lock_guard lock(mutex_);
            status = live_edit_status_;
            body = live_edit_reply_;
        }
        return sendBody(response, status, body);
    }
    if (endpoint == "set" || endpoint == "delete" || endpoint == "fence")
        return sendBody(response, admit(incoming) ? 200 : 409, "");
    if (endpoint == "screenshot") {
        response.setContentType("image/png");
        return sendBody(response, 200, screenshots_.png(*scene()));
    }
    // Any other endpoint that carries a message gets an empty 200; what it carried is recorded but
    // not kept in the model.
    sendBody(response, 200, "");
}

}  // namespace standin
