// What the connector knows about the renderer, and the connect procedure that
// brings the renderer to the point where it has accepted this client.
//
// The renderer publishes its status and ports in shared memory
// (renderer_mappings.h); the connector launches it when it does not run, waits
// for its blocks, sends the handshake (command 3 and the client name) on the
// renderer socket and waits until the status block says "connected". Every wait
// of the procedure is bounded (ConnectTimings) and sleeps through
// platform::clock(), so tests can make the waits short or free.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace QzPlugin {

class RendererSocket;

// The waits of the connect procedure.
struct ConnectTimings {
    // Pause between two looks at the renderer's blocks.
    std::chrono::milliseconds pollInterval{300};
    // Looks for the status block after a launch (a pause after each but the last).
    int statusBlockAttempts = 16;
    // How long the renderer may take to report itself ready (7 when it does not).
    std::chrono::milliseconds readinessLimit{120000};
    // How long a ready renderer may take to publish its port (8 when it does not).
    std::chrono::milliseconds portLimit{30000};
    // How long the renderer may take to accept or refuse the handshake (7 when it
    // does neither).
    std::chrono::milliseconds answerLimit{120000};
    // The caller's pause before its one retry after a 7.
    std::chrono::milliseconds retryDelay{3000};
};

// Every member is safe to call from any thread: the texts and ports are kept
// under a lock, the status words are atomic.
class RendererLink {
public:
    // `socket` null: the process-wide rendererSocket().
    explicit RendererLink(RendererSocket* socket = nullptr) : socket_(socket) {}
    RendererLink(const RendererLink&) = delete;
    RendererLink& operator=(const RendererLink&) = delete;

    // Result codes of connect (ConnectResult in constants.h): 0 connected,
    // 1 not installed, 3 too old to launch, 4 busy, 5 updater running,
    // 6 refused, 7 launch failed or a block unreadable, 8 no port or the socket
    // did not connect.
    int32_t connect();
    // connect, and once more after timings.retryDelay when it gave 7.
    int32_t connectWithRetry();

    // Reads the port block (the second port block when `second`) into the port
    // copy. False, with the line "Port share mem error!" on standard output, when
    // the block is absent or shorter than a port. A block holding 0 or 0xFFFF (-1 as a
    // signed word) leaves no port: nothing connects until a real one is published.
    bool readPort(bool second);
    // readRendererStatus for this link.
    bool readStatus(bool clearRefusal);
    // "Sync status" and the status word as lines on standard output (narrow, so the
    // stream's orientation stays as the host left it), after readStatus without
    // clearing; whether the renderer is ready (1).
    bool isSyncReady();
    // Connects the renderer socket to the port, sends the handshake and closes.
    // False, with "Socket cannot connect!" on standard output, when there is no
    // port or the connection fails.
    bool sendHandshake();

    // Stores `name`, with "[M_Realtime]" appended in sync mode 1.
    void setClientName(const std::u16string& name);
    std::u16string getClientName() const;
    void setSyncMode(int32_t mode) { syncMode_ = mode; }
    int32_t getSyncMode() const { return syncMode_; }
    void setModelPath(const std::u16string& path);
    std::u16string getModelPath() const;
    // Takes `folder` when it holds the renderer's programs, else the folder of
    // the registry entry; whether the install folder is known now.
    bool setInstallFolder(const std::u16string& folder);
    std::u16string getInstallFolder() const;
    // Fills an empty install folder from the registry; whether it is known now.
    bool isInstalled();
    // The renderer's render-view size as (width << 16) | height, 0 when it is not
    // found: findRendererWindow, on the same process-wide window cache.
    uint32_t findWindow();

    // The port last read (the second port when `second`); nothing until a port
    // block held one.
    std::optional<uint16_t> getPort(bool second = false) const;
    // The status word last read; 0 when the block was absent.
    int32_t getStatus() const { return status_; }
    // The refusal word last read; it is set when its low byte is not 0.
    int32_t getRefusal() const { return refusal_; }
    bool isRefused() const { return (refusal_ & 0xFF) != 0; }

    void setTimings(const ConnectTimings& timings);
    ConnectTimings timings() const;

private:
    RendererSocket& socket();
    // Connects, sends the handshake, closes; false when it could not connect.
    bool handshake(uint16_t port);
    // The code when the status block cannot be read during a wait: 5 while the
    // updater runs, else 7.
    static int32_t lostCode();

    RendererSocket* socket_;
    mutable std::mutex mutex_;  // guards the texts, the ports and timings_
    std::u16string installFolder_;
    std::u16string clientName_;
    std::u16string modelPath_;
    std::optional<uint16_t> port_;
    std::optional<uint16_t> secondPort_;
    ConnectTimings timings_;
    std::atomic<int32_t> syncMode_ = 0;
    std::atomic<int32_t> status_ = 0;
    std::atomic<int32_t> refusal_ = 0;
};

// The process-wide link.
RendererLink& rendererLink();

// Whether the status block can be opened.
bool isStatusMappingPresent();

// Reads the status block into the link's status and refusal copies; with
// clearRefusal the refusal word in the block is set to 0 after reading. False,
// with status 0, when the block is absent or shorter than its two words.
bool readRendererStatus(RendererLink& link, bool clearRefusal);

}  // namespace QzPlugin
