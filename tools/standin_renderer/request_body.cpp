#include "tools/standin_renderer/request_body.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/String.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <istream>
#include <utility>

#include "ms/properties_request.h"
#include "ms/scene_message.h"
#include "mu/streams.h"
#include "tools/standin_renderer/tied_pointer.h"

namespace standin {
namespace {

// First step of reading a body of unknown length; later steps double it.
constexpr size_t kFirstReadStep = size_t(64) << 10;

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

}  // namespace

mu::AlignedVector<char> BufferCache::take(size_t n) {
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

std::shared_ptr<mu::MemoryStream> BufferCache::streamOver(mu::AlignedVector<char>&& bytes) {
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

void BufferCache::give(mu::AlignedVector<char>&& buffer) {
    std::lock_guard lock(mutex_);
    if (buffers_.size() < kMaxBuffers && bytes_ + buffer.capacity() <= kMaxBytes) {
        bytes_ += buffer.capacity();
        buffers_.push_back(std::move(buffer));
    }
}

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

std::shared_ptr<ms::Message> decodeBody(const std::string& endpoint,
                                        const std::shared_ptr<mu::MemoryStream>& stream,
                                        std::string& error) {
    auto message = messageFor(endpoint);
    if (!message)
        return nullptr;
    try {
        if (!message->deserialize(*stream))
            error = "truncated or malformed body";
        else if (stream->peek() != std::char_traits<char>::eof())
            error = "bytes after the message";
        else
            return tiedTo(message, stream);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

}  // namespace standin
