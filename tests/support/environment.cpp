#include "tests/support/environment.h"

#include <dirent.h>
#include <stdlib.h>

namespace link_test {

namespace {

struct Variable {
    const char* name;
    const char* whenAbsent;
};

// Every variable that a test or a test tool changes, with the value an absent one gets:
// one that every reader of the module, the stand-in and the tools takes for unset ("",
// except where noted).
constexpr Variable kVariables[] = {
    {"HOME", ""},                         // the known folders' last fallback
    {"LD_LIBRARY_PATH", ""},              // mu::AddToDllSearchPath; the loader skips ""
    {"LINK_LOCAL_APPDATA", ""},           // platform::localAppDataVariable
    {"LINK_REGISTRY_ROOT", ""},           // platform::registryRootVariable
    {"LINK_SHM_PREFIX", ""},              // platform::kSharedMemoryPrefixVariable
    {"LINK_STALL_LIMIT_MS", ""},          // the connector's stall limit
    {"MATERIAL_TRACE_CHILD_FOLDER", ""},  // material_trace_test's child processes
    {"QT_QPA_PLATFORM", "offscreen"},     // Qt's platform for tests, unless one is chosen
    {"TMPDIR", "/tmp"},                   // std::filesystem takes "" for a missing folder
    // The module's web services (the three URLs are set below in any case).
    {"VANTREL_ANALYTICS_URL", ""},
    {"VANTREL_CA_FILE", ""},
    {"VANTREL_GA_MID_3", ""},
    {"VANTREL_GA_SECRET_3", ""},
    {"VANTREL_GA_URL", ""},
    {"VANTREL_UPDATE_URL", ""},
    {"XDG_CACHE_HOME", ""},   // the analytics kit's staging folder
    {"XDG_DATA_HOME", ""},    // the known folders
    {"XDG_RUNTIME_DIR", ""},  // named mutexes
};

// The module's web services: a closed port on this machine, so that nothing a test loads
// asks a resolver for the built-in outside names. A test that needs a server sets its own.
constexpr const char* kWebServices[] = {"VANTREL_UPDATE_URL", "VANTREL_ANALYTICS_URL",
                                        "VANTREL_GA_URL"};
constexpr const char* kClosedPort = "https://127.0.0.1:1";

}  // namespace

int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

bool createTestVariables(std::string& error) {
    if (const int threads = threadCount(); threads != 1) {
        error = std::to_string(threads) +
                " threads run: the environment can be extended safely only with one";
        return false;
    }
    for (const Variable& variable : kVariables)
        if (::setenv(variable.name, variable.whenAbsent, 0) != 0) {
            error = std::string("cannot create ") + variable.name;
            return false;
        }
    for (const char* name : kWebServices) ::setenv(name, kClosedPort, 1);
    return true;
}

bool setBeforeThreads(const char* name, const std::string& value) {
    return threadCount() == 1 && ::setenv(name, value.c_str(), 1) == 0;
}

bool changeVariable(const char* name, const std::string& value) {
    return ::getenv(name) && ::setenv(name, value.c_str(), 1) == 0;
}

}  // namespace link_test
