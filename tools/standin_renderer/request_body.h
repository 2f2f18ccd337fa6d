// Reading and decoding the body of a request to the stand-in scene server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ms/message.h"
#include "mu/aligned_vector.h"
#include "tools/standin_renderer/received_set.h"

namespace mu {
class MemoryStream;
}

namespace Poco::Net {
class HTTPServerRequest;
}

namespace standin {

// The endpoint of a live edit request.
inline constexpr const char* kLiveEditEndpoint = "request_properties";

// Received bodies' storage, kept for reuse once nothing views it any more.
// Memory written for the first time is slow to come by (page faults), so a
// server that reused no receive buffer would take a large transfer far below
// memory speed. Thread-safe; shared by the streams it hands out, so it lives
// as long as any of them.
class BufferCache : public std::enable_shared_from_this<BufferCache> {
public:
    // A buffer of `n` bytes, contents unspecified: the smallest cached one whose
    // capacity holds them, or a new one.
    mu::AlignedVector<char> take(size_t n);

    // A memory stream over `bytes` whose storage comes back to the cache when
    // the last pointer to the stream goes.
    std::shared_ptr<mu::MemoryStream> streamOver(mu::AlignedVector<char>&& bytes);

private:
    static constexpr size_t kMaxBuffers = 4;
    static constexpr size_t kMaxBytes = size_t(1) << 30;

    // Keeps the storage while the cache stays within its limits; frees it otherwise.
    void give(mu::AlignedVector<char>&& buffer);

    std::mutex mutex_;
    std::vector<mu::AlignedVector<char>> buffers_;
    size_t bytes_ = 0;  // capacity held in buffers_
};

// Gives body bytes as they arrive: writes between 1 and `max` bytes at `to` and returns
// how many, waiting for them if it must; 0 when no more will come.
using ByteSource = std::function<size_t(char* to, size_t max)>;

// Reads a body in chunked transfer coding from `source` up to its last chunk and the
// end of its trailer (whose fields are dropped), or until `limit` bytes of body are read
// (the rest is left unread). Sets `error` to why the body is not whole: "chunked body
// ended before its last chunk", "chunked body ended inside its trailer" or "malformed
// chunked coding"; to "" when it is whole or reached the limit. A line (a chunk's size
// with its extensions, a trailer field) ends at LF, a CR before it dropped, and may hold
// 4096 bytes before that LF. The body's storage grows as its bytes arrive, never ahead of
// them by more than the body holds already or 64 KiB, so no size on the wire sizes it.
mu::AlignedVector<char> readChunkedBody(const ByteSource& source, uint64_t limit,
                                        std::string& error);

// Whether the body's length is told soundly: every Content-Length header is digits only
// and all agree, and none comes with chunked transfer coding.
bool framingIsSound(const Poco::Net::HTTPServerRequest& request);

// The body of `request` as a memory stream whose storage comes from the cache.
// With a content length (already checked against the limit) the stream's
// buffer has that size and is filled from the connection as the stream is read
// (mu::MemoryStream::fillFrom), so a decoder works while the body arrives; a
// body cut short by the peer or a time-out ends where it stops. Without one the
// whole body is read first, up to max + 1 bytes (one past the maximum tells that
// it is too large): a chunked body to its last chunk, any other to the
// connection's close. `error` is set when such a body is not whole: a chunked one
// that stopped before its last chunk or whose coding is malformed, another whose
// bytes stopped for a time-out or a reset before the connection closed. The
// stream must have been filled to its end (fillToEnd) before the request's
// handler returns.
std::shared_ptr<mu::MemoryStream> openBody(Poco::Net::HTTPServerRequest& request,
                                           int64_t content_length, uint64_t max, BufferCache& cache,
                                           std::string& error);

// The session id in the message header that `bytes` start with; none when the
// header did not arrive whole or is of another protocol version (so that its
// bytes may mean something else).
std::optional<int32_t> headerSessionId(const mu::AlignedVector<char>& bytes);

// A memory stream over a copy of `bytes`.
std::shared_ptr<mu::MemoryStream> streamOver(const std::string& bytes);

// The message kind that `endpoint` carries, fresh; null for endpoints without one.
std::shared_ptr<ms::Message> messageFor(const std::string& endpoint);

// Decodes the body held by `stream` as the message `endpoint` carries, the way
// a scene server reads a posted body: from a memory stream holding exactly the
// body, whose buffer the decoded arrays view (the message keeps it alive).
// Null when the endpoint carries no message, or when the body does not decode:
// then `error` says why. A message that more bytes follow is returned all the
// same, with `error` saying so: the body is refused, but the message tells whose
// it was.
std::shared_ptr<ms::Message> decodeBody(const std::string& endpoint,
                                        const std::shared_ptr<mu::MemoryStream>& stream,
                                        std::string& error);

// Decodes a set message's body as the server keeps it (readSet), with the
// outcomes and error texts of decodeBody.
std::shared_ptr<ReceivedSet> decodeSet(const std::shared_ptr<mu::MemoryStream>& stream,
                                       std::string& error);

}  // namespace standin
