// The result of the plug-in update check: whether a newer plug-in exists and, when
// it does, where to get it. Written by the update reply on an HTTP worker thread,
// read on the host's main thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vectorworks {

class UpdateInfo {
public:
    struct Texts {
        std::string address;        // the upgrade page
        std::string latestVersion;  // the newest version's text
        std::string updateLogUrl;   // the change log; empty when the reply had none
    };

    // True once a reply offered an upgrade; never turns off again in a process.
    bool canUpgrade() const { return canUpgrade_.load(std::memory_order_acquire); }

    // Stores the texts and then sets the flag, both under the lock, so a reader that
    // sees the flag always finds the texts of the same reply.
    void publishUpgrade(Texts texts);

    // A consistent copy of the texts.
    Texts texts() const;

private:
    mutable std::mutex mutex_;
    Texts texts_;
    std::atomic<bool> canUpgrade_{false};
};

// The process-wide update result, constructed on first use.
UpdateInfo& getUpdateInfo();

}  // namespace vectorworks
