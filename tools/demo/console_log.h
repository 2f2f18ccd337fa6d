// Keeps what else the process prints out of the demo's table. While a ConsoleLog is open,
// the process's standard output and standard error (file descriptors 1 and 2) write into
// a log file, so the module loaded into the process keeps printing its console lines
// there; the table and the demo's own messages go to copies of the two taken before.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace demo {

class ConsoleLog {
public:
    ConsoleLog() = default;
    ~ConsoleLog();  // closes
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    // Creates or empties the file at `path` and points descriptors 1 and 2 at it, after
    // what was written so far has been flushed. False with `error` set, and nothing
    // changed, when the file cannot be made or a descriptor cannot be copied.
    bool open(const std::filesystem::path& path, std::string& error);
    // Flushes what the process wrote through stdio and the standard streams into the log,
    // then gives descriptors 1 and 2 back what they had. Does nothing when not open.
    void close();
    bool isOpen() const { return table_ != nullptr; }

    // Where the table goes: the standard output as it was before open; stdout when not
    // open. The demo's own messages: the standard error as it was; stderr when not open.
    FILE* table() const { return table_ ? table_ : stdout; }
    FILE* messages() const { return messages_ ? messages_ : stderr; }

private:
    FILE* table_ = nullptr;
    FILE* messages_ = nullptr;
};

}  // namespace demo
