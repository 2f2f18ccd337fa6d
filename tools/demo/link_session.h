// One live link as a designer runs it, for the demo and its benchmark: the stand-in
// renderer runs in this process (its blocks published under shared-memory names of this
// run, installed where the connector looks for it), the simulated host holds a document
// whose graphics scene is given, and the module, loaded from its shared library, makes
// its tool and event sink; start and stop are the sink's first mode-bar button.
//
// Everything the run writes (registry store, install folder, settings, trace log, client
// id) goes into a temporary folder that is removed at the end, when the environment
// variables that pointed there get their earlier values back. The module's web services
// point at a closed port on this machine meanwhile, so no outside name is looked up.
//
// A session only changes variables the environment holds: a name added while threads run
// may move the environment array under another thread's getenv. So a program that opens
// sessions calls createSessionVariables() first, before it starts any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/simulated_host/simulated_host.h"
#include "tools/standin_renderer/native_renderer.h"

namespace demo {

struct LinkSessionOptions {
    std::filesystem::path module;     // QzVantrelForVectorWorks.so
    std::filesystem::path resources;  // the module's string files
    std::filesystem::path standin;    // the stand-in renderer's program, installed as launcher
    std::chrono::milliseconds startLimit{std::chrono::minutes(5)};
    standin::Scenario scenario = standin::Scenario::Ready;  // how the renderer behaves
    // Where the module's trace log is copied when the session closes; empty: nowhere.
    std::filesystem::path traceCopy{};
};

// Creates each variable a session changes that the environment does not hold, with a
// value read as unset ("", or /tmp for TMPDIR). Call it before any thread starts.
void createSessionVariables();

class LinkSession {
public:
    LinkSession();
    ~LinkSession();  // stops the link, releases the tool, unloads the module, stops the renderer
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Sets up everything up to an activated tool. False with `error` set when a step fails.
    bool open(const LinkSessionOptions& options, simulated_host::GraphicsScene scene,
              std::string& error);
    // The start/stop button; start returns once the initial send has ended. The host's
    // pending requests run after the click, as the host runs them, so the module's message
    // of a failed step reaches an alert. False when the toggle did not change as asked
    // (then `error` holds the host's alerts of the step).
    bool start(std::string& error);
    bool stop(std::string& error);
    bool started() const { return started_; }
    // Gives the document another graphics scene; for a stopped link (a start plays it).
    void setScene(simulated_host::GraphicsScene scene);

    simulated_host::SimulatedHost& host() { return *host_; }
    standin::NativeRenderer& renderer() { return *renderer_; }

    // Waits until the renderer has applied at least `count` transfers and none is open.
    bool waitForApplied(size_t count, std::chrono::milliseconds limit);
    // Transfers the renderer has applied so far, of both kinds below.
    size_t applied();
    // The transfers applied so far, told apart by their begin fence: open-model requests
    // (a begin fence that asks the renderer to open the document, and its end fence; no
    // scene) and scene transfers (the scene or its changes).
    struct Transfers {
        size_t scene = 0;
        size_t openRequests = 0;
    };
    Transfers transfers();
    // Waits until the renderer has applied at least `count` scene transfers.
    bool waitForSceneTransfers(size_t count, std::chrono::milliseconds limit);
    // Waits until no transfer has been applied for `quiet` (10 minutes at most); the time
    // the last one was seen.
    std::chrono::steady_clock::time_point settle(std::chrono::milliseconds quiet);
    // Asks the renderer's scene port for a screenshot (the protocol's screenshot
    // message); the PNG bytes, empty on failure.
    std::string screenshot();

private:
    bool toggle(bool on, std::string& error);
    void close();
    // Sets an environment variable for the session; close() puts the old value back.
    // False when the environment does not hold it (see createSessionVariables).
    bool setVariable(const char* name, const std::string& value);

    std::filesystem::path work_;
    LinkSessionOptions options_;
    std::unique_ptr<standin::NativeRenderer> renderer_;
    std::unique_ptr<simulated_host::SimulatedHost> host_;
    std::unique_ptr<simulated_host::LoadedModule> module_;
    void* tool_ = nullptr;                           // the module's ExtensionTool
    platform::host::ToolEventSink* sink_ = nullptr;  // made by the tool
    bool started_ = false;
    std::vector<std::pair<std::string, std::string>> savedVariables_;
};

}  // namespace demo
