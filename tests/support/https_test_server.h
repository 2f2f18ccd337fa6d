// A local HTTPS server for tests of the web clients: Poco's HTTPServer on 127.0.0.1
// with an ephemeral port and the test-only certificate in tests/support/certs (for
// the host name "localhost"; clients trust it through caFile()). It records every
// request and answers with a reply the test sets; a reply can be held back until
// released, to test time-outs and cancellation.
//
// Test programs that include this header link Poco::NetSSL and define
// LINK_TEST_CERT_DIR (see tests/platform/CMakeLists.txt).
#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace link_test {

class HttpsTestServer {
public:
    struct Request {
        std::string method;
        std::string uri;                             // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        bool hold = false;  // answer only after releaseHeld() (or at the server's end)
    };

    static std::string caFile() { return std::string(LINK_TEST_CERT_DIR) + "/localhost.pem"; }

    HttpsTestServer() : threads_(2, 8) {
        static std::once_flag sslInit;
        std::call_once(sslInit, [] { Poco::Net::initializeSSL(); });
        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLS_SERVER_USE, std::string(LINK_TEST_CERT_DIR) + "/localhost.key",
            caFile(), "", Poco::Net::Context::VERIFY_NONE);
        Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context);
        port_ = socket.address().port();
        auto* params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(false);
        params->setMaxThreads(8);
        server_ =
            std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), threads_, socket, params);
        server_->start();
    }

    ~HttpsTestServer() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        server_->stopAll(true);
        threads_.joinAll();
    }

    uint16_t port() const { return port_; }
    // https://localhost:PORT followed by the path.
    std::string url(const std::string& path = "") const {
        return "https://localhost:" + std::to_string(port_) + path;
    }

    void setReply(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = [reply](const Request&) { return reply; };
    }
    void setHandler(std::function<Reply(const Request&)> handler) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(handler);
    }
    void releaseHeld() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits until `count` requests have arrived; false when the wait ran out.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    }
    // Waits until `count` replies have been written (or abandoned).
    bool waitForAnswered(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answered_ >= count; });
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(HttpsTestServer& server) : server_(server) {}
        void handleRequest(Poco::Net::HTTPServerRequest& in,
                           Poco::Net::HTTPServerResponse& out) override {
            Request request;
            request.method = in.getMethod();
            request.uri = in.getURI();
            for (const auto& [name, value] : in) {
                std::string lower = name;
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                request.headers[lower] = value;
            }
            Poco::StreamCopier::copyToString(in.stream(), request.body);
            Reply reply = server_.record(request);
            try {
                out.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
                out.setContentType(reply.contentType);
                out.setContentLength(static_cast<std::streamsize>(reply.body.size()));
                out.send() << reply.body;
            } catch (...) {
                // The client went away first (time-out or cancellation).
            }
            server_.markAnswered();
        }

    private:
        HttpsTestServer& server_;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(HttpsTestServer& server) : server_(server) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override {
            return new Handler(server_);
        }

    private:
        HttpsTestServer& server_;
    };

    Reply record(const Request& request) {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        Reply reply = reply_(request);
        changed_.notify_all();
        if (reply.hold)
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_ || ending_; });
        return reply;
    }
    void markAnswered() {
        {
            std::lock_guard lock(mutex_);
            ++answered_;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::function<Reply(const Request&)> reply_ = [](const Request&) { return Reply{}; };
    std::vector<Request> requests_;
    std::size_t answered_ = 0;
    bool released_ = false;
    bool ending_ = false;
    uint16_t port_ = 0;
    Poco::ThreadPool threads_;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace link_test
