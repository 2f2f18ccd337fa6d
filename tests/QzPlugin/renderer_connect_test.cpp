// The connect procedure end to end: the stand-in renderer as a real process,
// found through the registry store, launched through its launcher, speaking over
// real shared memory and a loopback socket. One test per result code.
#include <gtest/gtest.h>

#include "platform/fakes.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/support/scoped_environment.h"
#include "tools/standin_renderer/renderer_blocks.h"

namespace QzPlugin {
namespace {

using namespace std::chrono_literals;
using test::LocalLink;
using test::StandinInstall;

const std::u16string kDocument = u"/home/anna/Entwürfe/Haus \"Süd\" -x.vwx";
const std::string kClientName = "/home/anna/Entwürfe/Haus \"Süd\" -x.vwx[M_Realtime]";

// A link in sync mode 1 for the document, with quick waits.
void prepare(RendererLink& link, ConnectTimings timings = test::quickTimings()) {
    link.setSyncMode(1);
    link.setClientName(kDocument);
    link.setTimings(timings);
}

TEST(RendererConnect, NotInstalled) {
    test::ScopedShmPrefix prefix;
    link_test::TempFolder emptyStore;
    link_test::ScopedEnvironment registry(platform::registryRootVariable, emptyStore.str().c_str());
    LocalLink local;
    prepare(local.link);
    EXPECT_EQ(local.link.connect(), connectNotInstalled);
    EXPECT_TRUE(local.link.getInstallFolder().empty());
}

TEST(RendererConnect, TooOldToLaunch) {
    // Launching needs a version text that sorts after "1.7.1" as plain text.
    for (const char* version : {"1.7.1", "1.10.0", "1.7", ""}) {
        StandinInstall install(version);
        LocalLink local;
        prepare(local.link);
        EXPECT_EQ(local.link.connect(), connectTooOld) << version;
        EXPECT_EQ(install.count("started"), 0) << version;
    }
}

// A renderer that runs already is not launched: a busy one gives 4; while its
// updater runs without the launcher, 5 comes before any port is read.
TEST(RendererConnect, RunningRendererIsNotLaunched) {
    struct Case {
        const char* program;
        const char* scenario;
        int32_t expected;
        bool portRead;
    };
    const Case cases[] = {
        {"qz_halcyn.exe", "busy", connectBusy, true},
        {"ostrel.exe", "updater", connectUpdaterRunning, false},
    };
    for (const Case& c : cases) {
        StandinInstall install;
        install.run(c.program, {"--scenario", c.scenario});
        LocalLink local;
        prepare(local.link);
        EXPECT_EQ(local.link.connect(), c.expected) << c.program;
        EXPECT_EQ(local.link.getPort().has_value(), c.portRead) << c.program;
        EXPECT_TRUE(install.exchanges().empty()) << c.program;
        EXPECT_EQ(install.count("launched"), 0) << c.program;
        EXPECT_EQ(local.link.getInstallFolder(), fromUtf8(install.folder())) << c.program;
    }
}

// Launched through the launcher with the client name as its one argument; the
// handshake carries the client name; the port is above 32767 (Linux hands out
// ephemeral ports from 32768 up) and read whole. A second connect finds the
// renderer connected and sends nothing.
TEST(RendererConnect, LaunchedAndAccepted) {
    StandinInstall install;
    LocalLink local;
    prepare(local.link);
    ASSERT_EQ(local.link.connect(), connectOk);

    EXPECT_EQ(install.first("launched")["plugin_file"], kClientName);
    const std::vector<nlohmann::json> exchanges = install.exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0]["command"], 3);
    EXPECT_EQ(exchanges[0]["strings"][0], kClientName);
    const int port = install.first("started")["port"];
    EXPECT_GT(port, 32767);
    EXPECT_EQ(local.link.getPort(), port);
    EXPECT_EQ(local.link.getStatus(), 4);
    EXPECT_EQ(local.link.getInstallFolder(), fromUtf8(install.folder()));

    EXPECT_EQ(local.link.connect(), connectOk);
    EXPECT_EQ(install.exchanges().size(), 1u);
    EXPECT_EQ(install.count("launched"), 1);
}

// What the renderer does with the handshake decides the code.
TEST(RendererConnect, AnswersToTheHandshake) {
    struct Case {
        const char* scenario;
        int32_t expected;
    };
    const Case cases[] = {
        {"accept-delay", connectOk},
        {"refuse", connectRefused},
        {"disappear", connectStartFailed},  // the status block went away while waited on
    };
    for (const Case& c : cases) {
        StandinInstall install("2.11.0", true, {"--scenario", c.scenario, "--accept-delay", "300"});
        LocalLink local;
        prepare(local.link);
        EXPECT_EQ(local.link.connect(), c.expected) << c.scenario;
        EXPECT_EQ(install.exchanges().size(), 1u) << c.scenario;
        if (c.expected == connectRefused) {
            // The connector cleared the refusal word after reading it.
            auto block = platform::SharedMemory::open(statusMappingName,
                                                      platform::SharedMemory::Access::ReadOnly);
            uint8_t words[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            ASSERT_TRUE(block && block->read(0, words, 4));
            EXPECT_EQ(words[2] | words[3] << 8, 0);
        }
    }
}

// A renderer slower to publish its status block than the 16 looks for it: the
// procedure goes on to the readiness wait and connects all the same.
TEST(RendererConnect, StatusBlockAfterTheLastLook) {
    StandinInstall install("2.11.0", true, {"--publish-delay", "1500"});
    LocalLink local;
    prepare(local.link);  // 16 looks 20 ms apart
    EXPECT_EQ(local.link.connect(), connectOk);
    EXPECT_EQ(install.exchanges().size(), 1u);
}

TEST(RendererConnect, LauncherMissingRetriesOnceAfterThreeSeconds) {
    StandinInstall install("2.11.0", false);
    platform::fakes::FakeClock clock;
    platform::ScopedOverride<platform::Clock> clockOverride(clock);
    LocalLink local;
    prepare(local.link);
    EXPECT_EQ(local.link.connectWithRetry(), connectStartFailed);
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{3000ms});
}

// A port block that names a port nobody listens on: the socket cannot connect.
TEST(RendererConnect, SocketCannotConnect) {
    StandinInstall install;
    platform::TcpListener closed;
    ASSERT_TRUE(closed.listen());
    const uint16_t port = closed.port();
    closed.close();
    standin::RendererBlocks blocks;
    ASSERT_TRUE(blocks.setStatus(1));
    ASSERT_TRUE(blocks.publishPort(port));

    LocalLink local;
    prepare(local.link);
    testing::internal::CaptureStdout();
    EXPECT_EQ(local.link.connect(), connectNoPort);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Socket cannot connect!\n"),
              std::string::npos);
}

// A launched renderer that stops short of each step: the wait for that step ends
// at its limit with the step's code.
TEST(RendererConnect, EveryWaitEndsAtItsLimit) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::chrono::milliseconds ConnectTimings::*limit;
        int32_t expected;
        size_t exchanges;
    };
    const Case cases[] = {
        {"never ready",
         {"--ready-delay", "-1"},
         &ConnectTimings::readinessLimit,
         connectStartFailed,
         0},
        {"no port", {"--scenario", "no-port"}, &ConnectTimings::portLimit, connectNoPort, 0},
        {"no answer",
         {"--scenario", "accept-delay", "--accept-delay", "600000"},
         &ConnectTimings::answerLimit,
         connectStartFailed,
         1},
    };
    for (const Case& c : cases) {
        StandinInstall install("2.11.0", true, c.options);
        LocalLink local;
        ConnectTimings timings = test::quickTimings();
        timings.*c.limit = 300ms;
        prepare(local.link, timings);
        EXPECT_EQ(local.link.connect(), c.expected) << c.name;
        // The launched stand-in logs its start on its own time, which on a slow machine
        // can come after the connector has given up on it.
        EXPECT_TRUE(test::eventually([&] { return install.count("launched") == 1; })) << c.name;
        EXPECT_EQ(install.exchanges().size(), c.exchanges) << c.name;
    }
}

// The whole road: connect, then open the model on the renderer's second port.
TEST(RendererConnect, ConnectedRendererOpensTheModel) {
    StandinInstall install;
    LocalLink local;
    prepare(local.link);
    ASSERT_EQ(local.link.connect(), connectOk);
    ASSERT_TRUE(local.link.readPort(true));
    ASSERT_TRUE(local.link.getPort(true));
    EXPECT_EQ(local.link.getPort(true), install.first("started")["second_port"].get<int>());

    RenderSession session(&local.link);
    session.configure(*local.link.getPort(true), 300000, "VectorWorks");
    EXPECT_EQ(session.openModel(), openModelOk);
}

}  // namespace
}  // namespace QzPlugin
