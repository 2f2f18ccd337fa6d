#include "tools/standin_renderer/request_body.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/String.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <exception>
#include <functional>
#include <istream>
#include <optional>
#include <sstream>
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
// a reset ends the body where it stops; once ended it gives nothing more.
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
        if (ended_ != End::Open)
            return 0;
        try {
            const int n = request_.socket().receiveBytes(to, int(std::min<size_t>(max, INT_MAX)));
            if (n > 0)
                return size_t(n);
            ended_ = End::Closed;
        } catch (const Poco::Exception&) {
            ended_ = End::Failed;
        }
        return 0;
    }

    // True once the bytes stopped otherwise than by the peer closing its side: a time-out,
    // the request deadline, a reset.
    bool failed() const { return ended_ == End::Failed; }

private:
    enum class End { Open, Closed, Failed };

    Poco::Net::HTTPServerRequestImpl& request_;
    Poco::Buffer<char> ahead_{0};
    size_t ahead_used_ = 0;
    End ended_ = End::Open;
};

// A body source read a byte at a time where the chunked coding's lines need it, through
// a buffer.
class BufferedSource {
public:
    explicit BufferedSource(const ByteSource& source) : source_(source) {}

    // The next byte; -1 once the bytes have stopped.
    int get() {
        if (at_ == end_) {
            at_ = 0;
            end_ = source_(buffer_, sizeof buffer_);
            if (end_ == 0)
                return -1;
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

    // Up to `n` bytes at `to`; fewer only when the bytes stopped.
    size_t read(char* to, size_t n) {
        size_t done = std::min(n, end_ - at_);
        std::copy(buffer_ + at_, buffer_ + at_ + done, to);
        at_ += done;
        while (done < n) {
            const size_t got = source_(to + done, n - done);
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

private:
    const ByteSource& source_;
    char buffer_[4096];
    size_t at_ = 0, end_ = 0;
};

// A body of unknown length as it is read: it grows in doubling steps as bytes arrive, so
// that no count from the wire sizes it ahead of them, and takes at most `limit` bytes.
class GrowingBody {
public:
    explicit GrowingBody(uint64_t limit) : limit_(limit) {}

    // Appends up to `n` bytes read by `read(to, max)` (which gives fewer only at the end
    // of its bytes), stopping at the limit; true when all `n` were appended.
    template <class Read>
    bool append(uint64_t n, Read&& read) {
        while (n > 0 && bytes_.size() < limit_) {
            const size_t old = bytes_.size();
            const uint64_t step =
                std::min({n, uint64_t(std::max(kFirstReadStep, old)), limit_ - old});
            bytes_.resize(old + size_t(step));
            const size_t got = read(bytes_.data() + old, size_t(step));
            bytes_.resize(old + got);
            n -= got;
            if (got < step)
                return false;
        }
        return n == 0;
    }

    bool full() const { return bytes_.size() >= limit_; }
    mu::AlignedVector<char> take() { return std::move(bytes_); }

private:
    uint64_t limit_;
    mu::AlignedVector<char> bytes_;
};

// How much of a body of unknown length is read: one byte past the maximum is enough to
// know that the body is too large.
uint64_t pastMaximum(uint64_t max) {
    return max == UINT64_MAX ? max : max + 1;
}

// Longest line of the chunked coding taken (a chunk's size with its extensions, one
// trailer field).
constexpr size_t kMaxChunkLine = 4096;

enum class Line { Read, Stopped, TooLong };

// Reads one line of the chunked coding into `line`, without its CRLF (a bare LF ends a
// line too).
Line readLine(BufferedSource& in, std::string& line) {
    line.clear();
    for (int c; (c = in.get()) != '\n';) {
        if (c < 0)
            return Line::Stopped;
        if (line.size() == kMaxChunkLine)
            return Line::TooLong;
        line += char(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return Line::Read;
}

// The size a chunk's line gives (hex digits, then optional blanks and extensions after
// ';'); none when the line is no chunk size. Sizes past 2^60 count as 2^60, which no
// body reaches (and which keeps size * 16 within 64 bits).
std::optional<uint64_t> chunkSize(const std::string& line) {
    constexpr uint64_t kMaxSize = uint64_t(1) << 60;
    uint64_t size = 0;
    size_t i = 0;
    for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
        const char c = line[i];
        const uint64_t digit = uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (size < kMaxSize)
            size = std::min(size * 16 + digit, kMaxSize);
    }
    if (i == 0)
        return std::nullopt;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';')
        return std::nullopt;
    return size;
}

// Reads a chunked body into `body` until its last chunk and the end of its trailer, or
// until `body` is full; returns why the body is not whole, empty when it is (or is full:
// the rest is left unread).
std::string readChunked(BufferedSource& in, GrowingBody& body) {
    static const std::string kStopped = "chunked body ended before its last chunk";
    static const std::string kMalformed = "malformed chunked coding";
    std::string line;
    for (;;) {
        const Line read = readLine(in, line);
        if (read == Line::Stopped)
            return kStopped;
        const std::optional<uint64_t> size = read == Line::Read ? chunkSize(line) : std::nullopt;
        if (!size)
            return kMalformed;
        if (*size == 0)
            break;
        const bool whole = body.append(*size, [&in](char* to, size_t n) { return in.read(to, n); });
        if (body.full())
            return {};
        if (!whole)
            return kStopped;
        const int cr = in.get();
        const int lf = cr == '\r' ? in.get() : cr;
        if (lf < 0)
            return kStopped;
        if (lf != '\n')
            return kMalformed;
    }
    // The trailer: fields up to an empty line, none of them kept.
    for (;;) {
        const Line read = readLine(in, line);
        if (read == Line::Stopped)
            return "chunked body ended inside its trailer";
        if (read == Line::TooLong)
            return kMalformed;
        if (line.empty())
            return {};
    }
}

// Reads a body of unknown length straight from the connection, up to max + 1 bytes:
// a chunked one to its last chunk; without chunking, as the library's server reads it,
// none for a GET, HEAD or DELETE and any other to the connection's close. Sets `error`
// to why the body is not whole.
mu::AlignedVector<char> readUnsizedBody(Poco::Net::HTTPServerRequestImpl& request, uint64_t max,
                                        std::string& error) {
    const bool chunked = request.getChunkedTransferEncoding();
    const std::string& method = request.getMethod();
    if (!chunked && (method == Poco::Net::HTTPRequest::HTTP_GET ||
                     method == Poco::Net::HTTPRequest::HTTP_HEAD ||
                     method == Poco::Net::HTTPRequest::HTTP_DELETE))
        return {};
    BodySource source(request);
    const uint64_t limit = pastMaximum(max);
    if (chunked)
        return readChunkedBody(std::ref(source), limit, error);
    GrowingBody body(limit);
    body.append(UINT64_MAX, [&source](char* to, size_t n) {
        size_t done = 0;
        for (size_t got; done < n && (got = source(to + done, n - done)) > 0;) done += got;
        return done;
    });
    if (!body.full() && source.failed())
        error = "body without a length stopped before the connection closed";
    return body.take();
}

// Reads a body of unknown length through the request's own stream, which gives the body
// without its framing (for a request not read by the library's server session).
mu::AlignedVector<char> readBody(Poco::Net::HTTPServerRequest& request, uint64_t max) {
    std::istream& in = request.stream();
    GrowingBody body(pastMaximum(max));
    body.append(UINT64_MAX, [&in](char* to, size_t n) {
        in.read(to, std::streamsize(n));
        return size_t(in.gcount());
    });
    return body.take();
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

mu::AlignedVector<char> readChunkedBody(const ByteSource& source, uint64_t limit,
                                        std::string& error) {
    BufferedSource in(source);
    GrowingBody body(limit);
    error = readChunked(in, body);
    return body.take();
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

std::shared_ptr<mu::MemoryStream> openBody(Poco::Net::HTTPServerRequest& request,
                                           int64_t content_length, uint64_t max, BufferCache& cache,
                                           std::string& error) {
    auto* direct = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (content_length < 0)
        return cache.streamOver(direct ? readUnsizedBody(*direct, max, error)
                                       : readBody(request, max));
    auto stream = cache.streamOver(cache.take(size_t(content_length)));
    if (direct) {
        stream->fillFrom(BodySource(*direct));
    } else {
        mu::AlignedVector<char>& bytes = stream->getBuffer();
        request.stream().read(bytes.data(), std::streamsize(content_length));
        bytes.resize(size_t(request.stream().gcount()));
        stream->reset();
    }
    return stream;
}

std::optional<int32_t> headerSessionId(const mu::AlignedVector<char>& bytes) {
    // Version, session id and message id (int32 each), timestamp (uint64).
    constexpr size_t kHeaderBytes = 20;
    std::istringstream in(std::string(bytes.data(), std::min(bytes.size(), kHeaderBytes)));
    ms::Message header;
    try {
        if (header.deserialize(in))
            return header.session_id;
    } catch (const ms::ProtocolVersionError&) {
    }
    return std::nullopt;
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
