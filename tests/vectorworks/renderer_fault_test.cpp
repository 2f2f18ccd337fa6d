// A renderer that dies or hangs while the link runs, as the user meets it: the simulated
// host loads the module from its library, the module launches the stand-in renderer as a
// process of its own, and the test kills (SIGKILL) or stops (SIGSTOP) that process in
// the middle of the initial sync or before an edit. Each case checks the alert, what
// the mode bar shows, and what the next press of start does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ms/client.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "mu/text.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/vectorworks/scene_builder.h"
#include "tools/simulated_host/simulated_host.h"
#include "tools/standin_renderer/install.h"
#include "vectorworks/sync_tool.h"

namespace link_test {
namespace {

using namespace std::chrono_literals;
using namespace platform::host;
using QzPlugin::test::eventually;
using QzVantrelForVectorWorks::kToolInterfaceId;

// The state letter of a process in /proc ('T' stopped, 'Z' a zombie), '?' when gone.
char processState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// What the renderer holds after a whole sync of houseScene, with object 3/2 at x.
std::set<std::string> houseModel(int x2) {
    return {"mesh " + kTriangleMesh + " 1", "mesh " + kQuadMesh + " 2",
            "instance /3/1 of " + kTriangleMesh + " x=0",
            "instance /3/2 of " + kTriangleMesh + " x=" + std::to_string(x2),
            "instance /3/3 of " + kQuadMesh + " x=20"};
}

// Everything the module and the renderers it launches read from the environment, in
// folders of this suite: one install, registry, set of shared-memory names, and the
// module loaded once (it keeps the install folder it found for the process).
class RendererFaultTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite = new Suite;
        std::string error;
        standin::InstallOptions options;
        options.renderer_options = rendererOptions(false);
        ASSERT_TRUE(standin::installRenderer(STANDIN_RENDERER_PATH, suite->installFolder(),
                                             suite->registry(), options, error))
            << error;
        ASSERT_TRUE(suite->module.load(LINK_MODULE_PATH)) << suite->module.error();
    }
    static void TearDownTestSuite() {
        suite->module.unload();
        delete suite;
        suite = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(standin::writeRendererOptions(suite->installFolder(), rendererOptions(false)));
        host =
            std::make_unique<simulated_host::SimulatedHost>(simulated_host::SimulatedHost::Options{
                LINK_RESOURCES_DIR, mu::ConvertUtf8ToWide((suite->base / "user").string() + "/")});
        auto document = simulated_host::describeDocument(
            "file " + (suite->base / "House.vwx").string() + "\nlayer Design-1 design perspective");
        document.graphics = houseScene();
        host->setDocument(std::move(document));
        host->runOnMain([&] {
            void* io = nullptr;
            suite->module.main(kActionRegister, kToolInterfaceId, &io);
            io = nullptr;
            suite->module.main(kActionCreate, kToolInterfaceId, &io);
            tool = static_cast<ExtensionTool*>(io);
            if (tool)
                sink = tool->createEventSink(nullptr);
        });
        ASSERT_NE(sink, nullptr);
        ASSERT_TRUE(host->activateTool(*sink));
    }

    void TearDown() override {
        if (sink) {
            if (shownStarted())
                click();
            host->runPendingRequests();
            host->deactivateTool(*sink);
            host->runOnMain([&] {
                sink->release();
                void* io = tool;
                suite->module.main(kActionRelease, kToolInterfaceId, &io);
                suite->module.deinit();
            });
        }
        host.reset();
        endRenderers();
    }

    // The stand-in's options: its log, and a stop point at the first set message.
    static std::vector<std::string> rendererOptions(bool stopInTransfer) {
        std::vector<std::string> options = {"--log", suite->log()};
        if (stopInTransfer)
            options.insert(options.end(), {"--stop-at", "set"});
        return options;
    }

    // The start/stop button, on the host's main thread (whose limit ends a hung click).
    void click() {
        host->runOnMain([&] { sink->onModeBarButton(0); }, 3min);
    }
    // A running link shows live sync pressed and enabled; a stopped one releases every
    // button and disables all but start and settings.
    bool shownStarted() {
        const auto buttons = host->modeBarButtons();
        return buttons.size() == 5 && buttons[1].state == 1 && buttons[1].enabled;
    }
    bool shownStopped() {
        const auto buttons = host->modeBarButtons();
        return buttons.size() == 5 && buttons[0].state == 0 && buttons[1].state == 0 &&
               !buttons[1].enabled && !buttons[2].enabled && !buttons[3].enabled;
    }
    // Runs the module's request (the worker posts it after a failure) and returns the
    // alerts shown so far.
    std::vector<std::u16string> alertsAfterRequest() {
        EXPECT_TRUE(host->waitForRequest(60s));
        host->runPendingRequests();
        return host->alerts();
    }
    std::u16string text(const std::string& key) {
        std::u16string value;
        EXPECT_TRUE(host->string(u"QzVantrelForVectorWorks", u"QzSyncTool",
                                 mu::ConvertUtf8ToWide(key), value));
        return value;
    }

    // The renderer log's lines of one event.
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> found;
        std::ifstream in(suite->log());
        for (std::string line; std::getline(in, line);) {
            auto json = nlohmann::json::parse(line, nullptr, false);
            if (json.is_object() && json.value("event", "") == name)
                found.push_back(json);
        }
        return found;
    }
    // The renderer launched last: its process id and scene port.
    int rendererPid() {
        const auto started = events("started");
        return started.empty() ? 0 : started.back()["pid"].get<int>();
    }
    // What the renderer launched last holds, asked on its scene port: each mesh with its
    // triangle count, each instance with its source and x position; material carriers
    // left out.
    std::set<std::string> rendererModel() {
        const auto started = events("started");
        if (started.empty())
            return {"no renderer"};
        ms::ClientSettings settings;
        settings.port = started.back()["second_port"].get<uint16_t>();
        ms::Client client(settings);
        const auto scene = client.sendGet(ms::GetMessage());
        if (!scene)
            return {"no scene"};
        std::set<std::string> lines = modelLines(*scene);
        std::erase_if(lines, [](const std::string& line) {
            return line.find("_mtlCache") != std::string::npos;
        });
        return lines;
    }

    // Starts with the renderer stopping itself at the initial transfer's first set
    // message; `fault` runs once it has stopped there, while the start still waits.
    void startFaultingInTransfer(const std::function<void(int pid)>& fault) {
        ASSERT_TRUE(standin::writeRendererOptions(suite->installFolder(), rendererOptions(true)));
        auto clicking = std::async(std::launch::async, [&] { click(); });
        const bool stopped = eventually(
            [&] { return !events("stopping").empty() && processState(rendererPid()) == 'T'; });
        if (stopped)
            fault(rendererPid());
        EXPECT_EQ(clicking.wait_for(3min), std::future_status::ready);
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(standin::writeRendererOptions(suite->installFolder(), rendererOptions(false)));
    }
    // Starts and checks that the whole document arrived.
    void startAndExpectSynced(int x2) {
        click();
        EXPECT_TRUE(shownStarted());
        EXPECT_EQ(rendererModel(), houseModel(x2));
    }
    // With the renderer stopped, a start fails with the second alert of the test, and
    // launches nothing (the renderer still runs).
    void startFailsWhileStopped() {
        const size_t launched = events("launched").size();
        click();
        EXPECT_TRUE(shownStopped());
        EXPECT_EQ(alertsAfterRequest(),
                  (std::vector<std::u16string>{text("qz_network_err"), text("qz_network_err")}));
        EXPECT_EQ(events("launched").size(), launched);
    }
    bool moveSecondObject() {
        return host->moveObject({3, 2}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {15, 0, 0, 1}}},
                                2min);
    }
    // Continues a stopped renderer and waits until it serves again.
    void continueRenderer(int pid) {
        const size_t continued = events("continued").size();
        ::kill(pid, SIGCONT);
        if (!events("stopping").empty()) {
            ASSERT_TRUE(eventually([&] { return events("continued").size() > continued; }));
        }
        ASSERT_TRUE(eventually([&] { return processState(pid) != 'T'; }));
    }

    // Ends every renderer launched in the test and collects it (the module may have
    // collected it first); blocks left by a killed one are removed.
    void endRenderers() {
        for (const auto& line : events("started")) {
            const int pid = line["pid"].get<int>();
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
            const bool ended = eventually([&] {
                int status = 0;
                const pid_t r = waitpid(pid, &status, WNOHANG);
                return r == pid || (r < 0 && errno == ECHILD);
            });
            if (!ended)
                ::kill(pid, SIGKILL);
            EXPECT_TRUE(ended) << pid;
        }
        for (const char* name :
             {"E35404FC215ED0F65A4EC1CCBB898CC8", "BD7A725E37C60EEFD473703CF7EC26DD",
              "DE872154FFBF91A5DCC0E539DD2D5106"})
            platform::SharedMemory::remove(name);
        std::remove(suite->log().c_str());
    }

    struct Suite {
        TempFolder base;
        ScopedEnvironment prefix{platform::kSharedMemoryPrefixVariable,
                                 ("fault" + std::to_string(getpid()) + "_").c_str()};
        ScopedEnvironment registryRoot{platform::registryRootVariable, (base / "registry").c_str()};
        ScopedEnvironment appData{platform::localAppDataVariable, (base / "appdata").c_str()};
        ScopedEnvironment cache{"XDG_CACHE_HOME", (base / "cache").c_str()};
        simulated_host::LoadedModule module;
        std::string installFolder() const { return (base / "Va Dirozo").string(); }
        std::string registry() const { return (base / "registry").string(); }
        std::string log() const { return (base / "renderer.log").string(); }
    };
    static inline Suite* suite = nullptr;

    // A test's shorter stall limit, kept until the test has ended the link.
    ScopedEnvironment stallLimit;
    std::unique_ptr<simulated_host::SimulatedHost> host;
    ExtensionTool* tool = nullptr;
    ToolEventSink* sink = nullptr;
};

// Killed while the initial transfer runs: the start ends with the link stopped and the
// alert; the next start launches a new renderer, which gets the whole document.
TEST_F(RendererFaultTest, KilledDuringTheInitialSync) {
    startFaultingInTransfer([](int pid) { ::kill(pid, SIGKILL); });
    EXPECT_TRUE(shownStopped());
    EXPECT_EQ(alertsAfterRequest(), std::vector<std::u16string>{text("qz_network_err")});
    EXPECT_TRUE(shownStopped());

    // The killed renderer's blocks still exist, but count as gone with it.
    startAndExpectSynced(10);
    EXPECT_EQ(events("launched").size(), 2u);
    EXPECT_EQ(host->alerts().size(), 1u);
}

// Stopped while the initial transfer runs: the stall limit ends the transfer, the start
// ends with the link stopped and the alert. While the renderer stays stopped the next
// start fails with the same alert (it still runs, so none is launched); once it goes on,
// a start sends it the whole document.
TEST_F(RendererFaultTest, StoppedDuringTheInitialSync) {
    stallLimit.set("LINK_STALL_LIMIT_MS", "500");
    startFaultingInTransfer([](int) {});
    EXPECT_TRUE(shownStopped());
    EXPECT_EQ(alertsAfterRequest(), std::vector<std::u16string>{text("qz_network_err")});

    startFailsWhileStopped();
    continueRenderer(rendererPid());
    startAndExpectSynced(10);
    EXPECT_EQ(events("launched").size(), 1u);
}

// Killed, then an edit: the edit's block finds the renderer gone; the worker's request
// shows the alert and stops the link; the next start launches a renderer and sends the
// whole document, the edit included.
TEST_F(RendererFaultTest, KilledThenAnEdit) {
    startAndExpectSynced(10);
    const int pid = rendererPid();
    ASSERT_GT(pid, 0);  // kill(0, ...) would signal this program's whole process group
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] {
        const char state = processState(pid);
        return state == 'Z' || state == '?';
    }));
    ASSERT_TRUE(moveSecondObject());
    EXPECT_EQ(alertsAfterRequest(), std::vector<std::u16string>{text("qz_network_err")});
    EXPECT_TRUE(shownStopped());

    startAndExpectSynced(15);
    EXPECT_EQ(events("launched").size(), 2u);
}

// Stopped, then an edit: the edit's connection check gives up within its probe's limit;
// the request shows the alert and stops the link. The next start fails the same way
// while the renderer stays stopped; once it goes on, a start sends the whole document.
TEST_F(RendererFaultTest, StoppedThenAnEdit) {
    stallLimit.set("LINK_STALL_LIMIT_MS", "500");
    startAndExpectSynced(10);
    const int pid = rendererPid();
    ASSERT_GT(pid, 0);  // kill(0, ...) would signal this program's whole process group
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
    ASSERT_TRUE(moveSecondObject());
    EXPECT_EQ(alertsAfterRequest(), std::vector<std::u16string>{text("qz_network_err")});
    EXPECT_TRUE(shownStopped());

    startFailsWhileStopped();
    continueRenderer(pid);
    startAndExpectSynced(15);
    EXPECT_EQ(events("launched").size(), 1u);
}

}  // namespace
}  // namespace link_test
