#include "tools/standin_renderer/scene_server.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <sstream>
#include <stdexcept>

#include "mu/aligned_vector.h"
#include "mu/streams.h"

namespace standin {
namespace {

constexpr const char* kVersionEndpoint = "protocol_version";

// The message kind that `endpoint` carries, fresh; null for endpoints without one.
std::shared_ptr<ms::Message> messageFor(const std::string& endpoint) {
    if (endpoint == "fence")
        return std::make_shared<ms::FenceMessage>();
    if (endpoint == "query")
        return std::make_shared<ms::QueryMessage>();
    if (endpoint == "command")
        return std::make_shared<ms::EditorCommandMessage>();
    return nullptr;
}

// Decodes `request.body` into `request.message` the way a scene server reads
// a posted body: from a memory stream holding exactly the body's bytes.
void decode(ReceivedRequest& request) {
    auto message = messageFor(request.endpoint);
    if (!message)
        return;
    mu::AlignedVector<char> bytes;
    bytes.resize(request.body.size());
    if (!request.body.empty())
        std::copy(request.body.begin(), request.body.end(), bytes.data());
    mu::MemoryStream stream(std::move(bytes));
    try {
        if (!message->deserialize(stream))
            request.decode_error = "truncated or malformed body";
        else if (stream.peek() != std::char_traits<char>::eof())
            request.decode_error = "bytes after the message";
        else
            request.message = std::move(message);
    } catch (const std::exception& e) {
        request.decode_error = e.what();
    }
}

void sendBody(Poco::Net::HTTPServerResponse& response, int status, const std::string& body) {
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.sendBuffer(body.data(), body.size());
}

}  // namespace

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

private:
    SceneServer& server_;
};

SceneServer::SceneServer() = default;

SceneServer::~SceneServer() {
    stop();
}

void SceneServer::start(uint16_t port) {
    std::lock_guard lifecycle(lifecycle_);
    if (server_)
        throw std::logic_error("scene server already running");
    // Reusing the address lets a restarted server take its port back at once;
    // no port sharing, so a busy port fails instead of splitting the traffic.
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
    socket.listen();
    auto params = Poco::AutoPtr<Poco::Net::HTTPServerParams>(new Poco::Net::HTTPServerParams);
    params->setKeepAlive(false);
    // Bounds how long a silent client can hold a connection thread.
    params->setTimeout(Poco::Timespan(5, 0));
    pool_ = std::make_unique<Poco::ThreadPool>(2, 16);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    server_ =
        std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(*this), *pool_, socket, params);
    server_->start();
    port_ = socket.address().port();
}

void SceneServer::stop() {
    std::lock_guard lifecycle(lifecycle_);
    if (!server_)
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_cv_.notify_all();
    server_->stopAll(true);
    pool_->joinAll();
    server_.reset();
    pool_.reset();
    port_ = 0;
}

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

void SceneServer::setQueryScript(std::vector<std::vector<std::string>> replies) {
    std::lock_guard lock(mutex_);
    query_script_ = std::move(replies);
    query_index_ = 0;
}

void SceneServer::setRawQueryReply(std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    raw_query_reply_ = std::move(bytes);
}

void SceneServer::setCommandReply(std::string body) {
    std::lock_guard lock(mutex_);
    command_reply_ = std::move(body);
}

void SceneServer::refuse(const std::string& endpoint, int status) {
    std::lock_guard lock(mutex_);
    if (status == 200)
        refusals_.erase(endpoint);
    else
        refusals_[endpoint] = status;
}

void SceneServer::setDelay(const std::string& endpoint, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    if (delay.count() <= 0)
        delays_.erase(endpoint);
    else
        delays_[endpoint] = delay;
}

std::vector<ReceivedRequest> SceneServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ReceivedRequest> SceneServer::requests(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedRequest> result;
    for (const ReceivedRequest& r : requests_)
        if (r.endpoint == endpoint)
            result.push_back(r);
    return result;
}

void SceneServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool SceneServer::waitFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopped_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

std::string SceneServer::nextQueryReply() {
    ms::ResponseMessage reply;
    {
        std::lock_guard lock(mutex_);
        if (raw_query_reply_)
            return *raw_query_reply_;
        if (!query_script_.empty()) {
            reply.text = query_script_[std::min(query_index_, query_script_.size() - 1)];
            ++query_index_;
        }
    }
    std::ostringstream out;
    reply.serialize(out);
    return out.str();
}

void SceneServer::handle(Poco::Net::HTTPServerRequest& request,
                         Poco::Net::HTTPServerResponse& response) {
    ReceivedRequest received;
    received.method = request.getMethod();
    received.target = request.getURI();
    received.endpoint =
        received.target.rfind('/', 0) == 0 ? received.target.substr(1) : received.target;
    received.http_version = request.getVersion();
    received.content_type = request.get(Poco::Net::HTTPMessage::CONTENT_TYPE, "");
    received.content_length = request.hasContentLength() ? request.getContentLength64() : -1;
    received.expect_continue = request.getExpectContinue();
    Poco::StreamCopier::copyToString(request.stream(), received.body);
    decode(received);

    const std::string endpoint = received.endpoint;
    const bool malformed = !received.decode_error.empty();
    std::chrono::milliseconds delay{0};
    std::optional<int> refusal;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(received));
        if (auto it = delays_.find(endpoint); it != delays_.end())
            delay = it->second;
        if (auto it = refusals_.find(endpoint); it != refusals_.end())
            refusal = it->second;
    }
    // A server that stops during the delay closes the connection unanswered.
    if (delay.count() > 0 && !waitFor(delay))
        return;

    if (refusal)
        return sendBody(response, *refusal, "");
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
    if (malformed)
        return sendBody(response, 400, "");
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
    sendBody(response, 200, "");
}

}  // namespace standin
