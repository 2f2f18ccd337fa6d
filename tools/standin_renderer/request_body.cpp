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

// Gives the body of `request` to a stream that is filled as it is read,
// straight from the connection: the bytes the session read ahead with the
// header first, then the socket in reads as large as what is missing. (The
// library's body stream would read the socket 4 KiB at a time.) A time-out or
// a reset ends the body where it stops.
class BodySource {
public:
    explicit BodySource(Poco::Net::HTTPServerRequestImpl& request) : request_(request) {
        request.session().drainBuffer(ahead_);
    }

    size_t operator()(char* to, size_t max) {
        if (ahead_used_ < ahead_.size()) {
            const size_t n = std::min(ahead_.size() - ahead_used_, max);
            std::copy(ahead_.begin() + ahead_used_, ahead_.begin() + ahead_used_ + n, to);
            ahead_used_ += n;
            return n;
        }
        try {
            const int n = request_.socket().receiveBytes(to, int(std::min<size_t>(max, INT_MAX)));
            return n > 0 ? size_t(n) : 0;
        } catch (const Poco::Exception&) {
            return 0;
        }
    }

private:
    Poco::Net::HTTPServerRequestImpl& request_;
    Poco::Buffer<char> ahead_{0};
    size_t ahead_used_ = 0;
};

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

mu::AlignedVector<char> readBody(Poco::Net::HTTPServerRequest& request, uint64_t max) {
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

std::shared_ptr<mu::MemoryStream> openBody(Poco::Net::HTTPServerRequest& request,
                                           int64_t content_length, uint64_t max,
                                           BufferCache& cache) {
    if (content_length < 0)
        return cache.streamOver(readBody(request, max));
    auto stream = cache.streamOver(cache.take(size_t(content_length)));
    if (auto* direct = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request)) {
        stream->fillFrom(BodySource(*direct));
    } else {
        mu::AlignedVector<char>& bytes = stream->getBuffer();
        request.stream().read(bytes.data(), std::streamsize(content_length));
        bytes.resize(size_t(request.stream().gcount()));
        stream->reset();
    }
    return stream;
}

std::shared_ptr<mu::MemoryStream> streamOver(const std::string& bytes) {
    mu::AlignedVector<char> buffer;
    buffer.resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    return std::make_shared<mu::MemoryStream>(std::move(buffer));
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
        if (!message->deserialize(*stream)) {
            error = "truncated or malformed body";
            return nullptr;
        }
        if (stream->peek() != std::char_traits<char>::eof())
            error = "bytes after the message";
        return tiedTo(message, stream);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

std::shared_ptr<ReceivedSet> decodeSet(const std::shared_ptr<mu::MemoryStream>& stream,
                                       std::string& error) {
    try {
        auto set = readSet(stream);
        if (!set)
            error = "truncated or malformed body";
        else if (stream->peek() != std::char_traits<char>::eof())
            error = "bytes after the message";
        return set;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

}  // namespace standin
