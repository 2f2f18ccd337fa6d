#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "ms/client.h"

namespace {

// The standin-renderer program runs as its own process, prints its port and
// ends cleanly on SIGTERM and SIGINT.
TEST(StandinProcess, ServesOnThePrintedPortUntilSignalled) {
    for (int signal : {SIGTERM, SIGINT}) {
        Poco::Pipe out;
        Poco::ProcessHandle process =
            Poco::Process::launch(STANDIN_RENDERER_PATH, {"--port", "0"}, nullptr, &out, nullptr);
        Poco::PipeInputStream lines(out);
        std::string line;
        // Blocks until the program prints. With --port 0 the port is not known beforehand and
        // comes only from this line.
        ASSERT_TRUE(std::getline(lines, line));
        const int port = std::stoi(line);
        ASSERT_GT(port, 0);

        ms::ClientSettings settings;
        settings.port = static_cast<uint16_t>(port);
        ms::Client client(settings);
        EXPECT_TRUE(client.isServerAvailable(1000)) << client.getErrorMessage();

        ::kill(process.id(), signal);
        EXPECT_EQ(process.wait(), 0) << signal;
    }
}

// SIGUSR1 prints the summary of the scene received so far and keeps serving;
// the summary is printed again on exit.
TEST(StandinProcess, PrintsTheSceneSummaryOnRequestAndOnExit) {
    Poco::Pipe out;
    Poco::ProcessHandle process =
        Poco::Process::launch(STANDIN_RENDERER_PATH, {}, nullptr, &out, nullptr);
    Poco::PipeInputStream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    ms::ClientSettings settings;
    settings.port = static_cast<uint16_t>(std::stoi(line));
    ms::Client client(settings);
    // One fence is sent before any signal, so both summaries count exactly this message.
    ASSERT_TRUE(client.sendFence(ms::FenceMessage()));

    for (int signal : {SIGUSR1, SIGTERM}) {
        ::kill(process.id(), signal);
        std::vector<std::string> summary(4);
        for (std::string& l : summary) ASSERT_TRUE(std::getline(lines, l)) << signal;
        EXPECT_EQ(summary[0], "entities: 0");
        EXPECT_EQ(summary[3], "bytes received: 36");
    }
    EXPECT_EQ(process.wait(), 0);
}

TEST(StandinProcess, RejectsAnUnknownFlag) {
    Poco::Pipe err;
    Poco::ProcessHandle process =
        Poco::Process::launch(STANDIN_RENDERER_PATH, {"--prot", "1"}, nullptr, nullptr, &err);
    EXPECT_EQ(process.wait(), 2);
}

}  // namespace
