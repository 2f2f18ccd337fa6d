/*
 * Finds the live processes that run a given executable by walking /proc. For each numeric entry it
 * reads a state letter, an executable name (from the exe link, else from cmdline) and, in a
 * private run, the start environment. findProcesses combines these filters, ProcTable::isRunning
 * only asks whether any were found, and processTable returns an installed override in place of the
 * static ProcTable. The decoders processStateOf, programNameOf and executableNameOf work on text
 * alone and never touch the file system.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "platform/override.h"
#include "platform/regular_file.h"
#include "platform/shared_memory.h"

namespace platform {
namespace {

std::string_view fileNameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// At most `limit` bytes of a /proc file; empty when it cannot be read.
std::string readProcFile(const std::string& path, size_t limit) {
    std::string bytes;
    RegularFile(path).readPrefix(bytes, limit);
    return bytes;
}

std::string executableNameOfProcess(const std::string& folder) {
    char target[4096];
    // readlink neither adds a NUL nor reports truncation, so a length that fills the whole buffer
    // counts as unreadable and the code falls back to cmdline.
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof(target));
    if (length > 0 && size_t(length) < sizeof(target))
        return executableNameOf(std::string_view(target, size_t(length)));
    return programNameOf(readProcFile(folder + "/cmdline", 4096));
}

// A private run's processes: those started with the same shared-memory prefix in their
// environment. Empty when the names are the renderer's own (every process counts).
std::string privateRunEntry() {
    const char* prefix = std::getenv(kSharedMemoryPrefixVariable);
    if (!prefix || !*prefix)
        return {};
    // With prefix p the entry is the variable's name, '=' and p, and it must equal a whole
    // NUL-separated string, so a value that only begins with p does not match.
    return std::string(kSharedMemoryPrefixVariable) + "=" + prefix;
}

bool startedInRun(const std::string& folder, const std::string& entry) {
    if (entry.empty())
        return true;
    // The environment the process was started with, NUL-separated; a longer one is
    // read only as far as the limit.
    const std::string environment = readProcFile(folder + "/environ", 1 << 20);
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (std::string_view(environment).substr(start, end - start) == entry)
            return true;
        start = end + 1;
    }
    return false;
}

class ProcTable final : public ProcessTable {
public:
    bool isRunning(std::string_view executableName) override {
        return !findProcesses(executableName).empty();
    }
};

}  // namespace

char processStateOf(std::string_view stat) {
    const size_t close = stat.rfind(')');
    // The last ')' is used because the command name in parentheses may itself hold ')' or spaces;
    // for "12 (a) b) S 1" close is the ')' after b, so the state is 'S'.
    if (close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 1] != ' ')
        return '\0';
    return stat[close + 2];
}

std::string programNameOf(std::string_view cmdline) {
    return std::string(fileNameOf(cmdline.substr(0, cmdline.find('\0'))));
}

std::string executableNameOf(std::string_view linkTarget) {
    constexpr std::string_view deleted = " (deleted)";
    if (linkTarget.size() > deleted.size() && linkTarget.ends_with(deleted))
        linkTarget.remove_suffix(deleted.size());
    return std::string(fileNameOf(linkTarget));
}

std::vector<int> findProcesses(std::string_view executableName) {
    std::vector<int> found;
    if (executableName.empty())
        return found;  // kernel threads have no executable
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    const std::string runEntry = privateRunEntry();
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view pid = entry->d_name;
        // Only all-digit names are processes; "self" and the other entries of /proc are skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const std::string folder = "/proc/" + std::string(pid);
        const char state = processStateOf(readProcFile(folder + "/stat", 1024));
        // Ended processes (zombie, dead) and ones that vanished meanwhile.
        if (state == '\0' || state == 'Z' || state == 'X' || state == 'x')
            continue;
        // from_chars leaves out a digit string too large for int instead of storing a wrong id.
        int id = 0;
        if (executableNameOfProcess(folder) == executableName && startedInRun(folder, runEntry) &&
            std::from_chars(pid.data(), pid.data() + pid.size(), id).ec == std::errc())
            found.push_back(id);
    }
    return found;
}

ProcessTable& processTable() {
    static ProcTable system;
    return current<ProcessTable>(system);
}

}  // namespace platform
