// The renderer-socket operations the native link uses for its own exchanges: one
// connection per exchange, int32 and UTF-16 string framing. The process-wide renderer
// socket provides them; tests substitute a scripted peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QzPlugin {

class RendererChannel {
public:
    virtual ~RendererChannel() = default;
    // True when connected to the port on the local machine.
    virtual bool connect(uint16_t port) = 0;
    virtual void close() = 0;
    // Sends do nothing on a closed connection; a failed send closes it.
    virtual void sendInt32(int32_t value) = 0;
    virtual void sendWString(const std::u16string& text) = 0;
    // Raw bytes, unchanged.
    virtual void sendBytes(const void* data, size_t count) = 0;
    // -1 when nothing could be read.
    virtual int32_t receiveInt32() = 0;
    // Empty when nothing could be read.
    virtual std::u16string receiveString() = 0;
};

}  // namespace QzPlugin
