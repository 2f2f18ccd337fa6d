/*
 * Starts programs with posix_spawn and keeps the ids of the children it started so that they can
 * be reaped later. launch builds a null-terminated argument vector, adds a change of working
 * folder to the spawn actions when one is given, and records the new child's id under the mutex.
 * reap, run at the start of every launch and by reapLaunchedProcesses, collects ended children
 * without blocking. processLauncher hands out an installed override in place of the single static
 * SpawnLauncher, but reapLaunchedProcesses always reaps that static one.
 */
#include "platform/process_launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "platform/override.h"

extern char** environ;

namespace platform {
namespace {

class SpawnLauncher final : public ProcessLauncher {
public:
    bool launch(const std::string& executable, const std::vector<std::string>& arguments,
                const std::string& workingFolder) override {
        reap();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(executable.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // posix_spawn needs the vector to end with a null pointer; the pointers borrow the
        // strings' storage, which lives for the whole spawn call.
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        pid_t pid = -1;
        int error = workingFolder.empty()
                        ? 0
                        : posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        if (error == 0)
            error = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            return false;
        std::lock_guard lock(mutex_);
        children_.push_back(pid);
        return true;
    }

    int reap() {
        std::lock_guard lock(mutex_);
        int reaped = 0;
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            const pid_t result = ::waitpid(*it, &status, WNOHANG);
            // Ended (collected now) or no longer our child to wait for.
            if (result == *it || result < 0) {
                reaped += result == *it;
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
        return reaped;
    }

private:
    std::mutex mutex_;
    std::vector<pid_t> children_;
};

SpawnLauncher& spawnLauncher() {
    static SpawnLauncher system;
    return system;
}

}  // namespace

ProcessLauncher& processLauncher() {
    return current<ProcessLauncher>(spawnLauncher());
}

int reapLaunchedProcesses() {
    return spawnLauncher().reap();
}

}  // namespace platform
