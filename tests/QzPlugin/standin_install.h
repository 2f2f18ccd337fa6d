// The stand-in renderer installed as the connector finds a renderer: a temporary
// install folder with the stand-in under the launcher's name, config.ini, and the
// uninstall entry in a temporary registry store. Each test also gets its own
// shared-memory names and a process table that sees only the programs of its own
// install folder, so tests running side by side never see each other's renderer.
#pragma once

#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "QzPlugin/constants.h"
#include "QzPlugin/render_session.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/renderer_socket.h"
#include "QzPlugin/text_conversion.h"
#include "platform/override.h"
#include "platform/process_launcher.h"
#include "platform/process_table.h"
#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tools/standin_renderer/install.h"

namespace QzPlugin::test {

using namespace std::chrono_literals;

// Polls `done` every 5 ms for up to a minute.
template <class Condition>
bool eventually(Condition done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Shared-memory names of this test only.
class ScopedShmPrefix {
public:
    ScopedShmPrefix()
        : env_(
              platform::kSharedMemoryPrefixVariable,
              ("qz" + std::to_string(getpid()) + "_" + std::to_string(++counter()) + "_").c_str()) {
    }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    link_test::ScopedEnvironment env_;
};

// The running processes whose executable lies in one folder.
class FolderProcessTable : public platform::ProcessTable {
public:
    explicit FolderProcessTable(std::string folder) : folder_(std::move(folder)) {}
    bool isRunning(std::string_view executableName) override {
        for (int pid : platform::findProcesses(executableName)) {
            char target[PATH_MAX];
            const std::string link = "/proc/" + std::to_string(pid) + "/exe";
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, n).rfind(folder_ + "/", 0) == 0)
                return true;
        }
        return false;
    }

private:
    std::string folder_;
};

// A link and a socket that serve each other, apart from the process-wide pair.
struct LocalLink {
    RendererLink link{&socket};
    RendererSocket socket{&link};
};

// Waits short enough for tests, long enough for a loaded machine.
inline ConnectTimings quickTimings() {
    ConnectTimings timings;
    timings.pollInterval = 20ms;
    timings.readinessLimit = 60s;
    timings.portLimit = 60s;
    timings.answerLimit = 60s;
    return timings;
}

class StandinInstall {
public:
    // Installs the stand-in as version `version`; without `withLauncher` the
    // launcher is left out. `options` go to the stand-in's options file.
    explicit StandinInstall(const std::string& version = "2.11.0", bool withLauncher = true,
                            const std::vector<std::string>& options = {})
        : folder_(base_ / "Va Dirozo"),
          registry_(platform::registryRootVariable, store_.str().c_str()),
          processes_(folder_),
          processOverride_(processes_) {
        standin::InstallOptions install;
        install.version = version;
        install.launcher = withLauncher;
        install.renderer_options = withLog(options);
        std::string error;
        EXPECT_TRUE(
            standin::installRenderer(STANDIN_RENDERER_PATH, folder_, store_.str(), install, error))
            << error;
    }

    // Ends every stand-in that started from here, then collects the launched ones.
    ~StandinInstall() {
        for (const nlohmann::json& line : log())
            if (line.value("event", "") == "started")
                ::kill(line["pid"].get<int>(), SIGTERM);
        for (auto& child : children_) child.wait();
        const auto started = [this] { return count("started"); };
        EXPECT_TRUE(eventually([&] { return count("stopped") >= started(); }));
        // Every program the connector launched has ended and is collected, so no
        // later test of this process collects it instead.
        const int launched = count("launched");
        int reaped = 0;
        EXPECT_TRUE(eventually([&] {
            reaped += platform::reapLaunchedProcesses();
            return reaped >= launched;
        }));
    }

    const std::string& folder() const { return folder_; }
    std::string logPath() const { return folder_ + "/renderer.log"; }

    // A copy of the stand-in under `name` in the install folder.
    void install(const std::string& name) {
        std::filesystem::copy_file(STANDIN_RENDERER_PATH, folder_ + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Runs the stand-in's copy `name` in renderer mode, as if it had been started
    // before the connector, and waits until it has published its status.
    void run(const std::string& name, std::vector<std::string> options) {
        install(name);
        options.insert(options.end(), {"--renderer", "--log", logPath()});
        children_.push_back(Poco::Process::launch(folder_ + "/" + name, options, folder_));
        ASSERT_TRUE(eventually([this] { return count("status") > 0; }));
    }

    // The log's lines so far.
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(logPath());
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }
    // Lines of that event.
    int count(const std::string& event) const {
        int n = 0;
        for (const nlohmann::json& line : log()) n += line.value("event", "") == event;
        return n;
    }
    // The exchanges the stand-in received, in order.
    std::vector<nlohmann::json> exchanges() const {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& line : log())
            if (line.contains("command"))
                found.push_back(line);
        return found;
    }
    // The first line of that event; null when there is none.
    nlohmann::json first(const std::string& event) const {
        for (const nlohmann::json& line : log())
            if (line.value("event", "") == event)
                return line;
        return nullptr;
    }

private:
    // The options and the log, which every stand-in of the test writes.
    std::vector<std::string> withLog(std::vector<std::string> options) const {
        options.insert(options.end(), {"--log", logPath()});
        return options;
    }

    ScopedShmPrefix prefix_;
    link_test::TempFolder store_, base_;
    std::string folder_;
    link_test::ScopedEnvironment registry_;
    FolderProcessTable processes_;
    platform::ScopedOverride<platform::ProcessTable> processOverride_;
    std::vector<Poco::ProcessHandle> children_;
};

// The stand-in's exchanges of one renderer-socket command, once there are `count`.
inline std::vector<nlohmann::json> exchangesOf(const StandinInstall& install, int command,
                                               size_t count) {
    std::vector<nlohmann::json> found;
    eventually([&] {
        found.clear();
        for (const nlohmann::json& line : install.exchanges())
            if (line["command"] == command)
                found.push_back(line);
        return found.size() >= count;
    });
    return found;
}

}  // namespace QzPlugin::test
