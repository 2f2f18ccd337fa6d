// Starting programs: an executable with an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace platform {

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts `executable` with exactly these arguments (each one element of the
    // program's argument vector after its own path, whatever blanks, quotes or
    // dashes it holds) in `workingFolder`, with this process's environment. True
    // when the program was started. Does not wait for it.
    virtual bool launch(const std::string& executable, const std::vector<std::string>& arguments,
                        const std::string& workingFolder) = 0;
};

// The process-wide launcher: posix_spawn, unless a test installed another
// (ScopedOverride<ProcessLauncher>). It reaps the programs it started: each launch
// first collects those that have ended, so an ended program stays a zombie only
// until the next launch (the process table does not count zombies).
ProcessLauncher& processLauncher();

// Collects the programs started by the process-wide launcher that have ended,
// without waiting for the others; returns how many were collected.
int reapLaunchedProcesses();

}  // namespace platform
