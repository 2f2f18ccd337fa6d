// The table of running processes, looked up by executable file name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // True when a live process (not one that ended and waits to be reaped) runs an
    // executable whose file name, without its folder, equals `executableName`
    // exactly, case included.
    virtual bool isRunning(std::string_view executableName) = 0;
};

// The process-wide table: /proc, unless a test installed another
// (ScopedOverride<ProcessTable>). A process's executable name is the file name of
// its /proc/<pid>/exe link, or of the first argument in /proc/<pid>/cmdline when the
// link cannot be read (another user's process).
ProcessTable& processTable();

// The ids of the live processes of /proc that the system table would match, in
// /proc order. While LINK_SHM_PREFIX names a private run (not empty), only processes
// started with that same value in their environment count, so that parallel runs do
// not see each other's renderer, launcher or updater.
std::vector<int> findProcesses(std::string_view executableName);

// Decoders of /proc entries, bounded by their input:
// the state letter of a /proc/<pid>/stat text (the field after the ")" that closes
// the command name), or '\0' when there is none;
char processStateOf(std::string_view stat);
// the file name of the first NUL-terminated argument of a /proc/<pid>/cmdline text;
std::string programNameOf(std::string_view cmdline);
// the file name of an /proc/<pid>/exe link target, without the " (deleted)" that
// marks a replaced executable.
std::string executableNameOf(std::string_view linkTarget);

}  // namespace platform
