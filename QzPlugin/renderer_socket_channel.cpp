#include "QzPlugin/renderer_socket_channel.h"

#include <algorithm>
#include <climits>

namespace QzPlugin {

bool RendererSocketChannel::connect(uint16_t port) {
    if (!exchange_)
        exchange_.emplace(RendererSocket::Exchange::open(socket_));
    if (socket_.connect(port))
        return true;
    exchange_.reset();  // nothing is open: the next exchange need not wait for this one
    return false;
}

void RendererSocketChannel::close() {
    exchange_.reset();  // closes the socket when this channel connected it
}

void RendererSocketChannel::sendBytes(const void* data, size_t count) {
    // The socket takes int32 lengths: larger blocks go in pieces.
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count != 0) {
        const size_t piece = std::min<size_t>(count, INT32_MAX);
        socket_.sendBytes(bytes, static_cast<int32_t>(piece));
        bytes += piece;
        count -= piece;
    }
}

}  // namespace QzPlugin
