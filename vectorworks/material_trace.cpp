#include "vectorworks/material_trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "QzPlugin/text_conversion.h"
#include "mu/debug.h"
#include "platform/known_folders.h"

namespace vectorworks {
namespace {

using namespace std::chrono_literals;

std::atomic<uint64_t> traceSequence{0};
// Set once the writer's thread has ended, at unload or exit.
std::atomic<bool> writerClosed{false};
// Callers inside the writer: its end waits for them to leave before it goes away.
std::atomic<int> writerCallers{0};
std::mutex lateMutex;

// How long the writer's final flush, at unload or exit, may take; lines still waiting then
// are dropped.
constexpr auto kFinalFlushLimit = std::chrono::seconds(30);

void writeLate(uint64_t session, const char* event, std::string_view text);

std::u16string asciiToWide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string traceFolder(const std::string& temporary, uid_t user) {
    return temporary + "/qzvantrel-" + std::to_string(static_cast<unsigned long>(user));
}

// ------------------------------------------------------------------ line formatting

void appendNumber(std::string& out, uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendSigned(std::string& out, int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The value in decimal, padded with '0' on the left to `width` digits.
void appendPadded(std::string& out, int value, size_t width) {
    char digits[16];
    const auto length =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (length < width)
        out.append(width - length, '0');
    out.append(digits, length);
}

// The text with CR and LF written as "\r" and "\n".
void appendEscaped(std::string& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        out.append(text.substr(start, i - start));
        out += c == '\r' ? "\\r" : "\\n";
        start = i + 1;
    }
    out.append(text.substr(start));
}

void appendLine(std::string& out, const TraceTime& time, uint64_t sequence, uint64_t session,
                int64_t processId, int64_t threadId, const char* event, std::string_view text) {
    out += '[';
    appendSigned(out, time.year);
    // Each field after its separator, padded to its width.
    const struct {
        char separator;
        int value;
        size_t width;
    } fields[] = {{'-', time.month, 2},  {'-', time.day, 2},    {' ', time.hour, 2},
                  {':', time.minute, 2}, {':', time.second, 2}, {'.', time.millisecond, 3}};
    for (const auto& field : fields) {
        out += field.separator;
        appendPadded(out, field.value, field.width);
    }
    out += "] seq=";
    appendNumber(out, sequence);
    out += " session=";
    appendNumber(out, session);
    out += " pid=";
    appendSigned(out, processId);
    out += " tid=";
    appendSigned(out, threadId);
    out += " event=";
    out += event ? event : "";
    if (!text.empty()) {
        out += ' ';
        appendEscaped(out, text);
    }
    out += "\r\n";
}

// The UTF-8 of a wide text; plain ASCII, the usual case, is copied without a conversion.
std::string wideToUtf8(const std::u16string& text) {
    for (const char16_t c : text)
        if (c >= 0x80)
            return traceTextToUtf8(text);
    return std::string(text.begin(), text.end());
}

// The value between double quotes, backslash, double quote and control characters
// escaped; into a narrow string only for ASCII values.
template <class String>
void appendQuoted(String& out, const std::u16string& value) {
    using Char = typename String::value_type;
    const auto add = [&](const char* ascii) {
        for (; *ascii; ++ascii) out += static_cast<Char>(*ascii);
    };
    out += static_cast<Char>('"');
    for (const char16_t c : value) {
        switch (c) {
            case u'\\':
                add("\\\\");
                break;
            case u'"':
                add("\\\"");
                break;
            case u'\r':
                add("\\r");
                break;
            case u'\n':
                add("\\n");
                break;
            case u'\t':
                add("\\t");
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
                    add(escaped);
                } else {
                    out += static_cast<Char>(c);
                }
        }
    }
    out += static_cast<Char>('"');
}

// ------------------------------------------------------------------ caller's state

// The process id and each thread's id are asked once (they never change), again only in
// the child of a fork.
std::atomic<int64_t> cachedProcessId{0};
std::atomic<uint64_t> forkGeneration{1};

struct ThreadIds {
    uint64_t generation = 0;
    int64_t threadId = 0;
    // The local time of the last second a line of this thread was written in.
    std::time_t second = -1;
    std::tm local{};
};
thread_local ThreadIds threadIds;

int64_t processId() {
    int64_t id = cachedProcessId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = getpid();
        cachedProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}

ThreadIds& callerIds() {
    ThreadIds& ids = threadIds;
    const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (ids.generation != generation) {
        ids.generation = generation;
        ids.threadId = gettid();
        ids.second = -1;
    }
    return ids;
}

// The local time now; the calendar fields are worked out once per second and thread.
TraceTime localNow(ThreadIds& ids) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    if (seconds != ids.second) {
        localtime_r(&seconds, &ids.local);
        ids.second = seconds;
    }
    const std::tm& local = ids.local;
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,           local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>(millis)};
}

// The debug output takes at most 1023 bytes per text: send longer lines in pieces,
// never splitting a UTF-8 sequence.
void sendToDebugOutput(std::string_view line) {
    constexpr size_t piece = 1000;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = std::min(line.size(), start + piece);
        while (end < line.size() && end > start + 1 &&
               (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
            --end;
        mu::DebugPrint("%.*s", static_cast<int>(end - start), line.data() + start);
        start = end;
    }
}

// ------------------------------------------------------------------ the file

// The per-user folder of the trail, opened and checked once and kept open: the folder is
// made 0700 when missing and must be a real folder (no link) owned by this user and
// closed to others. Each line's file is opened relative to it.
class TraceFolder {
public:
    ~TraceFolder() { reset(); }

    // Appends one line to the trace file of the folder `path`; nothing when the file
    // cannot be opened safely.
    void append(const std::string& path, std::string_view line) {
        if (path != path_ || fd_ < 0)
            open(path);
        off_t size = 0;
        int fd = openFile(size);
        if (fd < 0 && errno == ENOENT && fd_ >= 0) {
            // The folder went away since it was checked: check the one there now.
            open(path);
            fd = openFile(size);
        }
        if (fd < 0)
            return;
        // One write in append mode keeps the line whole beside other processes.
        if (withinSizeLimit(size, line.size())) {
            const ssize_t written = write(fd, line.data(), line.size());
            if (written > 0 && static_cast<size_t>(written) < line.size())
                dropPartialLine(fd, written);
        }
        close(fd);
    }

    // Forgets the folder; the next line checks it again.
    void reset() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        path_.clear();
    }

private:
    void open(const std::string& path) {
        reset();
        path_ = path;
        user_ = geteuid();
        const auto openFolder = [&] {
            return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        };
        int fd = openFolder();
        if (fd < 0 && errno == ENOENT) {
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return;
            fd = openFolder();
        }
        if (fd < 0)
            return;
        struct stat folderStat {};
        if (fstat(fd, &folderStat) != 0 || folderStat.st_uid != user_ ||
            (folderStat.st_mode & 077) != 0) {
            close(fd);
            return;
        }
        fd_ = fd;
    }

    // A descriptor to append to the trace file and the file's size, or -1. The file is
    // opened without following a link and without waiting (a FIFO or a device would
    // otherwise block the open), made 0600 when new, and must be a regular file of this
    // user. That keeps another local user from redirecting or reading the trail. Every line
    // opens the file anew, so a removed file comes back.
    int openFile(off_t& size) const {
        if (fd_ < 0)
            return -1;
        const int fd =
            openat(fd_, traceLogFileName,
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        struct stat fileStat {};
        if (fstat(fd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode) || fileStat.st_uid != user_) {
            close(fd);
            errno = EACCES;
            return -1;
        }
        size = fileStat.st_size;
        return fd;
    }

    // Whether `bytes` more keep the file within the process's file-size limit. A write that
    // starts at the limit ends the process (SIGXFSZ), one that crosses it is cut short: a
    // line that does not fit whole is dropped.
    static bool withinSizeLimit(off_t size, size_t bytes) {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return true;
        const auto used = static_cast<rlim_t>(size);
        return used <= limit.rlim_cur && bytes <= limit.rlim_cur - used;
    }

    // A write cut short (the disk is full) leaves the start of the line at the end of the
    // file: cut it off while nothing has been appended after it, so that no later line
    // continues it.
    static void dropPartialLine(int fd, ssize_t written) {
        const off_t end = lseek(fd, 0, SEEK_CUR);  // after this write, in append mode
        struct stat fileStat {};
        if (end >= written && fstat(fd, &fileStat) == 0 && fileStat.st_size == end) {
            [[maybe_unused]] const int cut = ftruncate(fd, end - written);
        }
    }

    std::string path_;
    int fd_ = -1;
    uid_t user_ = 0;
};

// ------------------------------------------------------------------ the writer

// Lines waiting for the file, back to back in text whose storage is reserved ahead, so
// that appending a line never moves the lines before it; where each line ends and which
// folder it goes to.
struct LineBlock {
    struct Line {
        size_t end;
        size_t folder;  // index into folders
    };
    static constexpr size_t kBytes = size_t(64) << 10;

    std::string text;
    std::vector<Line> lines;
    std::vector<std::string> folders;

    // Room for a line of at most `bytes` without moving the text.
    bool fits(size_t bytes) const { return text.capacity() - text.size() >= bytes; }
    void clear() {
        text.clear();
        lines.clear();
        folders.clear();
    }
};

// The most bytes appendLine writes for an event and a text: the fixed fields at their
// widest, the event name and the text with every byte escaped.
size_t lineBound(const char* event, std::string_view text) {
    return 256 + (event ? std::strlen(event) : 0) + 2 * text.size();
}

// Takes lines from any thread and appends them to the trace file on a thread of its own,
// in the order they were taken. Lines wait in blocks: the thread takes one block at a
// time and gives its storage back for the next lines.
class TraceWriter {
public:
    static TraceWriter& instance() {
        static TraceWriter writer;
        return writer;
    }

    // The final flush: writes the lines that wait now, for at most kFinalFlushLimit, then
    // ends the thread. Lines taken from here on are not stored, so a thread that keeps
    // writing cannot hold the unload or the exit.
    ~TraceWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            deadline_.store(
                (std::chrono::steady_clock::now() + kFinalFlushLimit).time_since_epoch().count());
        }
        wake_.notify_all();
        if (thread_ && thread_->joinable())
            thread_->join();
        // Without a thread (it could not start) the lines are written here.
        for (const auto& block : pending_) writeBlock(*block);
        writerClosed.store(true);
        // Callers that came in before see stopping_ and leave at once; after them nobody
        // touches this writer.
        while (writerCallers.load() != 0) std::this_thread::yield();
    }

    // One line: time, thread and sequence of the caller, formatted under the lock so that
    // file and debug output see the lines in one order.
    void write(uint64_t session, const char* event, std::string_view text) {
        ThreadIds& ids = callerIds();
        const TraceTime time = localNow(ids);
        const uint64_t sequence = traceSequence.fetch_add(1) + 1;
        // The folder as the caller's platform tells it now.
        const std::string temporary = platform::knownFolders().temporary();
        std::unique_lock lock(mutex_);
        if (stopping_) {
            // The final flush has begun: the line only reaches a listening debug output.
            if (mu::DebugOutputListening()) {
                std::string line;
                appendLine(line, time, sequence, session, processId(), ids.threadId, event, text);
                sendToDebugOutput(line);
            }
            return;
        }
        LineBlock& block = blockFor(lineBound(event, text));
        const size_t start = block.text.size();
        appendLine(block.text, time, sequence, session, processId(), ids.threadId, event, text);
        if (block.folders.empty() || block.folders.back() != temporary)
            block.folders.push_back(temporary);
        block.lines.push_back({block.text.size(), block.folders.size() - 1});
        ++queued_;
        if (mu::DebugOutputListening())
            sendToDebugOutput(std::string_view(block.text).substr(start));
        if (!startThread()) {
            // No thread of its own: the caller writes the line.
            writeBlock(block);
            block.clear();
            written_ = queued_;
            return;
        }
        if (!busy_)
            wake_.notify_one();
    }

    bool flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const uint64_t target = queued_;
        return drained_.wait_for(lock, limit, [&] { return written_ >= target; });
    }

    // Around a fork: the child has no writer thread and a copy of what waited; it writes
    // its own lines from then on, with its own ids.
    void beforeFork() { mutex_.lock(); }
    void afterForkInParent() { mutex_.unlock(); }
    void afterForkInChild() {
        // The parent's thread and the block it was writing are not in the child: leave
        // them, and the lines the parent still writes.
        (void)thread_.release();
        (void)writing_.release();
        new (&folder_) TraceFolder();
        new (&wake_) std::condition_variable();
        new (&drained_) std::condition_variable();
        pending_.clear();
        written_ = queued_;
        busy_ = false;
        // The parent's other threads, inside the writer or not, are not in the child.
        writerCallers.store(0);
        cachedProcessId.store(0);
        forkGeneration.fetch_add(1);
        mutex_.unlock();
    }

private:
    // Emptied blocks kept for the next lines; a larger backlog (an initial sync) gives
    // the rest of its storage back.
    static constexpr size_t kSpareBlocks = 2;

    TraceWriter() {
        // The system folders outlive this writer: it may still ask them at exit.
        (void)platform::knownFolders();
        pthread_atfork([] { instance().beforeFork(); }, [] { instance().afterForkInParent(); },
                       [] { instance().afterForkInChild(); });
    }

    // The block that takes the next line of at most `bytes`. Needs mutex_ held.
    LineBlock& blockFor(size_t bytes) {
        if (pending_.empty() || !pending_.back()->fits(bytes)) {
            std::unique_ptr<LineBlock> block;
            if (!spare_.empty()) {
                block = std::move(spare_.back());
                spare_.pop_back();
            } else {
                block = std::make_unique<LineBlock>();
            }
            if (!block->fits(bytes))
                block->text.reserve(std::max(LineBlock::kBytes, bytes));
            pending_.push_back(std::move(block));
        }
        return *pending_.back();
    }

    // Needs mutex_ held. False when no thread can be started.
    bool startThread() {
        if (thread_)
            return true;
        if (threadFailed_)
            return false;
        try {
            thread_ = std::make_unique<std::thread>([this] { run(); });
            return true;
        } catch (...) {
            threadFailed_ = true;
            return false;
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !pending_.empty() || stopping_; });
            if (pending_.empty())
                return;
            writing_ = std::move(pending_.front());
            pending_.pop_front();
            const size_t lines = writing_->lines.size();
            busy_ = true;
            lock.unlock();
            writeBlock(*writing_);
            writing_->clear();
            lock.lock();
            busy_ = false;
            if (spare_.size() < kSpareBlocks && writing_->text.capacity() <= LineBlock::kBytes)
                spare_.push_back(std::move(writing_));
            writing_.reset();
            written_ += lines;
            drained_.notify_all();
        }
    }

    // Whether the final flush's limit has passed.
    bool pastDeadline() const {
        const auto deadline = deadline_.load(std::memory_order_relaxed);
        return deadline != 0 &&
               std::chrono::steady_clock::now().time_since_epoch().count() > deadline;
    }

    void writeBlock(const LineBlock& block) {
        if (block.lines.empty())
            return;
        const uid_t user = geteuid();
        std::vector<std::string> folders;
        folders.reserve(block.folders.size());
        for (const std::string& temporary : block.folders)
            folders.push_back(traceFolder(temporary, user));
        size_t start = 0;
        for (const LineBlock::Line& line : block.lines) {
            // Past the final flush's limit the rest of the lines are dropped.
            if (pastDeadline())
                break;
            folder_.append(folders[line.folder],
                           std::string_view(block.text).substr(start, line.end - start));
            start = line.end;
        }
        // A folder that could not be used is looked at again with the next lines.
        folder_.reset();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::unique_ptr<LineBlock>> pending_;  // guarded by mutex_
    std::vector<std::unique_ptr<LineBlock>> spare_;   // guarded by mutex_
    uint64_t queued_ = 0;                             // lines taken; guarded by mutex_
    uint64_t written_ = 0;   // lines handled by the file side; guarded by mutex_
    bool busy_ = false;      // the thread is writing a block; guarded by mutex_
    bool stopping_ = false;  // the final flush has begun; guarded by mutex_
    // The end of the final flush (steady clock ticks), 0 before it.
    std::atomic<std::chrono::steady_clock::rep> deadline_{0};
    bool threadFailed_ = false;
    std::unique_ptr<std::thread> thread_;
    std::unique_ptr<LineBlock> writing_;  // the thread's
    TraceFolder folder_;                  // the thread's (or the caller's without a thread)
};

// Counts the caller in writerCallers while it may use the writer.
struct WriterCaller {
    WriterCaller() { writerCallers.fetch_add(1); }
    ~WriterCaller() { writerCallers.fetch_sub(1); }
    WriterCaller(const WriterCaller&) = delete;
    WriterCaller& operator=(const WriterCaller&) = delete;
};

// A line written once the writer has ended (the module unloads, the process ends): the
// caller formats it, copies it to a listening debug output and appends it itself.
void writeLate(uint64_t session, const char* event, std::string_view text) {
    ThreadIds& ids = callerIds();
    const TraceTime time = localNow(ids);
    const uint64_t sequence = traceSequence.fetch_add(1) + 1;
    const std::string temporary = platform::knownFolders().temporary();
    std::string line;
    appendLine(line, time, sequence, session, processId(), ids.threadId, event, text);
    std::lock_guard lock(lateMutex);
    if (mu::DebugOutputListening())
        sendToDebugOutput(line);
    TraceFolder folder;
    folder.append(traceFolder(temporary, geteuid()), line);
}

}  // namespace

std::string traceTextToUtf8(const std::u16string& text) {
    return QzPlugin::toUtf8Sized(text);
}

std::u16string traceLogPath() {
    return QzPlugin::fromUtf8(traceFolder(platform::knownFolders().temporary(), geteuid()) + "/" +
                              traceLogFileName);
}

std::string formatTraceLine(const TraceTime& time, uint64_t sequence, uint64_t session,
                            int64_t processId, int64_t threadId, const char* event,
                            const std::u16string& text) {
    std::string line;
    appendLine(line, time, sequence, session, processId, threadId, event, wideToUtf8(text));
    return line;
}

void writeTraceEvent(uint64_t session, const char* event, const std::u16string& text) {
    writeTraceEvent(session, event, wideToUtf8(text));
}

void writeTraceEvent(uint64_t session, const char* event, std::string_view utf8Text) {
    {
        WriterCaller caller;
        if (!writerClosed.load()) {
            TraceWriter::instance().write(session, event, utf8Text);
            return;
        }
    }
    writeLate(session, event, utf8Text);
}

bool flushTraceLog(std::chrono::milliseconds limit) {
    WriterCaller caller;
    return writerClosed.load() || TraceWriter::instance().flush(limit);
}

std::u16string formatIdPair(uint64_t first, uint64_t second) {
    return asciiToWide(std::to_string(first) + "/" + std::to_string(second));
}

std::u16string formatColor(const std::array<double, 4>& rgba) {
    std::ostringstream text;
    text << "{r=" << rgba[0] << ",g=" << rgba[1] << ",b=" << rgba[2] << ",a=" << rgba[3] << '}';
    return asciiToWide(text.str());
}

std::u16string formatSlots(const std::vector<std::vector<TraceId>>& slots) {
    std::u16string text = u"slots=[";
    for (size_t i = 0; i < slots.size(); ++i) {
        if (i > 0)
            text += u',';
        text += asciiToWide(std::to_string(i)) + u':';
        if (slots[i].empty())
            text += u"none";
        for (size_t j = 0; j < slots[i].size(); ++j) {
            if (j > 0)
                text += u'+';
            text += formatIdPair(slots[i][j].first, slots[i][j].second);
        }
    }
    return text + u']';
}

std::u16string formatTexture(const std::u16string& label, const TraceImage& image) {
    uint64_t bytes = 0;
    uint64_t hash = 14695981039346656037ULL;
    if (image.pixels && image.width > 0 && image.height > 0 && image.channels > 0) {
        uint64_t count = 0;
        const uint64_t perValue = image.pixelType == 1 ? 4 : 1;
        if (!__builtin_mul_overflow(static_cast<uint64_t>(image.width),
                                    static_cast<uint64_t>(image.height), &count) &&
            !__builtin_mul_overflow(count, static_cast<uint64_t>(image.channels), &count) &&
            !__builtin_mul_overflow(count, perValue, &count))
            bytes = count;
        const auto* data = static_cast<const unsigned char*>(image.pixels);
        for (uint64_t i = 0; i < bytes; ++i) {
            hash ^= data[i];
            hash *= 1099511628211ULL;
        }
    }
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%016" PRIXPTR,
                  reinterpret_cast<uintptr_t>(image.pixels));
    std::ostringstream text;
    text << "={w=" << image.width << ",h=" << image.height << ",c=" << image.channels
         << ",type=" << image.pixelType << ",ptr=" << pointer << ",bytes=" << bytes
         << ",hash=" << hash << '}';
    return label + asciiToWide(text.str());
}

std::u16string formatQuoted(const std::u16string& value) {
    std::u16string text;
    appendQuoted(text, value);
    return text;
}

TraceText& TraceText::clear() {
    text_.clear();
    return *this;
}

TraceText& TraceText::add(std::string_view text) {
    text_ += text;
    return *this;
}

TraceText& TraceText::number(uint64_t value) {
    appendNumber(text_, value);
    return *this;
}

TraceText& TraceText::idPair(uint64_t first, uint64_t second) {
    appendNumber(text_, first);
    text_ += '/';
    appendNumber(text_, second);
    return *this;
}

TraceText& TraceText::quoted(const std::u16string& value) {
    for (const char16_t c : value)
        if (c >= 0x80) {
            text_ += traceTextToUtf8(formatQuoted(value));
            return *this;
        }
    appendQuoted(text_, value);
    return *this;
}

}  // namespace vectorworks
