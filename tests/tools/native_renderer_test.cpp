#include "tools/standin_renderer/native_renderer.h"

#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ms/client.h"
#include "ms/message.h"
#include "platform/shared_memory.h"
#include "platform/socket.h"
#include "tests/support/scoped_environment.h"
#include "tools/standin_renderer/native_commands.h"
#include "tools/standin_renderer/renderer_program.h"

namespace {

using namespace std::chrono_literals;
using standin::NativeExchange;
using standin::Scenario;

// Reads two hex digits per byte, so "0a41" gives the bytes 10 and 65; a trailing odd digit is
// dropped by the i + 1 bound.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A byte source over a buffer.
standin::ByteSource sourceOf(const std::string& bytes, size_t& at) {
    return [&bytes, &at](void* out, size_t count) {
        // Written as a subtraction so that a huge count cannot overflow at + count; at never
        // passes the buffer's size, because it only moves after this check passes. A short read
        // copies nothing and leaves at where it was.
        if (count > bytes.size() - at)
            return false;
        std::memcpy(out, bytes.data() + at, count);
        at += count;
        return true;
    };
}

// The exchange is returned even when whole is false, since the reader leaves its reason in
// exchange.error for the refusal cases.
NativeExchange decode(const std::string& bytes, bool& whole) {
    size_t at = 0;
    NativeExchange exchange;
    whole = standin::readNativeExchange(sourceOf(bytes, at), exchange);
    return exchange;
}

// The expected lines list their keys alphabetically, so each comparison also pins the formatter's
// key order.
TEST(NativeCommands, DecodesEachPayloadShape) {
    // Payload bytes worked out with python3 struct.pack('<i', ...) and UTF-16LE encoding.
    struct Case {
        const char* hex;
        const char* line;
    };
    const Case cases[] = {
        {"030000000200000041006200", R"({"command":3,"strings":["Ab"]})"},
        {"05000000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223"
         "00003442010000006d00",
         R"({"blocks":["000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223"],)"
         R"("command":5,"floats":[45.0],"strings":["m"]})"},
        {"040000000100000064000100000002000000760031000100000"
         "06e00000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122230000803f",
         R"({"blocks":["000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223"],)"
         R"("command":4,"floats":[1.0],"ints":[1],"strings":["d","v1","n"]})"},
        // A character outside the basic plane as its surrogate pair.
        {"11000000010000006100020000003dd800de", R"({"command":17,"strings":["a","😀"]})"},
        {"0e00000000000000", R"({"command":14,"strings":[""]})"},
    };
    for (const Case& c : cases) {
        bool whole = false;
        const NativeExchange exchange = decode(fromHex(c.hex), whole);
        EXPECT_TRUE(whole) << c.hex << ": " << exchange.error;
        EXPECT_EQ(standin::formatNativeExchange(exchange), c.line);
    }
}

TEST(NativeCommands, RefusesCutOffUnknownAndOversizedPayloads) {
    struct Case {
        const char* hex;
        const char* error;
    };
    const Case cases[] = {
        {"", "command code cut off"},
        {"0300", "command code cut off"},
        {"15000000", "unknown command 21"},
        {"03000000", "string count cut off"},
        {"03000000ffffffff", "string count -1 out of range"},
        {"0300000001000001", "string count 16777217 out of range"},
        // 16 Mi code units promised, two bytes sent: refused once the bytes run out.
        {"03000000000000014100", "string cut off"},
        {"0500000000", "camera block cut off"},
        {"040000000000000000000080", "view count -2147483648 out of range"},
    };
    for (const Case& c : cases) {
        // Starts true so that a reader which never writes the flag fails the test instead of
        // passing it.
        bool whole = true;
        const NativeExchange exchange = decode(fromHex(c.hex), whole);
        EXPECT_FALSE(whole) << c.hex;
        EXPECT_EQ(exchange.error, c.error) << c.hex;
    }
}

// Gives each test its own shared-memory names.
class NativeRendererTest : public ::testing::Test {
protected:
    link_test::ScopedEnvironment prefix_{
        platform::kSharedMemoryPrefixVariable,
        "nrtest" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_"};

    // The int16 at `offset` of a block; nothing when it is absent.
    static std::optional<int> readWord(const char* name, size_t offset) {
        // An absent block and a read that falls short both give nothing, which is how the tests
        // tell that a block is gone.
        auto block = platform::SharedMemory::open(name, platform::SharedMemory::Access::ReadOnly);
        uint8_t bytes[2];
        if (!block || !block->read(offset, bytes, 2))
            return std::nullopt;
        // Low byte first and not sign-extended: bytes 0x39 0x30 give 12345, and 0xff 0xff give
        // 65535 rather than -1.
        return bytes[0] | bytes[1] << 8;
    }
    static std::optional<int> status() { return readWord(standin::kStatusBlockName, 0); }

    // Polls until `done` holds, for at most 20 s.
    template <class Predicate>
    static bool eventually(Predicate done) {
        // Checks every 5 ms; the last check after the deadline counts a condition that became true
        // during the final sleep.
        for (auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(5ms))
            if (done())
                return true;
        return done();
    }

    static void sendHandshake(uint16_t port) {
        platform::TcpSocket socket;
        ASSERT_EQ(socket.connect("127.0.0.1", port, 5s),
                  platform::TcpSocket::ConnectResult::Connected);
        const std::string bytes = fromHex("030000000100000078000000");  // command 3, name "x"
        // Only the first 10 bytes go out, ending after the name's single code unit, so the payload
        // arrives without the two trailing zero bytes.
        ASSERT_TRUE(socket.sendAll(bytes.data(), 10));
    }
};

TEST_F(NativeRendererTest, ScenariosPublishAndAnswerTheHandshake) {
    struct Case {
        Scenario scenario;
        int status_before;
        bool port_published;
        std::optional<int> status_after;  // nothing: the block is gone
        int refusal_after;
    };
    const Case cases[] = {
        {Scenario::Ready, 1, true, 4, 0},
        {Scenario::Busy, 2, true, 2, 0},
        {Scenario::Refuse, 1, true, 1, 1},
        {Scenario::AcceptAfterDelay, 1, true, 4, 0},
        {Scenario::Disappear, 1, true, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // The scenario is traced as its integer value, so a failure names the case that produced
        // it.
        SCOPED_TRACE(static_cast<int>(c.scenario));
        standin::RendererOptions options;
        options.scenario = c.scenario;
        // Kept short so that the AcceptAfterDelay case changes its status within the polling
        // window.
        options.accept_delay = 50ms;
        standin::NativeRenderer renderer(options);
        ASSERT_TRUE(renderer.start()) << renderer.error();
        // A block appears zero-filled before its value is written: wait for the value. The
        // second port is written last.
        ASSERT_TRUE(eventually(
            [&] { return readWord(standin::kSecondPortBlockName, 0) == renderer.scenePort(); }));
        // The status is read only once the second port is present, since that port is written last
        // and the status must already hold its value by then.
        EXPECT_EQ(status(), c.status_before);
        EXPECT_EQ(readWord(standin::kPortBlockName, 0), renderer.nativePort());

        sendHandshake(renderer.nativePort());
        ASSERT_TRUE(eventually([&] { return renderer.exchanges().size() == 1; }));
        EXPECT_EQ(standin::formatNativeExchange(renderer.exchanges()[0]),
                  R"({"command":3,"strings":["x"]})");
        // For Disappear both sides are empty optionals, so this waits until the status block has
        // been removed.
        EXPECT_TRUE(eventually([&] { return status() == c.status_after; }));
        if (c.status_after) {
            EXPECT_EQ(readWord(standin::kStatusBlockName, 2), c.refusal_after);
        }
        // Only the Disappear scenario ends the renderer by itself.
        EXPECT_EQ(renderer.finished(), c.scenario == Scenario::Disappear);
        renderer.stop();
        // After stop the status and port blocks no longer open, whatever the scenario left them
        // holding.
        EXPECT_FALSE(status());
        EXPECT_FALSE(readWord(standin::kPortBlockName, 0));
    }
}

TEST_F(NativeRendererTest, NoPortAndUpdaterNeverPublishThePort) {
    for (const Scenario scenario : {Scenario::NoPort, Scenario::Updater}) {
        standin::RendererOptions options;
        options.scenario = scenario;
        standin::NativeRenderer renderer(options);
        ASSERT_TRUE(renderer.start());
        // The block appears zero-filled before its status is written: wait for the value.
        const int expected = scenario == Scenario::NoPort ? 1 : 0;
        EXPECT_TRUE(eventually([&] { return status() == expected; })) << status().value_or(-1);
        // The pause and the second read show that the status stays put and that no port is
        // published later on.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(status(), expected);
        EXPECT_FALSE(readWord(standin::kPortBlockName, 0));
    }
}

TEST_F(NativeRendererTest, ReadyDelayAndRepliesToQuestions) {
    standin::RendererOptions options;
    options.ready_delay = 100ms;
    options.int_reply = -7;
    standin::NativeRenderer renderer(options);
    ASSERT_TRUE(renderer.start());
    // The block may appear before the ready delay has passed, so the wait for it to exist comes
    // first and the wait for status 1 after it.
    ASSERT_TRUE(eventually([] { return status().has_value(); }));
    EXPECT_TRUE(eventually([] { return status() == 1; }));

    platform::TcpSocket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", renderer.nativePort(), 5s),
              platform::TcpSocket::ConnectResult::Connected);
    const std::string request = fromHex("080000000100000070000000");  // command 8, path "p"
    ASSERT_TRUE(socket.sendAll(request.data(), 10));
    uint8_t reply[4];
    ASSERT_TRUE(socket.receiveAll(reply, 4));
    // The reply is the configured int_reply as a little-endian int32: -7 is 0xfffffff9, which is
    // sent low byte first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 4), fromHex("f9ffffff"));
}

TEST_F(NativeRendererTest, ProgramParsesItsOptions) {
    standin::RendererOptions options;
    std::string pluginFile, error;
    ASSERT_TRUE(standin::parseRendererOptions(
        {"-pluginFile=/a b/c.vwx[M_Realtime]", "--scenario", "accept-delay", "--accept-delay",
         "250", "--ready-delay", "-1", "--query-reply", "WAIT", "--query-empty", "--query-reply",
         "OK", "--log", "/tmp/x.log", "--stop-at", "set"},
        options, pluginFile, error))
        << error;
    EXPECT_EQ(options.stop_at, "set");
    EXPECT_EQ(pluginFile, "/a b/c.vwx[M_Realtime]");
    EXPECT_EQ(options.scenario, Scenario::AcceptAfterDelay);
    EXPECT_EQ(options.accept_delay, 250ms);
    EXPECT_EQ(options.ready_delay, -1ms);
    // Each --query-reply adds one entry and --query-empty adds an empty one, in the order they are
    // given on the command line.
    EXPECT_EQ(options.query_script, (std::vector<std::vector<std::string>>{{"WAIT"}, {}, {"OK"}}));
    EXPECT_EQ(options.log_path, "/tmp/x.log");

    // Values out of range (negative accept delay, port 65536), an option without its value, an
    // unknown option and an unknown scenario name must all be refused; a ready delay of -1 was
    // accepted above.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--scenario", "sleepy"},
                                               {"--accept-delay", "-5"},
                                               {"--port", "65536"},
                                               {"--native-port"},
                                               {"--colour", "red"}}) {
        // The same options object is reused across these cases, and only the parser's return value
        // is checked.
        EXPECT_FALSE(standin::parseRendererOptions(bad, options, pluginFile, error)) << bad[0];
    }
}

// The program removes its blocks when it is ended by SIGTERM or SIGINT; killed, it
// cannot, yet its blocks count as gone with it.
TEST_F(NativeRendererTest, ProgramRemovesItsBlocksWhenSignalled) {
    for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
        Poco::ProcessHandle process = Poco::Process::launch(STANDIN_RENDERER_PATH, {"--renderer"});
        // Waits for the status block so the signal reaches a program that has already created its
        // blocks.
        ASSERT_TRUE(eventually([] { return status().has_value(); }));
        ::kill(process.id(), signal);
        const int code = process.wait();
        // A process killed by SIGKILL cannot exit on its own, so only the other two signals must
        // end with code 0.
        if (signal != SIGKILL) {
            EXPECT_EQ(code, 0) << signal;
        }
        EXPECT_FALSE(status()) << signal;
        EXPECT_FALSE(readWord(standin::kPortBlockName, 0)) << signal;
        EXPECT_FALSE(readWord(standin::kSecondPortBlockName, 0)) << signal;
    }
    // Removes the names afterwards, so that nothing left behind by the killed run can reach later
    // tests.
    for (const char* name :
         {standin::kStatusBlockName, standin::kPortBlockName, standin::kSecondPortBlockName})
        platform::SharedMemory::remove(name);
}

// With a stop point the program holds the endpoint's first reply back and stops itself
// there, as a renderer that hangs in the middle of a transfer; continued, it serves on.
TEST_F(NativeRendererTest, ProgramStopsItselfAtItsStopPoint) {
    const std::string log =
        std::string(::testing::TempDir()) + "stop-at-" + std::to_string(getpid()) + ".log";
    // Removed first so that events left by an earlier process with the same id are not read as
    // this run's.
    std::remove(log.c_str());
    Poco::ProcessHandle process = Poco::Process::launch(
        STANDIN_RENDERER_PATH, {"--renderer", "--stop-at", "fence", "--log", log});
    auto lines = [&] {
        std::vector<nlohmann::json> found;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            found.push_back(nlohmann::json::parse(line, nullptr, false));
        return found;
    };
    // Returns the first event of that name, or a null value while it has not yet been logged.
    auto event = [&](const std::string& name) {
        for (const auto& line : lines())
            if (line.is_object() && line.value("event", "") == name)
                return line;
        return nlohmann::json();
    };
    ASSERT_TRUE(eventually([&] { return event("started").is_object(); }));
    ms::ClientSettings settings;
    settings.port = event("started")["second_port"].get<uint16_t>();
    settings.stall_ms = 500;
    EXPECT_TRUE(ms::Client(settings).isServerAvailable(5000));

    // The stop point holds back the reply to this first fence, so the client gets no answer and
    // the send reports failure.
    EXPECT_FALSE(ms::Client(settings).sendFence(ms::FenceMessage()));  // no answer
    ASSERT_TRUE(eventually([&] { return event("stopping").is_object(); }));
    EXPECT_EQ(event("stopping")["endpoint"], "fence");
    auto state = [&] {
        std::ifstream stat("/proc/" + std::to_string(process.id()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The state letter follows the last ')' of the command name, and rfind is used because the
        // name may itself contain ')'; 'T' means stopped, and '?' stands for a file that could not
        // be read.
        const size_t close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    };
    EXPECT_TRUE(eventually([&] { return state() == 'T'; }));
    // While the process is stopped nothing on its port answers, so the check fails within its 300
    // ms.
    EXPECT_FALSE(ms::Client(settings).isServerAvailable(300));

    ::kill(process.id(), SIGCONT);
    // After SIGCONT the program logs that it has continued and then answers a new fence.
    ASSERT_TRUE(eventually([&] { return event("continued").is_object(); }));
    settings.stall_ms = 20000;
    EXPECT_TRUE(ms::Client(settings).sendFence(ms::FenceMessage()));
    ::kill(process.id(), SIGTERM);
    // SIGTERM makes the program remove its blocks and exit with code 0.
    EXPECT_EQ(process.wait(), 0);
    std::remove(log.c_str());
}

}  // namespace
