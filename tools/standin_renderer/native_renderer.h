// The stand-in renderer as a whole: it publishes its status and ports in the
// agreed shared-memory blocks, answers the native link on a loopback socket,
// serves the scene protocol on its second port (SceneServer) and follows a
// scenario that decides how it treats a client's handshake.
//
// Every exchange on the native link, and every change of the published state,
// is written as one line of JSON to the log file (when one is given), so a
// test in another process can follow what happened:
//   {"event":"started","pid":123,"port":40001,"second_port":40002}
//   {"command":3,"strings":["/doc.vwx[M_Realtime]"]}
//   {"command":14,"strings":["{...}"],"document":{...}}
//   {"transfer":{"version":11,"header":{...},"materials":[...],...}}
//   {"event":"status","status":4}
//   {"event":"refused"}
//   {"event":"removed"}
//   {"event":"stopped"}
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tools/standin_renderer/native_commands.h"
#include "tools/standin_renderer/native_transfer.h"
#include "tools/standin_renderer/renderer_blocks.h"
#include "tools/standin_renderer/scene_server.h"

namespace standin {

enum class Scenario {
    Ready,             // status 1; the handshake turns it to 4
    Busy,              // status 2; handshakes change nothing
    Refuse,            // status 1; the handshake sets the refusal word
    AcceptAfterDelay,  // status 1; 4 follows the handshake after accept_delay
    NoPort,            // status 1 and the second port, but no port block ever
    Disappear,         // as Ready until the handshake, then every block goes and the renderer ends
    Updater,           // the renderer's updater: status block only, never ready
};

// "ready", "busy", "refuse", "accept-delay", "no-port", "disappear", "updater".
bool parseScenario(std::string_view text, Scenario& scenario);

struct RendererOptions {
    Scenario scenario = Scenario::Ready;
    std::chrono::milliseconds accept_delay{0};
    // Time from start to the first published block; the status is 0 ("not
    // ready") for ready_delay after that, for ever when ready_delay is negative.
    std::chrono::milliseconds publish_delay{0};
    std::chrono::milliseconds ready_delay{0};
    uint16_t native_port = 0;  // 0 picks a free port
    uint16_t scene_port = 0;   // 0 picks a free port
    std::string log_path;      // empty: no log
    // Replies of the scene server to status queries (SceneServer::setQueryScript);
    // empty keeps the server's default.
    std::vector<std::vector<std::string>> query_script;
    int32_t int_reply = 0;     // answer to the commands that are answered with an int32
    std::string string_reply;  // answer to those answered with a string (UTF-8)
    // For the program (renderer_program.h): the scene-server endpoint at whose first
    // request the program stops itself; empty: never.
    std::string stop_at;
};

class NativeRenderer {
public:
    explicit NativeRenderer(RendererOptions options);
    ~NativeRenderer();  // stop()
    NativeRenderer(const NativeRenderer&) = delete;
    NativeRenderer& operator=(const NativeRenderer&) = delete;

    // Starts the scene server and the native listener, then publishes the
    // blocks (after publish_delay, on the renderer's own thread). False, with
    // error() set, when a port cannot be bound or the log cannot be opened.
    bool start();
    // Ends the threads, removes the published blocks, stops the scene server
    // and logs "stopped". Does nothing when not running.
    void stop();
    const std::string& error() const { return error_; }

    // True once the scenario has ended the renderer (Disappear after the
    // handshake); the program then exits.
    bool finished() const { return finished_; }
    // Waits up to `timeout` for finished().
    bool waitFinished(std::chrono::milliseconds timeout);

    uint16_t nativePort() const { return listener_.port(); }
    uint16_t scenePort() const { return scene_server_.port(); }
    SceneServer& sceneServer() { return scene_server_; }
    RendererBlocks& blocks() { return blocks_; }

    // Every exchange received so far, decoded (failed ones carry their error).
    std::vector<NativeExchange> exchanges() const;
    // Every scene transfer received so far (failed ones carry their error).
    std::vector<NativeTransfer> transfers() const;
    // Appends one line to the log (nothing when there is none).
    void writeLogLine(const std::string& line);

private:
    void serve();  // the native listener's thread
    void handle(platform::TcpSocket& connection);
    void reply(platform::TcpSocket& connection, int32_t command);
    // Logs and keeps an exchange.
    void record(const NativeExchange& exchange);
    // The rest of a connection whose open-model command was accepted.
    void serveOpenModel(platform::TcpSocket& connection, const ByteSource& source);
    void onHandshake();
    // Sleeps `delay` unless stop() comes first; false when it did.
    bool sleepFor(std::chrono::milliseconds delay);
    void publish();  // the blocks of the scenario, on the listener's thread
    void logEvent(const std::string& event, const char* key = nullptr, int64_t value = 0);

    const RendererOptions options_;
    std::string error_;
    RendererBlocks blocks_;
    SceneServer scene_server_;
    platform::TcpListener listener_;
    std::thread thread_;
    std::thread delayed_;  // the delayed acceptance

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    bool stopping_ = false;
    bool running_ = false;
    std::atomic<bool> finished_ = false;
    std::ofstream log_;
    std::vector<NativeExchange> exchanges_;
    std::vector<NativeTransfer> transfers_;
};

}  // namespace standin
