#include "vectorworks/material_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QzPlugin/renderer_link.h"
#include "QzPlugin/text_conversion.h"
#include "mu/debug.h"
#include "platform/fakes.h"
#include "platform/host.h"
#include "platform/known_folders.h"
#include "platform/override.h"
#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/vectorworks/scene_builder.h"
#include "tools/simulated_host/loaded_module.h"
#include "tools/simulated_host/simulated_host.h"
#include "tools/standin_renderer/install.h"
#include "tools/standin_renderer/native_renderer.h"

namespace vectorworks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    int reader = -1;  // of a FIFO at the path
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        // The writer's open succeeds while the FIFO has a reader; the type check refuses it.
        {"file is a FIFO with a reader",
         [&] {
             fs::create_directory(userFolder());
             fs::permissions(userFolder(), fs::perms::owner_all, fs::perm_options::replace);
             ASSERT_EQ(mkfifo(traceFile().c_str(), 0600), 0);
             reader = open(traceFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         }},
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
        if (reader >= 0) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO got a line";
            close(reader);
            reader = -1;
        } else if (!fs::is_symlink(traceFile())) {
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

// ------------------------------------------------------------------ in a child process

// A trace folder shared with a child process: this program started again for one test
// alone (a death test in the threadsafe style), so that the child ends as a process does,
// with nothing else of the suite running, and ThreadSanitizer follows its threads. The
// child re-runs the test up to its death test and finds the parent's folder in the
// environment; it is its temporary folder (TMPDIR too).
class ChildTraceFolder {
public:
    ChildTraceFolder() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* given = std::getenv(kVariable); given && *given) {
            folder_ = given;
        } else {
            temp_.emplace();
            folder_ = temp_->path();
        }
        variables_.set(kVariable, folder_);
        variables_.set("TMPDIR", folder_);
        folders_.temporaryFolder = folder_.string();
    }

    // In the child, which must not prepare again what the parent prepared.
    bool inChild() const { return !temp_; }
    const fs::path& path() const { return folder_; }
    fs::path userFolder() const { return folder_ / ("qzvantrel-" + std::to_string(geteuid())); }
    fs::path traceFile() const { return userFolder() / "QzVantrelMaterialTrace.log"; }
    fs::path measuresFile() const { return folder_ / "measures"; }
    // A FIFO (no reader) where the trace file would be, in the user folder the log makes.
    bool makeFifoAtTracePath() const {
        fs::create_directory(userFolder());
        fs::permissions(userFolder(), fs::perms::owner_all, fs::perm_options::replace);
        return mkfifo(traceFile().c_str(), 0600) == 0;
    }

private:
    static constexpr const char* kVariable = "MATERIAL_TRACE_CHILD_FOLDER";
    std::optional<link_test::TempFolder> temp_;
    fs::path folder_;
    link_test::ScopedEnvironment variables_;
    platform::fakes::FakeKnownFolders folders_;
    platform::ScopedOverride<platform::KnownFolders> override_{folders_};
};

// A child that hangs is ended by SIGALRM after this long: the test fails instead of
// waiting. Well above the final flush's limit of 30 s.
constexpr unsigned kChildWatchdogSeconds = 120;

// What a child measures around the end of the trail, for the parent: atexit handlers run
// in the reverse order of their registration, and the trail's writer ends where its
// static was made. startChild registers, before the writer exists, the handler that ends
// the measure and writes it down, which so runs after the writer's end; markShutdownStart,
// called once the writer exists, one that runs before.
char measuresPath[PATH_MAX];
std::atomic<int64_t> shutdownStart{0};
std::atomic<uint64_t> linesWritten{0};  // by the child's writer thread
std::atomic<uint64_t> linesBeforeShutdown{0};
std::atomic<int64_t> flushMicroseconds{-1};

int64_t nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void startChild(const ChildTraceFolder& folder) {
    alarm(kChildWatchdogSeconds);
    std::snprintf(measuresPath, sizeof measuresPath, "%s", folder.measuresFile().c_str());
    std::atexit([] {
        // "<shutdown microseconds> <lines before it> <flush microseconds>"
        char text[96];
        const int length = std::snprintf(text, sizeof text, "%" PRId64 " %" PRIu64 " %" PRId64 "\n",
                                         nowMicroseconds() - shutdownStart.load(),
                                         linesBeforeShutdown.load(), flushMicroseconds.load());
        const int fd = open(measuresPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = write(fd, text, size_t(length));
            close(fd);
        }
    });
}

// Once the trail's writer exists.
void markShutdownStart() {
    std::atexit([] {
        shutdownStart.store(nowMicroseconds());
        linesBeforeShutdown.store(linesWritten.load());
    });
}

struct ChildMeasures {
    double shutdownMs = -1;
    uint64_t linesBefore = 0;
    double flushMs = -1;
};

ChildMeasures readMeasures(const ChildTraceFolder& folder) {
    ChildMeasures measures;
    int64_t shutdown = -1, flush = -1;
    uint64_t before = 0;
    if (std::sscanf(link_test::readText(folder.measuresFile()).c_str(),
                    "%" SCNd64 " %" SCNu64 " %" SCNd64, &shutdown, &before, &flush) == 3)
        measures = {double(shutdown) / 1000, before, double(flush) / 1000};
    else
        ADD_FAILURE() << "the child measured nothing";
    return measures;
}

// The text of the child's numbered lines.
std::string numberedText(uint64_t index) {
    return "n=" + std::to_string(index) + " " + std::string(40, 'x');
}

// The indices of the numbered lines of a trace file, in file order. Each line is parsed
// and formatted again, so a torn, cut or merged line fails the test.
std::vector<uint64_t> numberedLines(const std::string& content, const char* event) {
    std::vector<uint64_t> indices;
    size_t at = 0;
    for (size_t end; (end = content.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = content.substr(at, end + 2 - at);
        TraceTime time{};
        uint64_t sequence = 0, session = 0, index = 0;
        int64_t process = 0, thread = 0;
        const std::string format = "[%d-%d-%d %d:%d:%d.%d] seq=%" SCNu64 " session=%" SCNu64
                                   " pid=%" SCNd64 " tid=%" SCNd64 " event=" +
                                   std::string(event) + " n=%" SCNu64;
        if (std::sscanf(line.c_str(), format.c_str(), &time.year, &time.month, &time.day,
                        &time.hour, &time.minute, &time.second, &time.millisecond, &sequence,
                        &session, &process, &thread, &index) != 12) {
            ADD_FAILURE() << "not a trace line: " << line;
            return indices;
        }
        const std::string text = numberedText(index);
        if (formatTraceLine(time, sequence, session, process, thread, event,
                            std::u16string(text.begin(), text.end())) != line) {
            ADD_FAILURE() << "not a whole line: " << line;
            return indices;
        }
        indices.push_back(index);
    }
    EXPECT_EQ(at, content.size()) << "the file ends inside a line";
    return indices;
}

TEST(MaterialTraceExitDeathTest, LinesStillWaitingAreWrittenBeforeTheProcessEnds) {
    ChildTraceFolder folder;
    constexpr int kLines = 300;
    EXPECT_EXIT(
        {
            alarm(kChildWatchdogSeconds);
            // Registered before the trail's writer exists, so run after it ended.
            std::atexit([] { writeTraceEvent(9, "OBJECT_REMOVE", "late=1"); });
            for (int i = 0; i < kLines; ++i) writeTraceEvent(9, "OBJECT_ADD", "exit=1");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string content = link_test::readText(folder.traceFile());
    size_t found = 0;
    for (size_t at = content.find(" event=OBJECT_ADD exit=1\r\n"); at != std::string::npos;
         at = content.find(" event=OBJECT_ADD exit=1\r\n", at + 1))
        ++found;
    EXPECT_EQ(found, size_t(kLines));
    EXPECT_NE(content.find(" event=OBJECT_REMOVE late=1\r\n"), std::string::npos);
}

// A thread that writes without pause while the process ends: the final flush writes what
// waited when it began and ends; the lines after it are not waited for.
TEST(MaterialTraceExitDeathTest, AWriterThatNeverPausesHoldsNeitherTheExitNorEarlierLines) {
    ChildTraceFolder folder;
    EXPECT_EXIT(
        {
            startChild(folder);
            std::thread([] {
                for (uint64_t i = 0;; ++i) {
                    writeTraceEvent(10, "NODE_BIND", numberedText(i));
                    linesWritten.store(i + 1);
                }
            }).detach();
            // A backlog for the final flush: the caller formats faster than lines are
            // appended, each with its own open and close.
            while (linesWritten.load() < 20000) std::this_thread::yield();
            markShutdownStart();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const ChildMeasures measures = readMeasures(folder);
    ASSERT_GE(measures.linesBefore, 20000u);
    // Every line written before the end began, once; later ones may follow.
    std::vector<bool> seen(measures.linesBefore, false);
    uint64_t found = 0;
    for (const uint64_t index : numberedLines(link_test::readText(folder.traceFile()), "NODE_BIND"))
        if (index < measures.linesBefore) {
            EXPECT_FALSE(seen[index]) << index;
            found += !seen[index];
            seen[index] = true;
        }
    EXPECT_EQ(found, measures.linesBefore);
    std::printf(
        "[ measured ] end of the trail with a writer that never pauses: %.1f ms "
        "(%" PRIu64 " lines written before it)\n",
        measures.shutdownMs, measures.linesBefore);
}

// Without a reader, opening a FIFO for writing would wait for one: the flush and the exit
// would wait with it.
TEST(MaterialTraceExitDeathTest, AFifoAtThePathHoldsNeitherTheFlushNorTheExit) {
    ChildTraceFolder folder;
    if (!folder.inChild()) {
        ASSERT_TRUE(folder.makeFifoAtTracePath());
    }
    EXPECT_EXIT(
        {
            startChild(folder);
            writeTraceEvent(11, "OBJECT_ADD", "fifo=1");
            const int64_t start = nowMicroseconds();
            const bool flushed = flushTraceLog();
            flushMicroseconds.store(nowMicroseconds() - start);
            markShutdownStart();
            writeTraceEvent(11, "OBJECT_ADD", "fifo=2");  // left for the final flush
            std::exit(flushed ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fs::symlink_status(folder.traceFile()).type(), fs::file_type::fifo);
    const ChildMeasures measures = readMeasures(folder);
    std::printf("[ measured ] FIFO at the trace path: flush %.2f ms, end of the trail %.2f ms\n",
                measures.flushMs, measures.shutdownMs);
}

// Under a file-size limit the system ends a process with SIGXFSZ once it writes at the
// limit: the trail stops short of it, with whole lines only.
TEST(MaterialTraceExitDeathTest, AFileSizeLimitStopsTheFileAtWholeLinesAndTheProcessLives) {
    ChildTraceFolder folder;
    // Well below the lines written; the child writes nothing else to a file.
    constexpr rlim_t kLimit = 3000;
    constexpr uint64_t kLines = 100;
    EXPECT_EXIT(
        {
            alarm(kChildWatchdogSeconds);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = kLimit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
            for (uint64_t i = 0; i < kLines; ++i) writeTraceEvent(12, "NODE_BIND", numberedText(i));
            std::exit(flushTraceLog() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string content = link_test::readText(folder.traceFile());
    ASSERT_LE(content.size(), kLimit);
    const std::vector<uint64_t> indices = numberedLines(content, "NODE_BIND");
    ASSERT_FALSE(indices.empty());
    ASSERT_LT(indices.size(), kLines);
    for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], i);
    // No room was left for the next line, which is at least as long as the last.
    const size_t previousEnd = content.rfind("\r\n", content.size() - 3);
    const size_t lastLength =
        content.size() - (previousEnd == std::string::npos ? 0 : previousEnd + 2);
    EXPECT_LT(kLimit - content.size(), lastLength);
}

// A full disk cuts a write short: the start of the line it leaves is taken off again, so
// the file holds whole lines only and a later line cannot continue it. The child's full
// disk is a small tmpfs in a mount namespace of its own (where the system lets it make one).
TEST(MaterialTraceExitDeathTest, AFullDiskDropsLinesWhole) {
    ChildTraceFolder folder;
    const fs::path refused = folder.path() / "no-mount";
    EXPECT_EXIT(
        {
            alarm(kChildWatchdogSeconds);
            // Private mounts first, so that the tmpfs never reaches the parent's namespace.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
                link_test::writeText(refused, std::to_string(errno));
                _exit(0);
            }
            // About 140 bytes each: several times what the disk holds.
            for (uint64_t i = 0; i < 400; ++i) writeTraceEvent(13, "NODE_BIND", numberedText(i));
            if (!flushTraceLog())
                _exit(2);
            const std::string content = link_test::readText(folder.traceFile());
            const std::vector<uint64_t> indices = numberedLines(content, "NODE_BIND");
            for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], i);
            std::exit(::testing::Test::HasFailure() || indices.size() < 50 || indices.size() >= 400
                          ? 1
                          : 0);
        },
        ::testing::ExitedWithCode(0), "");
    if (fs::exists(refused))
        GTEST_SKIP() << "no tmpfs in a mount namespace of its own here (errno "
                     << link_test::readText(refused) << ")";
}

// The module as the host loads it, with a FIFO at its trace path: a link started and
// stopped (its observers trace), then the module unloaded. The writer of the module's
// own trail ends at the unload.
TEST(MaterialTraceExitDeathTest, AFifoAtThePathHoldsNeitherTheLinkNorTheModulesUnload) {
    ChildTraceFolder folder;
    if (!folder.inChild()) {
        ASSERT_TRUE(folder.makeFifoAtTracePath());
    }
    EXPECT_EXIT(
        {
            using namespace platform::host;
            alarm(kChildWatchdogSeconds);
            const fs::path& work = folder.path();
            // Everything the module and the stand-in use is this test's own.
            link_test::ScopedEnvironment variables;
            variables.set(platform::kSharedMemoryPrefixVariable,
                          "trace" + std::to_string(getpid()) + "_");
            variables.set(platform::registryRootVariable, (work / "registry").string());
            variables.set(platform::localAppDataVariable, (work / "appdata").string());
            variables.set("XDG_CACHE_HOME", (work / "cache").string());
            variables.set("VANTREL_ANALYTICS_URL", "https://127.0.0.1:1");
            variables.set("VANTREL_UPDATE_URL", "https://127.0.0.1:1");
            // The renderer runs in this process. Without a launcher the module cannot start
            // one of its own, which would outlive this process.
            standin::InstallOptions install;
            install.launcher = false;
            std::string error;
            if (!standin::installRenderer(STANDIN_RENDERER_PATH, (work / "Va Dirozo").string(),
                                          (work / "registry").string(), install, error))
                _exit(3);
            standin::NativeRenderer renderer({});
            if (!renderer.start())
                _exit(4);
            // Its blocks are published on its own thread.
            while (!QzPlugin::isStatusMappingPresent()) std::this_thread::sleep_for(5ms);
            auto host = std::make_unique<simulated_host::SimulatedHost>(
                simulated_host::SimulatedHost::Options{
                    LINK_RESOURCES_DIR, QzPlugin::fromUtf8((work / "user").string() + "/")});
            auto document = simulated_host::describeDocument(
                "file " + (work / "House.vwx").string() + "\nlayer Design-1 design perspective\n");
            document.graphics = link_test::houseScene();
            host->setDocument(std::move(document));
            simulated_host::LoadedModule module;
            if (!module.load(LINK_MODULE_PATH))
                _exit(5);
            constexpr InterfaceId tool = parseInterfaceId("{92CADE2C-9DA8-4364-8C9E-F00708C431C1}");
            void* io = nullptr;
            ToolEventSink* sink = nullptr;
            host->runOnMain([&] {
                module.main(kActionRegister, tool, &io);
                module.main(kActionCreate, tool, &io);
                if (io)
                    sink = static_cast<ExtensionTool*>(io)->createEventSink(nullptr);
            });
            if (!sink || !host->activateTool(*sink))
                _exit(6);
            // Start, then stop: a started link shows its camera button pressed.
            host->runOnMain([&] { sink->onModeBarButton(0); }, std::chrono::minutes(3));
            const auto buttons = host->modeBarButtons();
            if (buttons.size() < 2 || buttons[1].state != 1)
                _exit(7);
            const int64_t stopStart = nowMicroseconds();
            host->runOnMain([&] { sink->onModeBarButton(0); }, std::chrono::minutes(3));
            flushMicroseconds.store(nowMicroseconds() - stopStart);
            if (host->modeBarButtons()[1].state != 0)
                _exit(8);
            host->deactivateTool(*sink);
            host->runOnMain([&] {
                sink->release();
                module.main(kActionRelease, tool, &io);
                module.deinit();
            });
            host.reset();
            shutdownStart.store(nowMicroseconds());
            module.unload();
            const int64_t unload = nowMicroseconds() - shutdownStart.load();
            renderer.stop();
            const int fd =
                open(folder.measuresFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const std::string text =
                std::to_string(unload) + " 0 " + std::to_string(flushMicroseconds.load()) + "\n";
            if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
                _exit(9);
            close(fd);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fs::symlink_status(folder.traceFile()).type(), fs::file_type::fifo);
    const ChildMeasures measures = readMeasures(folder);
    std::printf("[ measured ] FIFO at the module's trace path: stop %.1f ms, unload %.2f ms\n",
                measures.flushMs, measures.shutdownMs);
}

}  // namespace
}  // namespace vectorworks
