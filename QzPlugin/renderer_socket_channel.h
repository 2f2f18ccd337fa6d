// The link's renderer-socket operations on the process-wide renderer socket (or any
// RendererSocket). connect takes the socket's exchange lock, waiting for an exchange
// of another thread to end (each is bounded by the socket's time-outs), and keeps it
// when the connection is made: close then closes the socket and gives the lock back. A
// connect that fails gives the lock back at once. A caller that runs its own exchange (and so must
// not call connect) has the sends and receives go straight to its connection, and close
// leaves that connection to the caller.
#pragma once

#include <optional>

#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/renderer_socket.h"

namespace QzPlugin {

class RendererSocketChannel : public RendererChannel {
public:
    explicit RendererSocketChannel(RendererSocket& socket) : socket_(socket) {}
    ~RendererSocketChannel() override { close(); }

    bool connect(uint16_t port) override;
    void close() override;
    void sendInt32(int32_t value) override { socket_.sendInt32(value); }
    void sendWString(const std::u16string& text) override { socket_.sendWString(text); }
    void sendBytes(const void* data, size_t count) override;
    int32_t receiveInt32() override { return socket_.receiveInt32(); }
    std::u16string receiveString() override { return socket_.receiveString(); }

private:
    RendererSocket& socket_;
    std::optional<RendererSocket::Exchange> exchange_;
};

}  // namespace QzPlugin
