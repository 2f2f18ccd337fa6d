/*
 * Tests the process-wide debug output. SetDebugOutput installs a callable and returns the one it
 * replaced. DebugPrint and DebugPrintWide format text, cut it to length and pass it to whatever
 * output is current, and DebugOutputListening tells whether anything receives it. DebugCapture
 * installs a collector in SetUp and puts the previous output back in TearDown, so each test leaves
 * the global state as found. The collector's lines sit behind a mutex because prints arrive from
 * several threads.
 */
#include "mu/debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mu {
namespace {

// Collects what the debug output receives while the test runs.
class DebugCapture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SetDebugOutput([this](std::string_view text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    void TearDown() override { SetDebugOutput(previous_); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    DebugOutput previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(DebugCapture, ARoutedOutputListensStandardErrorAloneOnlyUnderADebugger) {
    EXPECT_TRUE(DebugOutputListening());
    SetDebugOutput({});
    bool traced = false;
    // After clearing the output, listening must match whether TracerPid in /proc/self/status is
    // nonzero; substr(10) skips the 10-character "TracerPid:" prefix.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            traced = std::stol(line.substr(10)) != 0;
    EXPECT_EQ(DebugOutputListening(), traced);
}

TEST_F(DebugCapture, PrintFormatsAndCutsAt1023Characters) {
    DebugPrint("warning: %s has %d faces\n", "mesh", 12);
    const std::string long_text(2000, 'y');
    DebugPrint("%s\n", long_text.c_str());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "warning: mesh has 12 faces\n");
    // The 2000 y's and the newline are cut to 1023 characters, so the newline is lost.
    EXPECT_EQ(lines[1], std::string(1023, 'y'));
}

TEST_F(DebugCapture, WidePrintCutsAt1023Utf16Units) {
    struct Case {
        std::string piece;  // UTF-8, repeated 1500 times
        size_t kept;        // pieces within 1023 UTF-16 units
    };
    const Case cases[] = {
        {"a", 1023},
        {"\xE2\x82\xAC", 1023},     // U+20AC: three bytes, one unit
        {"\xF0\x9F\x98\x80", 511},  // U+1F600: two units; the pair is not split
    };
    // Each case builds 1500 pieces, well past the limit, and expects the UTF-8 result to hold just
    // the pieces that fit, e.g. 1023 / 2 = 511 surrogate pairs.
    for (const Case& c : cases) {
        std::string text;
        for (int i = 0; i < 1500; ++i) text += c.piece;
        DebugPrintWide(u"%s", text.c_str());
        std::string expected;
        for (size_t i = 0; i < c.kept; ++i) expected += c.piece;
        EXPECT_EQ(Lines().back(), expected) << c.piece;
    }
    // A UTF-16 format with UTF-8 %s arguments still yields UTF-8 output.
    DebugPrintWide(u"\u00E9%d %s\n", 7, "\xC3\xA9");
    EXPECT_EQ(Lines().back(),
              "\xC3\xA9"
              "7 \xC3\xA9\n");
}

TEST_F(DebugCapture, ConcurrentPrintsAndOutputChangesLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::atomic<int> elsewhere{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) DebugPrint("%d:%d\n", t, i);
        });
    // Swap the output back and forth meanwhile; every line reaches one of the two.
    for (int i = 0; i < 50; ++i) {
        DebugOutput mine = SetDebugOutput([&elsewhere](std::string_view) { ++elsewhere; });
        // Moving the returned collector back reinstalls it, so lines printed between the two calls
        // go to the counter instead.
        SetDebugOutput(std::move(mine));
    }
    for (std::thread& thread : threads) thread.join();
    // 8 threads times 200 lines is 1600, split between the collector and the counter.
    EXPECT_EQ(static_cast<int>(Lines().size()) + elsewhere.load(), kThreads * kLines);
}

// A plain TEST has no fixture, so the default output is in place and gtest's stderr capture sees
// the text.
TEST(DebugOutput, DefaultsToStandardError) {
    ::testing::internal::CaptureStderr();
    DebugPrint("to stderr %d\n", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr 1\n");
}

}  // namespace
}  // namespace mu
