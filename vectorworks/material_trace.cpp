#include "vectorworks/material_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "QzPlugin/text_conversion.h"
#include "mu/debug.h"
#include "platform/known_folders.h"

namespace vectorworks {
namespace {

std::atomic<uint64_t> traceSequence{0};
std::mutex traceMutex;

std::u16string asciiToWide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string traceFolder(uid_t user) {
    return platform::knownFolders().temporary() + "/qzvantrel-" +
           std::to_string(static_cast<unsigned long>(user));
}

std::string traceFolder() {
    return traceFolder(geteuid());
}

// A descriptor to append to the trace file, or -1. The per-user folder is made 0700
// and must be a real folder (no link) owned by this user and closed to others; the file
// is opened without following a link, made 0600 when new, and must be a regular file
// of this user. That keeps another local user from redirecting or reading the trail.
// Every line opens the file anew (a removed file comes back), but the user is asked once
// and the folder is made only when it is missing: a trace line costs few system calls.
int openTraceFile() {
    const uid_t user = geteuid();
    const std::string folder = traceFolder(user);
    const auto openFolder = [&] {
        return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    int folderFd = openFolder();
    if (folderFd < 0 && errno == ENOENT) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        folderFd = openFolder();
    }
    if (folderFd < 0)
        return -1;
    struct stat folderStat {};
    if (fstat(folderFd, &folderStat) != 0 || folderStat.st_uid != user ||
        (folderStat.st_mode & 077) != 0) {
        close(folderFd);
        return -1;
    }
    const int fd = openat(folderFd, traceLogFileName,
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(folderFd);
    if (fd < 0)
        return -1;
    struct stat fileStat {};
    if (fstat(fd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode) || fileStat.st_uid != user) {
        close(fd);
        return -1;
    }
    return fd;
}

// The debug output takes at most 1023 bytes per text: send longer lines in pieces,
// never splitting a UTF-8 sequence.
void sendToDebugOutput(const std::string& line) {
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

TraceTime localNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,           local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>(millis)};
}

}  // namespace

std::string traceTextToUtf8(const std::u16string& text) {
    return QzPlugin::toUtf8Sized(text);
}

std::u16string traceLogPath() {
    return QzPlugin::fromUtf8(traceFolder() + "/" + traceLogFileName);
}

std::string formatTraceLine(const TraceTime& time, uint64_t sequence, uint64_t session,
                            int64_t processId, int64_t threadId, const char* event,
                            const std::u16string& text) {
    std::ostringstream line;
    line << '[' << time.year << '-' << std::setfill('0') << std::setw(2) << time.month << '-'
         << std::setw(2) << time.day << ' ' << std::setw(2) << time.hour << ':' << std::setw(2)
         << time.minute << ':' << std::setw(2) << time.second << '.' << std::setw(3)
         << time.millisecond << "] seq=" << sequence << " session=" << session
         << " pid=" << processId << " tid=" << threadId << " event=" << (event ? event : "");
    if (!text.empty()) {
        line << ' ';
        for (char c : traceTextToUtf8(text)) {
            if (c == '\r')
                line << "\\r";
            else if (c == '\n')
                line << "\\n";
            else
                line << c;
        }
    }
    line << "\r\n";
    return line.str();
}

void writeTraceEvent(uint64_t session, const char* event, const std::u16string& text) {
    const TraceTime time = localNow();
    const uint64_t sequence = traceSequence.fetch_add(1) + 1;
    const std::string line =
        formatTraceLine(time, sequence, session, getpid(), gettid(), event, text);
    std::lock_guard lock(traceMutex);
    if (const int fd = openTraceFile(); fd >= 0) {
        // One write in append mode keeps the line whole beside other processes.
        [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
        close(fd);
    }
    sendToDebugOutput(line);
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
    std::u16string text = u"\"";
    for (char16_t c : value) {
        switch (c) {
            case u'\\':
                text += u"\\\\";
                break;
            case u'"':
                text += u"\\\"";
                break;
            case u'\r':
                text += u"\\r";
                break;
            case u'\n':
                text += u"\\n";
                break;
            case u'\t':
                text += u"\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
                    text += asciiToWide(escaped);
                } else {
                    text += c;
                }
        }
    }
    return text + u'"';
}

}  // namespace vectorworks
