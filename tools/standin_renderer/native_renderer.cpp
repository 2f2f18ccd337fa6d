/*
 * Plays the renderer's side for the connector. start opens the optional log, starts the scene
 * server and the native listener, then runs serve on its own thread. serve publishes status and
 * ports through blocks_ and accepts one connection at a time. Each connection is decoded, answered
 * according to the command table, logged and kept. An accepted open-model command keeps its
 * connection for further commands and scene transfers. The configured Scenario decides the
 * published status, whether the port appears and how a handshake is answered. mutex_ guards the
 * flags, the recorded lists and log writes, and wake_ lets stop cut sleeps short.
 */
#include "tools/standin_renderer/native_renderer.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

namespace standin {

namespace {

using namespace std::chrono_literals;

// Status values passed to blocks_.setStatus; publish and onHandshake choose among them.
constexpr int16_t kStatusNotReady = 0;
constexpr int16_t kStatusReady = 1;
constexpr int16_t kStatusBusy = 2;
constexpr int16_t kStatusConnected = 4;

// How long one exchange may stall the renderer.
constexpr auto kExchangeTimeout = 5s;
// How often the listener looks at the stop flag while nobody connects.
constexpr auto kAcceptSlice = 50ms;

}  // namespace

bool parseScenario(std::string_view text, Scenario& scenario) {
    // An unknown name returns false and leaves scenario untouched.
    static const std::pair<std::string_view, Scenario> names[] = {
        {"ready", Scenario::Ready},     {"busy", Scenario::Busy},
        {"refuse", Scenario::Refuse},   {"accept-delay", Scenario::AcceptAfterDelay},
        {"no-port", Scenario::NoPort},  {"disappear", Scenario::Disappear},
        {"updater", Scenario::Updater},
    };
    for (const auto& [name, value] : names)
        if (name == text) {
            scenario = value;
            return true;
        }
    return false;
}

NativeRenderer::NativeRenderer(RendererOptions options) : options_(std::move(options)) {}

NativeRenderer::~NativeRenderer() {
    stop();
}

bool NativeRenderer::start() {
    if (!options_.log_path.empty()) {
        log_.open(options_.log_path, std::ios::app);
        if (!log_) {
            error_ = "cannot open the log " + options_.log_path;
            return false;
        }
    }
    if (!options_.query_script.empty())
        scene_server_.setQueryScript(options_.query_script);
    try {
        scene_server_.start(options_.scene_port);
    } catch (const std::exception& e) {
        error_ = std::string("scene server: ") + e.what();
        return false;
    }
    if (!listener_.listen(options_.native_port)) {
        error_ = "cannot listen on native port " + std::to_string(options_.native_port);
        // The scene server already started is stopped, so a failed start leaves neither server
        // running and running_ false.
        scene_server_.stop();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        // Once running_ is true, a later stop, including the destructor's, performs the teardown.
        stopping_ = false;
    }
    writeLogLine(nlohmann::json{{"event", "started"},
                                {"pid", getpid()},
                                {"port", nativePort()},
                                {"second_port", scenePort()}}
                     .dump());
    thread_ = std::thread([this] { serve(); });
    return true;
}

void NativeRenderer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Returns at once when not running, so a second stop or the destructor after a failed
        // start does nothing.
        if (!running_)
            return;
        running_ = false;
        stopping_ = true;
    }
    // Wakes any sleepFor in the serve or delayed thread; the serve loop sees stopping_ within one
    // accept slice.
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (delayed_.joinable())
        delayed_.join();
    // The listener closes only after serve has been joined, so accept never runs on a closed
    // listener.
    listener_.close();
    blocks_.removeAll();
    scene_server_.stop();
    logEvent("stopped");
}

bool NativeRenderer::waitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // finished_ is set only by the Disappear handshake; false means the timeout passed first.
    return wake_.wait_for(lock, timeout, [this] { return finished_.load(); });
}

std::vector<NativeExchange> NativeRenderer::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

bool NativeRenderer::sleepFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // True when the whole delay elapsed, false when stop intervened; callers skip their follow-up
    // step on false.
    return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void NativeRenderer::publish() {
    const Scenario scenario = options_.scenario;
    // Any nonzero ready_delay publishes NotReady first. Only a positive delay later switches to
    // Ready or Busy, so a negative one leaves NotReady.
    const bool waitsToBeReady = options_.ready_delay.count() != 0;
    int16_t status = scenario == Scenario::Busy ? kStatusBusy : kStatusReady;
    if (waitsToBeReady || scenario == Scenario::Updater)
        status = kStatusNotReady;
    blocks_.setStatus(status);
    blocks_.setRefusal(0);
    logEvent("status", "status", status);
    // Updater publishes NotReady and refusal 0 and no ports at all.
    if (scenario == Scenario::Updater)
        return;
    // NoPort still publishes the second port and logs port 0.
    if (scenario != Scenario::NoPort)
        blocks_.publishPort(nativePort());
    blocks_.publishSecondPort(scenePort());
    logEvent("ports", "port", scenario == Scenario::NoPort ? 0 : nativePort());
    if (waitsToBeReady && options_.ready_delay.count() > 0 && sleepFor(options_.ready_delay)) {
        status = scenario == Scenario::Busy ? kStatusBusy : kStatusReady;
        blocks_.setStatus(status);
        logEvent("status", "status", status);
    }
}

void NativeRenderer::serve() {
    // A stop during the publish delay ends serve without publishing anything.
    if (options_.publish_delay.count() > 0 && !sleepFor(options_.publish_delay))
        return;
    publish();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The Disappear handshake sets finished_, which ends the loop after that connection.
            if (stopping_ || finished_)
                return;
        }
        // accept waits at most one slice, so the flags above are rechecked regularly.
        auto connection = listener_.accept(kAcceptSlice);
        if (connection)
            handle(*connection);
    }
}

void NativeRenderer::reply(platform::TcpSocket& connection, int32_t command) {
    switch (nativeReplyOf(command)) {
        case NativeReply::Int32: {
            // Sent little-endian: an int_reply of 1 goes out as 01 00 00 00, and -1 as ff ff ff
            // ff.
            const uint32_t value = static_cast<uint32_t>(options_.int_reply);
            const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                      uint8_t(value >> 24)};
            connection.sendAll(bytes, 4);
            break;
        }
        case NativeReply::String: {
            // The prefix counts bytes of the reply text, not characters.
            const uint32_t size = static_cast<uint32_t>(options_.string_reply.size());
            const uint8_t bytes[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                                      uint8_t(size >> 24)};
            // The text is sent only if the prefix went out. Send failures are ignored because the
            // connection is closed afterwards either way.
            connection.sendAll(bytes, 4) &&
                connection.sendAll(options_.string_reply.data(), options_.string_reply.size());
            break;
        }
        case NativeReply::None:
            break;
    }
}

void NativeRenderer::record(const NativeExchange& exchange) {
    // Each exchange is logged, passed to the screenshot follower, then copied into exchanges_
    // under the lock.
    writeLogLine(formatNativeExchange(exchange));
    scene_server_.screenshots().follow(exchange);
    std::lock_guard lock(mutex_);
    exchanges_.push_back(exchange);
}

void NativeRenderer::handle(platform::TcpSocket& connection) {
    connection.setTimeouts(kExchangeTimeout, kExchangeTimeout);
    const ByteSource source = [&](void* out, std::size_t count) {
        return connection.receiveAll(out, count);
    };
    NativeExchange exchange;
    // An incomplete exchange gets no reply but is still recorded, together with its error.
    const bool whole = readNativeExchange(source, exchange);
    if (whole)
        reply(connection, exchange.command);
    // An accepted open-model command keeps the connection: a scene transfer or further
    // commands may follow on it until the client closes it.
    if (whole && isOpenModelCommand(exchange.command) && options_.int_reply == 0) {
        record(exchange);
        serveOpenModel(connection, source);
        connection.close();
        return;
    }
    // The connection is closed before the log line and before any status change the handshake
    // causes.
    connection.close();
    record(exchange);
    // Only a fully read command 3 on its own connection triggers scenario handling; a 3 arriving
    // inside an open-model connection does not.
    if (whole && exchange.command == 3)
        onHandshake();
}

void NativeRenderer::serveOpenModel(platform::TcpSocket& connection, const ByteSource& source) {
    for (;;) {
        NativeExchange next;
        uint8_t code[4];
        // Returns also when the receive timeout expires before a new code arrives.
        if (!source(code, 4))
            return;  // the client closed the connection
        // The code is copied raw so it can be compared with kNativeFormatVersion before choosing
        // between a transfer and a command.
        std::memcpy(&next.command, code, 4);
        if (next.command == kNativeFormatVersion) {
            // The shared block is opened anew for each transfer, read-only. When it is missing,
            // the mapping reports size 0 and every read fails.
            std::optional<platform::SharedMemory> block = platform::SharedMemory::open(
                kSceneBlockName, platform::SharedMemory::Access::ReadOnly);
            MappingSource mapping{[&] { return block ? block->size() : 0; },
                                  [&](size_t offset, void* out, size_t count) {
                                      return block && block->read(offset, out, count);
                                  }};
            NativeTransfer transfer;
            const bool read = readNativeTransfer(
                source, mapping,
                [&] {
                    const uint8_t zero[4] = {0, 0, 0, 0};
                    connection.sendAll(zero, 4);
                },
                transfer);
            writeLogLine(formatNativeTransfer(transfer));
            {
                std::lock_guard lock(mutex_);
                transfers_.push_back(transfer);
            }
            // The connection serves more only after a transfer that read fully and had instance
            // paths; otherwise the caller closes it.
            if (!read || !transfer.withInstancePaths)
                return;
            continue;
        }
        // next.command is already set, so only the payload remains to read.
        const bool whole = readNativePayload(source, next);
        if (whole)
            reply(connection, next.command);
        // Recorded even when incomplete, after which the connection is given up.
        record(next);
        if (!whole)
            return;
    }
}

std::vector<NativeTransfer> NativeRenderer::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

void NativeRenderer::onHandshake() {
    switch (options_.scenario) {
        case Scenario::Ready:
            blocks_.setStatus(kStatusConnected);
            logEvent("status", "status", kStatusConnected);
            break;
        case Scenario::Refuse:
            blocks_.setRefusal(1);
            logEvent("refused");
            break;
        case Scenario::AcceptAfterDelay:
            // At most one delayed thread is started; handshakes while it is joinable do nothing
            // more, and stop joins it.
            if (!delayed_.joinable())
                delayed_ = std::thread([this] {
                    // A stop during accept_delay skips the status change.
                    if (sleepFor(options_.accept_delay)) {
                        blocks_.setStatus(kStatusConnected);
                        logEvent("status", "status", kStatusConnected);
                    }
                });
            break;
        case Scenario::Disappear:
            // Removing the blocks and setting finished_ ends serve and releases waitFinished.
            blocks_.removeAll();
            logEvent("removed");
            {
                std::lock_guard lock(mutex_);
                finished_ = true;
            }
            wake_.notify_all();
            break;
        case Scenario::Busy:
        case Scenario::NoPort:
        case Scenario::Updater:
            break;
    }
}

void NativeRenderer::writeLogLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    // Writes are serialized under mutex_; without a log path every line is dropped, and endl
    // flushes each line.
    if (log_.is_open())
        log_ << line << std::endl;
}

void NativeRenderer::logEvent(const std::string& event, const char* key, int64_t value) {
    nlohmann::json line = {{"event", event}};
    // Without a key, only the event name is written.
    if (key)
        line[key] = value;
    writeLogLine(line.dump());
}

}  // namespace standin
