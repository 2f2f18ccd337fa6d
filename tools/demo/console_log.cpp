/*
 * Points descriptors 1 and 2 at a log file while keeping close-on-exec copies of the originals as
 * stdio streams for the table and the messages. close flushes stdio into the log and copies the
 * saved descriptors back.
 */
#include "tools/demo/console_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace demo {

namespace {

void flushAll() {
    std::cout.flush();
    std::wcout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

// A copy of `fd` that child processes do not inherit; -1 on failure.
int copyOf(int fd) {
    // The lowest free descriptor at or above 3 is taken, so the copy never lands on 0, 1 or 2.
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

ConsoleLog::~ConsoleLog() {
    close();
}

bool ConsoleLog::open(const std::filesystem::path& path, std::string& error) {
    if (isOpen()) {
        error = "the console log is open already";
        return false;
    }
    const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    const int out = copyOf(STDOUT_FILENO);
    const int err = copyOf(STDERR_FILENO);
    FILE* table = out >= 0 ? fdopen(out, "w") : nullptr;
    FILE* messages = err >= 0 ? fdopen(err, "w") : nullptr;
    // Closing the FILE also closes its descriptor; only a descriptor that fdopen never wrapped is
    // closed directly, so nothing leaks.
    const auto fail = [&](const char* what) {
        error = what + std::string(": ") + std::strerror(errno);
        if (table)
            std::fclose(table);
        else if (out >= 0)
            ::close(out);
        if (messages)
            std::fclose(messages);
        else if (err >= 0)
            ::close(err);
        ::close(log);
        return false;
    };
    if (!table || !messages)
        return fail("cannot copy the standard output or error");
    // Messages are seen at once, as on a standard error.
    std::setvbuf(messages, nullptr, _IONBF, 0);
    // Output buffered before the switch still goes to the old destinations, not into the log.
    flushAll();
    if (dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0) {
        const int why = errno;
        // Putting 1 and 2 back keeps the promise that nothing changes on failure; errno is saved
        // because dup2 may overwrite it.
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        errno = why;
        return fail("cannot point the standard output and error at the log");
    }
    ::close(log);
    table_ = table;
    messages_ = messages;
    return true;
}

void ConsoleLog::close() {
    if (!isOpen())
        return;
    // What is still buffered was written while the log was open: it belongs there.
    flushAll();
    // The table stream is flushed before its descriptor is copied back and closed.
    std::fflush(table_);
    dup2(fileno(table_), STDOUT_FILENO);
    dup2(fileno(messages_), STDERR_FILENO);
    std::fclose(table_);
    std::fclose(messages_);
    table_ = messages_ = nullptr;
}

}  // namespace demo
