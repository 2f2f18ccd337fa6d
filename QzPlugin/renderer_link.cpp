/*
 * Holds the connector's view of the renderer. Its texts, ports and timings sit under a mutex, and
 * its status and refusal words are atomics refreshed from the shared-memory status block. connect
 * either inspects a running renderer through that block or launches one. It then waits, step by
 * step, for the status block, readiness, the port block, the handshake on the renderer socket and
 * acceptance or refusal. Each wait is bounded by a count or a Deadline from ConnectTimings copied
 * once at the start, and the loops test the words readStatus last stored.
 */
#include "QzPlugin/renderer_link.h"

#include <algorithm>
#include <iostream>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_discovery.h"
#include "QzPlugin/renderer_mappings.h"
#include "QzPlugin/renderer_socket.h"
#include "QzPlugin/renderer_window.h"
#include "QzPlugin/text_conversion.h"
#include "platform/clock.h"
#include "platform/shared_memory.h"

namespace QzPlugin {

namespace {

using platform::SharedMemory;

constexpr std::u16string_view realtimeSuffix = u"[M_Realtime]";
constexpr int32_t handshakeCommand = 3;

// Up to `limit` bytes from the start of a block; fewer when it is shorter.
std::size_t readPrefix(const SharedMemory& block, uint8_t* out, std::size_t limit) {
    // A block of 2 bytes with a limit of 4 reads 2. A failed read returns 0, which the decoders
    // receive as a block too short.
    const std::size_t count = std::min(block.size(), limit);
    return block.read(0, out, count) ? count : 0;
}

// A deadline on the process-wide clock.
class Deadline {
public:
    // The end is fixed at construction, so the time runs from where the Deadline is declared.
    explicit Deadline(std::chrono::milliseconds limit)
        : end_(platform::clock().nowNanoseconds() +
               std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count()) {}
    bool passed() const { return platform::clock().nowNanoseconds() >= end_; }

private:
    int64_t end_;
};

void sleepFor(std::chrono::milliseconds duration) {
    platform::clock().sleepFor(duration);
}

}  // namespace

RendererLink& rendererLink() {
    static RendererLink link;
    return link;
}

bool readRendererStatus(RendererLink& link, bool clearRefusal) {
    return link.readStatus(clearRefusal);
}

bool isStatusMappingPresent() {
    // Only whether the block opens matters here; nothing is read.
    return SharedMemory::open(statusMappingName, SharedMemory::Access::ReadWrite).has_value();
}

RendererSocket& RendererLink::socket() {
    return socket_ ? *socket_ : rendererSocket();
}

void RendererLink::setClientName(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    clientName_ = name;
    // The suffix depends on the sync mode at the time of this call, so a later setSyncMode neither
    // adds nor removes it.
    if (syncMode_ == 1)
        clientName_ += realtimeSuffix;
}

std::u16string RendererLink::getClientName() const {
    std::lock_guard lock(mutex_);
    return clientName_;
}

void RendererLink::setModelPath(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    modelPath_ = path;
}

std::u16string RendererLink::getModelPath() const {
    std::lock_guard lock(mutex_);
    return modelPath_;
}

bool RendererLink::setInstallFolder(const std::u16string& folder) {
    // The registry and file look-ups run outside the lock.
    std::u16string chosen = getInstallFolder();
    const bool known = chooseInstallFolder(chosen, folder);
    std::lock_guard lock(mutex_);
    // Even an empty result is stored, replacing any earlier folder.
    installFolder_ = chosen;
    return known;
}

std::u16string RendererLink::getInstallFolder() const {
    std::lock_guard lock(mutex_);
    return installFolder_;
}

bool RendererLink::isInstalled() {
    // The registry look-up runs outside the lock.
    std::u16string folder = getInstallFolder();
    ensureInstallFolder(folder);
    std::lock_guard lock(mutex_);
    // Another thread may have set the folder while the look-up ran; the folder is filled only if
    // it is still empty, so that value is not overwritten.
    if (installFolder_.empty())
        installFolder_ = folder;
    return !installFolder_.empty();
}

uint32_t RendererLink::findWindow() {
    return findRendererWindow();
}

std::optional<uint16_t> RendererLink::getPort(bool second) const {
    std::lock_guard lock(mutex_);
    return second ? secondPort_ : port_;
}

void RendererLink::setTimings(const ConnectTimings& timings) {
    std::lock_guard lock(mutex_);
    timings_ = timings;
}

ConnectTimings RendererLink::timings() const {
    std::lock_guard lock(mutex_);
    return timings_;
}

bool RendererLink::readPort(bool second) {
    const auto block = SharedMemory::open(second ? secondPortMappingName : portMappingName,
                                          SharedMemory::Access::ReadOnly);
    uint8_t bytes[portBlockBytes];
    const std::optional<uint16_t> value =
        block ? decodePortBlock(bytes, readPrefix(*block, bytes, sizeof bytes)) : std::nullopt;
    if (!value) {
        std::cout << "Port share mem error!" << std::endl;
        return false;
    }
    std::lock_guard lock(mutex_);
    (second ? secondPort_ : port_) = isPublishedPort(*value) ? value : std::nullopt;
    return true;
}

bool RendererLink::readStatus(bool clearRefusal) {
    auto block = SharedMemory::open(statusMappingName, SharedMemory::Access::ReadWrite);
    uint8_t bytes[statusBlockBytes];
    const std::optional<StatusWords> words =
        block ? decodeStatusBlock(bytes, readPrefix(*block, bytes, sizeof bytes)) : std::nullopt;
    if (!words) {
        status_ = 0;
        return false;
    }
    status_ = words->status;
    refusal_ = words->refusal;
    if (clearRefusal) {
        const uint8_t zero[2] = {0, 0};
        // This zeroes two bytes at offset 2 in the block itself. refusal_ keeps the value just
        // read, so the caller still sees this refusal once.
        block->write(2, zero, 2);
    }
    return true;
}

bool RendererLink::isSyncReady() {
    std::cout << "Sync status" << std::endl;
    readStatus(false);
    std::cout << status_.load() << std::endl;
    return status_ == rendererStatusReady;
}

bool RendererLink::handshake(uint16_t port) {
    // The exchange object lives until return, spanning the connect, both sends and the close.
    auto exchange = RendererSocket::Exchange::open(socket());
    RendererSocket& sock = socket();
    // The socket is closed even when the connection fails.
    if (!sock.connect(port)) {
        sock.close();
        std::cout << "Socket cannot connect!" << std::endl;
        return false;
    }
    sock.sendInt32(handshakeCommand);
    sock.sendWString(getClientName());
    sock.close();
    return true;
}

bool RendererLink::sendHandshake() {
    const std::optional<uint16_t> current = getPort();
    return current && handshake(*current);
}

int32_t RendererLink::lostCode() {
    return isInstallerRunning() ? connectUpdaterRunning : connectStartFailed;
}

int32_t RendererLink::connect() {
    // The timings are copied once, so a setTimings during a connect does not change its waits.
    const ConnectTimings timing = timings();

    if (isStatusMappingPresent()) {
        // The renderer runs.
        if (getInstallFolder().empty())
            setInstallFolder(u"");
        if (isInstallerRunning())
            return connectUpdaterRunning;
        // Both the port block and the status block must read, or the start counts as failed.
        if (!readPort(false) || !readStatus(false))
            return connectStartFailed;
        if (status_ == rendererStatusConnected)
            return connectOk;
        // Any other status falls through to the same waits a freshly launched renderer goes
        // through.
        if (status_ == rendererStatusBusy)
            return connectBusy;
    } else {
        std::u16string folder = getInstallFolder();
        const int32_t started = startRenderer(folder, getClientName());
        {
            std::lock_guard lock(mutex_);
            // Whatever startRenderer filled into the folder is stored, even when the launch
            // failed.
            installFolder_ = folder;
        }
        if (started != startLaunched)
            return connectCodeOfStart(started);
    }

    // Wait for the status block of a renderer that is starting; go on either way.
    for (int attempt = 1; attempt <= timing.statusBlockAttempts; ++attempt) {
        if (isStatusMappingPresent())
            break;
        if (attempt < timing.statusBlockAttempts)
            sleepFor(timing.pollInterval);
    }

    const Deadline ready(timing.readinessLimit);
    while (!isSyncReady()) {
        if (isInstallerRunning())
            return connectUpdaterRunning;
        if (ready.passed())
            return connectStartFailed;
        sleepFor(timing.pollInterval);
    }
    if (!isSyncReady())
        return connectStartFailed;

    const Deadline published(timing.portLimit);
    // readPort fails only on an unreadable block. A block holding 0 ends this loop, and the port
    // check below then reports no port.
    while (!readPort(false)) {
        if (published.passed())
            return connectNoPort;
        sleepFor(timing.pollInterval);
        // A status block that vanishes while waiting for the port means the renderer was lost.
        if (!readStatus(false))
            return lostCode();
    }
    const std::optional<uint16_t> current = getPort();
    if (!current)
        return connectNoPort;
    if (!handshake(*current))
        return connectNoPort;

    const Deadline answered(timing.answerLimit);
    for (;;) {
        // The pause comes before the first read, giving the renderer time to answer the handshake.
        sleepFor(timing.pollInterval);
        if (!readStatus(true))
            return lostCode();
        // A refusal is checked before the connected status, so a block showing both reports the
        // refusal.
        if (isRefused())
            return connectRefused;
        if (status_ == rendererStatusConnected)
            return connectOk;
        if (answered.passed())
            return connectStartFailed;
    }
}

int32_t RendererLink::connectWithRetry() {
    const int32_t first = connect();
    // Only the launch-failed code is retried, and only once.
    if (first != connectStartFailed)
        return first;
    sleepFor(timings().retryDelay);
    return connect();
}

}  // namespace QzPlugin
