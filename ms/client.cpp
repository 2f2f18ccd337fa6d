#include "ms/client.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "ms/deadline_socket.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "mu/streams.h"

namespace ms {
namespace {

constexpr size_t kCopyBufferSize = 8192;

constexpr size_t kBodyBufferSize = 256 * 1024;
// What a thread's buffer keeps between requests: enough for the fences, queries and
// commands that pass through it, so that these neither allocate nor touch fresh memory.
constexpr size_t kKeptBufferSize = 16 * 1024;

// Kept per thread and reused by every request of that thread (see BufferTrim).
std::vector<char>& threadBuffer() {
    thread_local std::vector<char> buffer;
    return buffer;
}

// The thread's buffer at `size` bytes or more, its content kept.
std::vector<char>& threadBuffer(size_t size) {
    std::vector<char>& buffer = threadBuffer();
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer;
}

// Hands back what a request grew the thread's buffer to beyond what is kept.
struct BufferTrim {
    ~BufferTrim() {
        std::vector<char>& buffer = threadBuffer();
        if (buffer.size() > kKeptBufferSize)
            std::vector<char>(kKeptBufferSize).swap(buffer);
    }
};

bool sendAll(Poco::Net::StreamSocket& socket, const char* p, std::streamsize n) {
    while (n > 0) {
        const int sent = socket.sendBytes(p, int(std::min<std::streamsize>(n, INT_MAX)));
        if (sent <= 0)
            return false;
        p += sent;
        n -= sent;
    }
    return true;
}

// A message body of up to kBodyBufferSize bytes, serialised once into the thread's
// buffer, which grows as needed. A longer body fails the stream; it is then sized with
// a counting pass and streamed (SocketBodyBuf).
class SmallBodyBuf : public std::streambuf {
public:
    SmallBodyBuf() {
        std::vector<char>& buffer = threadBuffer(kKeptBufferSize);
        setp(buffer.data(), buffer.data() + buffer.size());
    }
    const char* data() const { return pbase(); }
    std::streamsize size() const { return pptr() - pbase(); }

protected:
    int_type overflow(int_type c) override {
        const size_t used = size_t(pptr() - pbase());
        if (used >= kBodyBufferSize)
            return traits_type::eof();
        std::vector<char>& buffer = threadBuffer(std::min(2 * used, kBodyBufferSize));
        setp(buffer.data(), buffer.data() + buffer.size());
        pbump(int(used));
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            if (pptr() == epptr() &&
                traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
                break;
            const std::streamsize step = std::min<std::streamsize>(n - done, epptr() - pptr());
            std::memcpy(pptr(), s + done, size_t(step));
            pbump(int(step));
            done += step;
        }
        return done;
    }
};

// The request body, written straight to the session's socket. The HTTP
// library's own body stream hands the socket 4 KiB at a time, which caps a
// loopback transfer far below memory speed; here small fields gather in the
// thread's buffer and array bodies go to the socket from where they lie, without
// a copy. Exactly `length` bytes may be written: more fails the stream, and
// complete() tells whether all of them went out.
class SocketBodyBuf : public std::streambuf {
public:
    SocketBodyBuf(Poco::Net::StreamSocket& socket, int64_t length)
        : socket_(socket), left_(length), buffer_(threadBuffer(kBodyBufferSize)) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

    bool complete() const { return left_ == 0 && pptr() == pbase(); }

protected:
    int_type overflow(int_type c) override {
        if (!drain())
            return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n <= 0)
            return 0;  // an empty array's data may be null
        if (n <= epptr() - pptr()) {
            std::memcpy(pptr(), s, size_t(n));
            pbump(int(n));
            return n;
        }
        if (!drain() || !send(s, n))
            return 0;
        return n;
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const std::streamsize pending = pptr() - pbase();
        if (!send(pbase(), pending))
            return false;
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }

    bool send(const char* p, std::streamsize n) {
        if (n > left_ || !sendAll(socket_, p, n))
            return false;
        left_ -= n;
        return true;
    }

    Poco::Net::StreamSocket& socket_;
    int64_t left_;
    std::vector<char>& buffer_;
};

// A POST of a message body of `length` bytes to `target`.
Poco::Net::HTTPRequest postRequest(const char* target, int64_t length) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target);
    request.setContentType("application/octet-stream");
    request.setExpectContinue(true);
    request.setContentLength64(Poco::Int64(length));
    return request;
}

std::string readBody(std::istream& body) {
    std::string text;
    Poco::StreamCopier::copyToString(body, text, kCopyBufferSize);
    return text;
}

}  // namespace

Client::Client(const ClientSettings& settings_) : settings(settings_) {}

void Client::post(const char* target, const Message& message, int32_t timeout_ms,
                  const ReplyHandler& onReply) {
    DeadlineSession session(settings.server, settings.port, timeout_ms, settings.stall_ms);
    exchange(session, target, message, onReply);
}

void Client::exchange(Poco::Net::HTTPClientSession& session, const char* target,
                      const Message& message, const ReplyHandler& onReply) {
    const BufferTrim trim;
    // Most messages are small: serialised once, then sent from the buffer.
    {
        SmallBodyBuf small;
        std::ostream out(&small);
        message.serialize(out);
        out.flush();
        if (out) {
            Poco::Net::HTTPRequest request = postRequest(target, small.size());
            session.sendRequest(request).flush();
            // The body goes out at once rather than after the header's acknowledgement.
            session.socket().setNoDelay(true);
            if (!sendAll(session.socket(), small.data(), small.size()))
                throw std::runtime_error("the message body could not be sent");
            Poco::Net::HTTPResponse response;
            std::istream& body = session.receiveResponse(response);
            onReply(response, body);
            return;
        }
    }

    mu::CounterStream counter;
    message.serialize(counter);
    counter.flush();
    Poco::Net::HTTPRequest request = postRequest(target, counter.size());

    // The header goes through the library's stream, which holds it until
    // flushed; the body then bypasses that stream (see SocketBodyBuf).
    session.sendRequest(request).flush();
    SocketBodyBuf bodyBuf(session.socket(), counter.size());
    std::ostream out(&bodyBuf);
    out.exceptions(std::ios::badbit);  // a network error leaves with its own exception
    message.serialize(out);
    out.flush();
    if (!out || !bodyBuf.complete())
        throw std::runtime_error("the message body did not match its counted size");

    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    onReply(response, body);
}

bool Client::isServerAvailable(int32_t timeout_ms) {
    try {
        DeadlineSession session(settings.server, settings.port, timeout_ms, settings.stall_ms);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/protocol_version");
        session.sendRequest(request);

        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        // A header that is not an int throws out of this function (see client.h).
        server_session_id = std::stoi(response.get(ServerSessionIdKey, "-1"));
        const std::string version = readBody(body);

        const bool ok = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
        // Leading number of the body, as atoi reads it, but without overflow.
        if (ok && std::strtol(version.c_str(), nullptr, 10) == ProtocolVersion) {
            error_message.clear();
            return true;
        }
        error_message = ok ? "Version doesn't match server." : "Server is not working.";
    } catch (const std::invalid_argument&) {
        throw;
    } catch (const std::out_of_range&) {
        throw;
    } catch (const Poco::TimeoutException&) {
        error_message = "Could not reach server (timeout).";
    } catch (const std::exception& e) {
        error_message = e.what();
    }
    if (!error_message.empty())
        error_message += " [" + settings.server + ":" + std::to_string(settings.port) + "]";
    return false;
}

std::shared_ptr<ResponseMessage> Client::query(const QueryMessage& message) {
    return query(message, settings.timeout_ms);
}

std::shared_ptr<ResponseMessage> Client::query(const QueryMessage& message, int32_t timeout_ms) {
    std::shared_ptr<ResponseMessage> result;
    try {
        post("query", message, timeout_ms,
             [&](Poco::Net::HTTPResponse& response, std::istream& body) {
                 if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
                     error_message = "Server is stopped.";
                     return;
                 }
                 auto reply = std::make_shared<ResponseMessage>();
                 if (!reply->deserialize(body)) {
                     error_message = "Malformed reply from server.";
                     return;
                 }
                 result = std::move(reply);
             });
    } catch (const ProtocolVersionError&) {
        throw;
    } catch (const Poco::TimeoutException&) {
        error_message = "Could not reach server (timeout).";
    } catch (const std::exception& e) {
        error_message = e.what();
    }
    return result;
}

bool Client::postForStatus(const char* target, const Message& message, std::string& body) {
    bool ok = false;
    try {
        post(target, message, settings.timeout_ms,
             [&](Poco::Net::HTTPResponse& response, std::istream& in) {
                 body = readBody(in);
                 ok = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
             });
    } catch (...) {
        return false;
    }
    return ok;
}

bool Client::sendFence(const FenceMessage& message) {
    std::string discarded;
    return postForStatus("fence", message, discarded);
}

bool Client::sendCommand(const EditorCommandMessage& message, std::string& reply) {
    return postForStatus("command", message, reply);
}

bool Client::sendSet(const SetMessage& message) {
    std::string discarded;
    return postForStatus("set", message, discarded);
}

bool Client::sendDelete(const DeleteMessage& message) {
    std::string discarded;
    return postForStatus("delete", message, discarded);
}

bool Client::sendBody(const char* target, BodySource& source) {
    try {
        DeadlineSession session(settings.server, settings.port, settings.timeout_ms,
                                settings.stall_ms);
        const int64_t length = source.length();
        Poco::Net::HTTPRequest request = postRequest(target, length);
        session.sendRequest(request).flush();
        session.socket().setNoDelay(true);
        int64_t left = length;
        const char* data = nullptr;
        size_t size = 0;
        while (source.next(data, size)) {
            if (int64_t(size) > left || !sendAll(session.socket(), data, std::streamsize(size)))
                return false;
            left -= int64_t(size);
        }
        if (left != 0)
            return false;
        Poco::Net::HTTPResponse response;
        readBody(session.receiveResponse(response));
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<Scene> Client::sendGet(const GetMessage& message) {
    std::shared_ptr<Scene> result;
    try {
        post("get", message, settings.timeout_ms,
             [&](Poco::Net::HTTPResponse& response, std::istream& body) {
                 // An error reply carries a page of its own, never a scene.
                 if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
                     result = Scene::create(body);
             });
    } catch (...) {
        result.reset();
    }
    return result;
}

}  // namespace ms
