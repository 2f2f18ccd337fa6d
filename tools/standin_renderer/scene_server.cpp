#include "tools/standin_renderer/scene_server.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ms/asset.h"
#include "ms/deadline_socket.h"
#include "ms/instance_info.h"
#include "ms/mesh.h"
#include "ms/properties_request.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "mu/aligned_vector.h"
#include "mu/streams.h"
#include "mu/tsan.h"

namespace standin {
namespace {

constexpr const char* kVersionEndpoint = "protocol_version";
constexpr const char* kLiveEditEndpoint = "request_properties";

// The message kind that `endpoint` carries, fresh; null for endpoints without one.
std::shared_ptr<ms::Message> messageFor(const std::string& endpoint) {
    if (endpoint == "fence")
        return std::make_shared<ms::FenceMessage>();
    if (endpoint == "query")
        return std::make_shared<ms::QueryMessage>();
    if (endpoint == "command")
        return std::make_shared<ms::EditorCommandMessage>();
    if (endpoint == "set")
        return std::make_shared<ms::SetMessage>();
    if (endpoint == "delete")
        return std::make_shared<ms::DeleteMessage>();
    if (endpoint == "get")
        return std::make_shared<ms::GetMessage>();
    if (endpoint == kLiveEditEndpoint)
        return std::make_shared<ms::ServerLiveEditRequest>();
    if (endpoint == "screenshot")
        return std::make_shared<ms::ScreenshotMessage>();
    return nullptr;
}

// First step of reading a body of unknown length; later steps double it.
constexpr size_t kFirstReadStep = size_t(64) << 10;

// A listening socket whose accepted connections each end at a deadline counted from
// their acceptance (ms::DeadlineSocketImpl), read from `deadline_ms` at that moment.
class DeadlineServerSocketImpl : public Poco::Net::ServerSocketImpl {
public:
    explicit DeadlineServerSocketImpl(const std::atomic<int64_t>& deadline_ms)
        : deadline_ms_(deadline_ms) {}

    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& client) override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        poco_socket_t fd = POCO_INVALID_SOCKET;
        do {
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
    explicit DeadlineServerSocket(Poco::Net::SocketImpl* impl) : ServerSocket(impl, true) {}
};

// The library's HTTP connection, except that a request whose Content-Length the library
// cannot read as a number (not digits, or too large) is answered with 400 instead of a
// connection closed without a reply. The library's session closes its socket when it
// gives up, so the reply goes out through a duplicate of the descriptor.
class Connection : public Poco::Net::HTTPServerConnection {
public:
    using HTTPServerConnection::HTTPServerConnection;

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
            static const char kReply[] =
                "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (spare.fd >= 0)
                (void)!::send(spare.fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        }
    }
};

class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    ConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr handlers)
        : params_(std::move(params)), handlers_(std::move(handlers)) {}

    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override {
        return new Connection(socket, params_, handlers_);
    }

private:
    Poco::Net::HTTPServerParams::Ptr params_;
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers_;
};

// Whether the body's length is told soundly: every Content-Length header is digits only
// and all agree, and none comes with chunked transfer coding.
bool framingIsSound(const Poco::Net::HTTPServerRequest& request) {
    const std::string* length = nullptr;
    for (const auto& [name, value] : request) {
        if (Poco::icompare(name, Poco::Net::HTTPMessage::CONTENT_LENGTH) != 0)
            continue;
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        if (length && *length != value)
            return false;
        length = &value;
    }
    return !(length && request.getChunkedTransferEncoding());
}

}  // namespace

// Received bodies' storage, kept for reuse once nothing views it any more.
// Memory written for the first time is slow to come by (page faults), so a
// server that reused no receive buffer would take a large transfer far below
// memory speed. Thread-safe; shared by the streams it hands out, so it lives
// as long as any of them.
class BufferCache : public std::enable_shared_from_this<BufferCache> {
public:
    // A buffer of `n` bytes, contents unspecified: the smallest cached one whose
    // capacity holds them, or a new one.
    mu::AlignedVector<char> take(size_t n) {
        mu::AlignedVector<char> buffer;
        {
            std::lock_guard lock(mutex_);
            auto best = buffers_.end();
            for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
                if (it->capacity() >= n &&
                    (best == buffers_.end() || it->capacity() < best->capacity()))
                    best = it;
            if (best != buffers_.end()) {
                bytes_ -= best->capacity();
                buffer = std::move(*best);
                buffers_.erase(best);
            }
        }
        buffer.resize(n);
        return buffer;
    }

    // A memory stream over `bytes` whose storage comes back to the cache when
    // the last pointer to the stream goes.
    std::shared_ptr<mu::MemoryStream> streamOver(mu::AlignedVector<char>&& bytes) {
        std::weak_ptr<BufferCache> cache = weak_from_this();
        return std::shared_ptr<mu::MemoryStream>(new mu::MemoryStream(std::move(bytes)),
                                                 [cache](mu::MemoryStream* stream) {
                                                     mu::AlignedVector<char> storage;
                                                     stream->swap(storage);
                                                     delete stream;
                                                     if (auto owner = cache.lock())
                                                         owner->give(std::move(storage));
                                                 });
    }

private:
    static constexpr size_t kMaxBuffers = 4;
    static constexpr size_t kMaxBytes = size_t(1) << 30;

    // Keeps the storage while the cache stays within its limits; frees it otherwise.
    void give(mu::AlignedVector<char>&& buffer) {
        std::lock_guard lock(mutex_);
        if (buffers_.size() < kMaxBuffers && bytes_ + buffer.capacity() <= kMaxBytes) {
            bytes_ += buffer.capacity();
            buffers_.push_back(std::move(buffer));
        }
    }

    std::mutex mutex_;
    std::vector<mu::AlignedVector<char>> buffers_;
    size_t bytes_ = 0;  // capacity held in buffers_
};

namespace {

// Reads the body of `request` into `bytes`, which holds its announced size
// already, straight from the connection: the bytes the session read ahead
// with the header first, then the socket in large reads. (The library's body
// stream would read the socket 4 KiB at a time.) `bytes` keeps what arrived
// before the peer closed or the time-out struck.
void receiveBody(Poco::Net::HTTPServerRequestImpl& request, mu::AlignedVector<char>& bytes) {
    Poco::Buffer<char> ahead(0);
    request.session().drainBuffer(ahead);
    size_t done = std::min(ahead.size(), bytes.size());
    std::copy(ahead.begin(), ahead.begin() + done, bytes.data());
    try {
        while (done < bytes.size()) {
            const int n = request.socket().receiveBytes(
                bytes.data() + done, int(std::min<size_t>(bytes.size() - done, INT_MAX)));
            if (n <= 0)
                break;
            done += size_t(n);
        }
    } catch (const Poco::Exception&) {
        // A time-out or a reset ends the body here.
    }
    bytes.resize(done);
}

// Reads a request body. With a content length (already checked against the
// limit) the body goes into one buffer of that size from the cache; without
// one a buffer grows in doubling steps as bytes arrive, and reading stops at
// max + 1 bytes.
mu::AlignedVector<char> readBody(Poco::Net::HTTPServerRequest& request, int64_t content_length,
                                 uint64_t max, BufferCache& cache) {
    auto* direct = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (content_length >= 0) {
        mu::AlignedVector<char> bytes = cache.take(size_t(content_length));
        if (direct) {
            receiveBody(*direct, bytes);
        } else {
            request.stream().read(bytes.data(), std::streamsize(content_length));
            bytes.resize(size_t(request.stream().gcount()));
        }
        return bytes;
    }
    std::istream& in = request.stream();
    mu::AlignedVector<char> bytes;
    size_t step = kFirstReadStep;
    for (;;) {
        const size_t old = bytes.size();
        // One byte past the maximum is enough to know the body is too large.
        if (max - old < step)
            step = size_t(max - old + 1);
        bytes.resize(old + step);
        in.read(bytes.data() + old, std::streamsize(step));
        bytes.resize(old + size_t(in.gcount()));
        if (size_t(in.gcount()) < step || bytes.size() > max)
            return bytes;
        step = bytes.size();
    }
}

// A pointer to `object` that also keeps `owner` alive, released after the
// object: decoded objects whose arrays view a received buffer carry it along.
template <class T>
std::shared_ptr<T> tiedTo(const std::shared_ptr<T>& object, const std::shared_ptr<void>& owner) {
    if (!object)
        return object;
    struct Tied {
        std::shared_ptr<void> owner;  // declared first, so destroyed last
        std::shared_ptr<T> object;
    };
    auto tied = std::make_shared<Tied>(Tied{owner, object});
    return std::shared_ptr<T>(tied, object.get());
}

// Decodes the body held by `stream` into `request.message` the way a scene
// server reads a posted body: from a memory stream holding exactly the body,
// whose buffer the decoded arrays view.
void decode(ReceivedRequest& request, const std::shared_ptr<mu::MemoryStream>& stream) {
    auto message = messageFor(request.endpoint);
    if (!message)
        return;
    try {
        if (!message->deserialize(*stream))
            request.decode_error = "truncated or malformed body";
        else if (stream->peek() != std::char_traits<char>::eof())
            request.decode_error = "bytes after the message";
        else
            request.message = tiedTo(message, stream);
    } catch (const std::exception& e) {
        request.decode_error = e.what();
    }
}

// Triangles that a mesh's faces make: n - 2 for each polygon of n >= 3
// corners; a mesh without face counts is a triangle list.
uint64_t triangleCount(const ms::Mesh& mesh) {
    if (mesh.face_vertex_counts.empty())
        return mesh.indices.size() / 3;
    uint64_t triangles = 0;
    for (int32_t corners : mesh.face_vertex_counts)
        if (corners >= 3)
            triangles += uint64_t(corners - 2);
    return triangles;
}

const char* entityTypeName(int32_t type) {
    switch (static_cast<ms::EntityType>(type)) {
        case ms::EntityType::Transform:
            return "transform";
        case ms::EntityType::Camera:
            return "camera";
        case ms::EntityType::Light:
            return "light";
        case ms::EntityType::Mesh:
            return "mesh";
        case ms::EntityType::Points:
            return "points";
        case ms::EntityType::Curve:
            return "curve";
        default:
            return "entity";
    }
}

void sendBody(Poco::Net::HTTPServerResponse& response, int status, const std::string& body) {
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.sendBuffer(body.data(), body.size());
}

// Answers 200 with `scene` as the body, sized by a counting pass and written
// straight into the response.
void sendScene(Poco::Net::HTTPServerResponse& response, ms::Scene& scene) {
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
    std::ostringstream out;
    ms::LiveEditReply().serialize(out);
    return out.str();
}

}  // namespace

std::string formatSummary(const SceneSummary& summary) {
    size_t entities = 0;
    std::string kinds;
    for (const auto& [type, count] : summary.entities_by_type) {
        entities += count;
        kinds += (kinds.empty() ? "" : ", ") + std::string(entityTypeName(type)) + " " +
                 std::to_string(count);
    }
    std::ostringstream out;
    out << "entities: " << entities;
    if (!kinds.empty())
        out << " (" << kinds << ")";
    out << "\nmeshes: " << summary.meshes << ", triangles: " << summary.triangles
        << "\nmaterials: " << summary.materials << " (assets " << summary.assets
        << "), instance infos: " << summary.instance_infos
        << ", instance meshes: " << summary.instance_meshes
        << "\nbytes received: " << summary.bytes_received << "\n";
    return out.str();
}

// The scene as received: every object comes from a decoded message and is
// never changed afterwards, so snapshots may share them.
struct SceneServer::Model {
    ms::SceneSettings settings;
    std::map<std::string, std::shared_ptr<ms::Transform>> entities;
    std::map<std::string, std::shared_ptr<ms::Transform>> instance_meshes;
    std::map<int32_t, std::shared_ptr<ms::Asset>> assets_by_id;
    std::map<std::string, std::shared_ptr<ms::Asset>> assets_by_name;  // assets without an id
    std::map<std::string, std::shared_ptr<ms::InstanceInfo>> instance_infos;
    uint64_t bytes_received = 0;

    void set(const ms::Scene& scene, const std::shared_ptr<void>& owner) {
        settings = scene.settings;
        for (const auto& asset : scene.assets) {
            if (asset->id != -1)
                assets_by_id[asset->id] = tiedTo(asset, owner);
            else
                assets_by_name[asset->name] = tiedTo(asset, owner);
        }
        for (const auto& entity : scene.entities) entities[entity->path] = tiedTo(entity, owner);
        for (const auto& mesh : scene.instance_meshes)
            instance_meshes[mesh->path] = tiedTo(mesh, owner);
        for (const auto& info : scene.instance_infos)
            instance_infos[info->path] = tiedTo(info, owner);
    }

    // Entities by path or external id, assets by id (by name when they have
    // none), instance infos by path: the matching rules of the ms objects.
    void erase(const ms::DeleteMessage& message) {
        for (const ms::Identifier& id : message.entities)
            std::erase_if(entities, [&](const auto& e) { return e.second->matches(id); });
        for (const ms::Identifier& id : message.materials) {
            if (id.id != -1)
                assets_by_id.erase(id.id);
            assets_by_name.erase(id.name);
        }
        for (const ms::Identifier& id : message.instances) instance_infos.erase(id.name);
    }

    std::shared_ptr<ms::Scene> snapshot() const {
        auto scene = ms::Scene::create();
        scene->settings = settings;
        for (const auto& [id, asset] : assets_by_id) scene->assets.push_back(asset);
        for (const auto& [name, asset] : assets_by_name) scene->assets.push_back(asset);
        for (const auto& [path, entity] : entities) scene->entities.push_back(entity);
        for (const auto& [path, info] : instance_infos) scene->instance_infos.push_back(info);
        for (const auto& [path, mesh] : instance_meshes) scene->instance_meshes.push_back(mesh);
        return scene;
    }

    SceneSummary summary() const {
        SceneSummary result;
        for (const auto& [path, entity] : entities) {
            ++result.entities_by_type[static_cast<int32_t>(entity->getType())];
            if (const auto* mesh = dynamic_cast<const ms::Mesh*>(entity.get())) {
                ++result.meshes;
                result.triangles += triangleCount(*mesh);
            }
        }
        result.assets = assets_by_id.size() + assets_by_name.size();
        const auto isMaterial = [](const std::shared_ptr<ms::Asset>& asset) {
            return asset->getType() == ms::AssetType::Material;
        };
        for (const auto& [id, asset] : assets_by_id) result.materials += isMaterial(asset);
        for (const auto& [name, asset] : assets_by_name) result.materials += isMaterial(asset);
        result.instance_infos = instance_infos.size();
        result.instance_meshes = instance_meshes.size();
        result.bytes_received = bytes_received;
        return result;
    }
};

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

SceneServer::SceneServer()
    : live_edit_reply_(emptyLiveEditReply()),
      model_(std::make_unique<Model>()),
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
    auto params = Poco::AutoPtr<Poco::Net::HTTPServerParams>(new Poco::Net::HTTPServerParams);
    params->setKeepAlive(false);
    // Bounds how long a silent client can hold a connection thread.
    params->setTimeout(Poco::Timespan(5, 0));
    pool_ = std::make_unique<Poco::ThreadPool>(2, 16);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    handlers_ = new HandlerFactory(*this);
    server_ = std::make_unique<Poco::Net::TCPServer>(
        new ConnectionFactory(params, Poco::Net::HTTPRequestHandlerFactory::Ptr(handlers_)), *pool_,
        socket, params);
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

void SceneServer::setRecordLimit(size_t bytes) {
    std::lock_guard lock(mutex_);
    record_limit_ = bytes;
}

void SceneServer::setMaxBodySize(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    max_body_size_ = bytes;
}

void SceneServer::setRequestDeadline(std::chrono::milliseconds deadline) {
    request_deadline_ms_ = deadline.count();
}

std::shared_ptr<ms::Scene> SceneServer::scene() const {
    std::lock_guard lock(mutex_);
    return model_->snapshot();
}

SceneSummary SceneServer::summary() const {
    std::lock_guard lock(mutex_);
    return model_->summary();
}

void SceneServer::clearScene() {
    auto fresh = std::make_unique<Model>();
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

bool SceneServer::admit(const std::shared_ptr<ms::Message>& message) {
    std::vector<std::shared_ptr<ms::Message>> released;
    bool ok = true;
    std::lock_guard lock(mutex_);
    released = tracker_.accept(message, ok);
    // Each message keeps the buffer its objects view alive.
    for (const auto& m : released) apply(*m, m);
    return ok;
}

void SceneServer::apply(const ms::Message& message, const std::shared_ptr<void>& owner) {
    if (const auto* set = dynamic_cast<const ms::SetMessage*>(&message))
        model_->set(*set->scene, owner);
    else if (const auto* del = dynamic_cast<const ms::DeleteMessage*>(&message))
        model_->erase(*del);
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
    if (received.content_length >= 0 && uint64_t(received.content_length) > max_body) {
        body.too_large = true;
        received.decode_error = "body too large";
        return body;
    }
    mu::AlignedVector<char> bytes = readBody(request, received.content_length, max_body, *buffers_);
    received.body_size = int64_t(bytes.size());
    if (bytes.size() > max_body) {
        body.too_large = true;
        received.decode_error = "body too large";
        return body;
    }
    const bool recorded = bytes.size() <= record_limit;
    if (recorded)
        received.body.assign(bytes.data(), bytes.size());
    body.stream = buffers_->streamOver(std::move(bytes));
    decode(received, body.stream);
    body.message = recorded ? received.message : std::move(received.message);
    return body;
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
    received.expect_continue = request.getExpectContinue();
    if (!framingIsSound(request)) {
        received.decode_error = "body length told unsoundly";
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(received));
        }
        return sendBody(response, 400, "");
    }
    received.content_length = request.hasContentLength() ? request.getContentLength64() : -1;

    const Body incoming = receive(request, received);
    const std::string endpoint = received.endpoint;
    const bool malformed = !received.decode_error.empty();
    std::chrono::milliseconds delay{0};
    std::optional<int> refusal;
    {
        std::lock_guard lock(mutex_);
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

    if (refusal) {
        if (incoming.message) {
            std::lock_guard lock(mutex_);
            tracker_.refused(incoming.message->session_id);
        }
        return sendBody(response, *refusal, "");
    }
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
    if (incoming.too_large)
        return sendBody(response, 413, "");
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
    if (endpoint == "get") {
        std::optional<std::string> raw;
        {
            std::lock_guard lock(mutex_);
            raw = raw_get_reply_;
        }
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
        return sendBody(response, admit(incoming.message) ? 200 : 409, "");
    if (endpoint == "screenshot") {
        response.setContentType("image/png");
        return sendBody(response, 200, screenshots_.png(*scene()));
    }
    sendBody(response, 200, "");
}

}  // namespace standin
