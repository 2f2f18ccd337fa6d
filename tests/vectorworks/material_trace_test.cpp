#include "vectorworks/material_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QzPlugin/text_conversion.h"
#include "mu/debug.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/support/temp_folder.h"

namespace vectorworks {
namespace {

namespace fs = std::filesystem;

TEST(MaterialTraceFormat, LineHasPaddedTimeFieldsAndOptionalText) {
    const TraceTime time{2026, 3, 7, 9, 5, 1, 42};
    struct Case {
        std::u16string text;
        std::string expected;
    };
    const Case cases[] = {
        {u"object=1/2",
         "[2026-03-07 09:05:01.042] seq=17 session=2 pid=1234 tid=5678 event=OBJECT_ADD "
         "object=1/2\r\n"},
        // No trailing blank when the text is empty.
        {u"", "[2026-03-07 09:05:01.042] seq=17 session=2 pid=1234 tid=5678 event=OBJECT_ADD\r\n"},
        // A line break inside the text cannot start a forged line.
        {u"name=a\r\n[2026-01-01 00:00:00.000] seq=1",
         "[2026-03-07 09:05:01.042] seq=17 session=2 pid=1234 tid=5678 event=OBJECT_ADD "
         "name=a\\r\\n[2026-01-01 00:00:00.000] seq=1\r\n"},
        // UTF-8 of U+00E9 and U+1F600 (a surrogate pair).
        {u"\u00e9\U0001F600",
         "[2026-03-07 09:05:01.042] seq=17 session=2 pid=1234 tid=5678 event=OBJECT_ADD "
         "\xC3\xA9\xF0\x9F\x98\x80\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTraceLine(time, 17, 2, 1234, 5678, "OBJECT_ADD", c.text), c.expected);
    EXPECT_EQ(formatTraceLine({12345, 12, 31, 23, 59, 59, 999}, 1, 0, 1, 2, "E", u""),
              "[12345-12-31 23:59:59.999] seq=1 session=0 pid=1 tid=2 event=E\r\n");
}

TEST(MaterialTraceFormat, Formatters) {
    EXPECT_EQ(formatIdPair(12, 18446744073709551615ULL), u"12/18446744073709551615");
    EXPECT_EQ(formatColor({0.5, 1, 1.0 / 3, 0}), u"{r=0.5,g=1,b=0.333333,a=0}");
    EXPECT_EQ(formatSlots({}), u"slots=[]");
    EXPECT_EQ(formatSlots({{{12, 7}, {12, 9}}, {}}), u"slots=[0:12/7+12/9,1:none]");
    EXPECT_EQ(formatSlots({{}, {{3, 4}}}), u"slots=[0:none,1:3/4]");
}

TEST(MaterialTraceFormat, TextBuiltInUtf8MatchesTheWideFormatters) {
    TraceText text;
    EXPECT_EQ(text.idPair(12, 18446744073709551615ULL).add(" n=").number(0).view(),
              "12/18446744073709551615 n=0");
    const std::u16string quoted[] = {u"", u"Brick", u"a\"b\\c\r\nd\te\x01\x7f",
                                     u"Kiefer, gl\u00e4nzend \U0001F600"};
    for (const std::u16string& value : quoted)
        EXPECT_EQ(text.clear().quoted(value).view(), traceTextToUtf8(formatQuoted(value)));
}

TEST(MaterialTraceFormat, QuotedValuesCannotEndTheFieldOrLine) {
    EXPECT_EQ(formatQuoted(u""), u"\"\"");
    EXPECT_EQ(formatQuoted(u"Brick \u00e9"), u"\"Brick \u00e9\"");
    EXPECT_EQ(formatQuoted(u"a\"b\\c\r\nd\te\x01\x7f"), u"\"a\\\"b\\\\c\\r\\nd\\te\\x01\\x7F\"");
}

TEST(MaterialTraceFormat, TextureCountsBytesAndHashesThem) {
    const char pixels[] = "abcd";
    const void* fake = reinterpret_cast<const void*>(uintptr_t{0xABCDEF12});
    const std::u16string basis = u"14695981039346656037";
    struct Case {
        TraceImage image;
        std::u16string expected;
    };
    // Images that hash nothing: bytes=0 and the offset basis.
    const Case cases[] = {
        {{0, 4, 4, 0, fake},
         u"d={w=0,h=4,c=4,type=0,ptr=00000000ABCDEF12,bytes=0,hash=" + basis + u"}"},
        {{4, -1, 4, 0, fake},
         u"d={w=4,h=-1,c=4,type=0,ptr=00000000ABCDEF12,bytes=0,hash=" + basis + u"}"},
        {{4, 4, 0, 1, fake},
         u"d={w=4,h=4,c=0,type=1,ptr=00000000ABCDEF12,bytes=0,hash=" + basis + u"}"},
        {{4, 4, 4, 0, nullptr},
         u"d={w=4,h=4,c=4,type=0,ptr=0000000000000000,bytes=0,hash=" + basis + u"}"},
        // (2^31 - 1)^3 * 4 overflows 64 bits: nothing is counted or read.
        {{INT32_MAX, INT32_MAX, INT32_MAX, 1, fake},
         u"d={w=2147483647,h=2147483647,c=2147483647,type=1,ptr=00000000ABCDEF12,bytes=0,hash=" +
             basis + u"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatTexture(u"d", c.image), c.expected);

    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%016lX", reinterpret_cast<unsigned long>(pixels));
    const std::u16string ptr(pointer, pointer + 16);
    // Hashes: 64-bit FNV-1a of "abc" and "abcd", worked out with a short python3 script.
    EXPECT_EQ(formatTexture(u"diffuse", {1, 1, 3, 0, pixels}),
              u"diffuse={w=1,h=1,c=3,type=0,ptr=" + ptr + u",bytes=3,hash=16654208175385433931}");
    // Pixel type 1 counts four bytes per value.
    EXPECT_EQ(formatTexture(u"mask", {1, 1, 1, 1, pixels}),
              u"mask={w=1,h=1,c=1,type=1,ptr=" + ptr + u",bytes=4,hash=18165163011005162717}");
}

// The trace file in a test's own temporary folder, with the debug output captured.
class MaterialTraceFile : public ::testing::Test {
protected:
    MaterialTraceFile() {
        folders_.temporaryFolder = temp_.path().string();
        previous_ = mu::SetDebugOutput([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            debug_ += text;
        });
    }
    ~MaterialTraceFile() override { mu::SetDebugOutput(previous_); }

    fs::path userFolder() const {
        return temp_.path() / ("qzvantrel-" + std::to_string(geteuid()));
    }
    fs::path traceFile() const { return userFolder() / "QzVantrelMaterialTrace.log"; }
    std::string debug() {
        std::lock_guard lock(mutex_);
        return debug_;
    }
    static unsigned modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    link_test::TempFolder temp_;
    platform::fakes::FakeKnownFolders folders_;
    platform::ScopedOverride<platform::KnownFolders> override_{folders_};
    mu::DebugOutput previous_;
    std::mutex mutex_;
    std::string debug_;
};

TEST_F(MaterialTraceFile, AppendsPrivateLinesWithConsecutiveSequenceNumbers) {
    EXPECT_EQ(traceLogPath(), QzPlugin::fromUtf8(traceFile().string()));
    writeTraceEvent(3, "OBSERVER_START", u"log=\"x\"");
    writeTraceEvent(3, "OBSERVER_STOP", u"");
    ASSERT_TRUE(flushTraceLog());
    const std::string content = link_test::readText(traceFile());
    EXPECT_EQ(content, debug());
    const size_t firstEnd = content.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    const std::string first = content.substr(0, firstEnd);
    const std::string second = content.substr(firstEnd + 2);
    const std::string ids = " pid=" + std::to_string(getpid()) + " tid=" + std::to_string(gettid());
    const auto sequenceOf = [](const std::string& line) {
        return std::stoull(line.substr(line.find(" seq=") + 5));
    };
    EXPECT_NE(first.find(" session=3" + ids + " event=OBSERVER_START log=\"x\""), std::string::npos)
        << first;
    EXPECT_EQ(second.substr(second.find(" session=")),
              " session=3" + ids + " event=OBSERVER_STOP\r\n");
    EXPECT_EQ(sequenceOf(second), sequenceOf(first) + 1);
    EXPECT_EQ(modeOf(userFolder()), 0700u);
    EXPECT_EQ(modeOf(traceFile()), 0600u);
}

TEST_F(MaterialTraceFile, LongLineReachesTheDebugOutputWhole) {
    // 1500 two-byte UTF-8 characters: more than one debug text, split between characters.
    writeTraceEvent(4, "MATERIAL_ADD", std::u16string(1500, u'\u00e9'));
    ASSERT_TRUE(flushTraceLog());
    const std::string content = link_test::readText(traceFile());
    EXPECT_GT(content.size(), 3000u);
    EXPECT_EQ(content, debug());
}

TEST_F(MaterialTraceFile, UnsafeOrMissingPlacesStoreNothingButDebugStillGetsTheLine) {
    const fs::path victim = temp_ / "victim";
    link_test::writeText(victim, "keep");
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"file is a link",
         [&] {
             fs::create_directory(userFolder());
             fs::permissions(userFolder(), fs::perms::owner_all, fs::perm_options::replace);
             fs::create_symlink(victim, traceFile());
         }},
        {"folder is a link",
         [&] {
             fs::create_directory(temp_ / "elsewhere");
             fs::create_directory_symlink(temp_ / "elsewhere", userFolder());
         }},
        {"folder open to others",
         [&] {
             fs::create_directory(userFolder());
             fs::permissions(userFolder(), fs::perms::all, fs::perm_options::replace);
         }},
        {"temporary folder missing",
         [&] { folders_.temporaryFolder = (temp_ / "missing").string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(userFolder(), ec);
        fs::remove(userFolder(), ec);
        folders_.temporaryFolder = temp_.path().string();
        c.prepare();
        const size_t before = debug().size();
        writeTraceEvent(1, "OBJECT_ADD", u"x=1");
        ASSERT_TRUE(flushTraceLog());
        EXPECT_NE(debug().find(" event=OBJECT_ADD x=1\r\n", before), std::string::npos);
        EXPECT_EQ(link_test::readText(victim), "keep");
        EXPECT_FALSE(fs::exists(temp_ / "elsewhere" / "QzVantrelMaterialTrace.log"));
        if (!fs::is_symlink(traceFile())) {
            EXPECT_EQ(link_test::readText(traceFile()), "");
        }
    }
}

TEST_F(MaterialTraceFile, LinesOfSeveralThreadsReachTheFileWholeInTheDebugOrder) {
    constexpr int kThreads = 4, kLines = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                writeTraceEvent(7, "NODE_BIND",
                                "writer=" + std::to_string(t) + " line=" + std::to_string(i) + " " +
                                    std::string(40, 'x'));
        });
    for (std::thread& writer : writers) writer.join();
    ASSERT_TRUE(flushTraceLog());
    const std::string content = link_test::readText(traceFile());
    EXPECT_EQ(content, debug());
    // Every line once, each writer's lines in its order.
    std::vector<int> next(kThreads, 0);
    size_t lines = 0;
    for (size_t at = 0; at < content.size(); ++lines) {
        const size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(at, end - at);
        int writer = -1, index = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find(" writer="), " writer=%d line=%d", &writer,
                              &index),
                  2)
            << line;
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, kThreads);
        EXPECT_EQ(index, next[size_t(writer)]++) << line;
        at = end + 2;
    }
    EXPECT_EQ(lines, size_t(kThreads * kLines));
}

TEST_F(MaterialTraceFile, AFolderRemovedBetweenLinesIsMadeAgain) {
    writeTraceEvent(5, "OBJECT_ADD", "first");
    ASSERT_TRUE(flushTraceLog());
    fs::remove_all(userFolder());
    writeTraceEvent(5, "OBJECT_ADD", "second");
    ASSERT_TRUE(flushTraceLog());
    const std::string content = link_test::readText(traceFile());
    EXPECT_EQ(content.find("first"), std::string::npos);
    EXPECT_NE(content.find(" event=OBJECT_ADD second\r\n"), std::string::npos) << content;
    EXPECT_EQ(modeOf(userFolder()), 0700u);
}

TEST_F(MaterialTraceFile, WithoutAListenerTheLineGoesToTheFileOnly) {
    mu::SetDebugOutput({});
    if (mu::DebugOutputListening())
        GTEST_SKIP() << "a debugger listens";
    // Standard error, the debug output's default, into a file for the call.
    const fs::path captured = temp_ / "stderr";
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    writeTraceEvent(6, "OBJECT_ADD", "quiet=1");
    const bool flushed = flushTraceLog();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    ASSERT_TRUE(flushed);
    EXPECT_NE(link_test::readText(traceFile()).find(" event=OBJECT_ADD quiet=1\r\n"),
              std::string::npos);
    EXPECT_EQ(link_test::readText(captured), "");
}

TEST_F(MaterialTraceFile, AForkedChildWritesItsLinesWithItsOwnIds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a thread started after a fork";
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this thread lives on in the child: the trail starts a writer of its own.
        writeTraceEvent(8, "OBJECT_ADD", "child=1");
        _exit(flushTraceLog() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string id = std::to_string(child);
    EXPECT_NE(link_test::readText(traceFile())
                  .find(" pid=" + id + " tid=" + id + " event=OBJECT_ADD child=1\r\n"),
              std::string::npos);
}

TEST(MaterialTraceExitDeathTest, LinesStillWaitingAreWrittenBeforeTheProcessEnds) {
    // The child is this program started again for this test alone, so that it ends as a
    // process does, with nothing else of the suite running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    link_test::TempFolder temp;
    const char* given = std::getenv("MATERIAL_TRACE_EXIT_FOLDER");
    const std::string folder = given ? given : temp.str();
    link_test::ScopedEnvironment shared("MATERIAL_TRACE_EXIT_FOLDER", folder.c_str());
    platform::fakes::FakeKnownFolders folders;
    folders.temporaryFolder = folder;
    platform::ScopedOverride<platform::KnownFolders> override(folders);
    constexpr int kLines = 300;
    EXPECT_EXIT(
        {
            // Registered before the trail's writer exists, so run after it ended.
            std::atexit([] { writeTraceEvent(9, "OBJECT_REMOVE", "late=1"); });
            for (int i = 0; i < kLines; ++i) writeTraceEvent(9, "OBJECT_ADD", "exit=1");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string content =
        link_test::readText(fs::path(folder) / ("qzvantrel-" + std::to_string(geteuid())) /
                            "QzVantrelMaterialTrace.log");
    size_t found = 0;
    for (size_t at = content.find(" event=OBJECT_ADD exit=1\r\n"); at != std::string::npos;
         at = content.find(" event=OBJECT_ADD exit=1\r\n", at + 1))
        ++found;
    EXPECT_EQ(found, size_t(kLines));
    EXPECT_NE(content.find(" event=OBJECT_REMOVE late=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vectorworks
