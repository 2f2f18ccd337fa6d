// The module's one process-wide object: it joins the parts of the integration that do
// not know each other. The tool's event sink binds the callbacks that act on it; the
// mode-bar commands live here; the sink's worker waits on the message slot; the
// observers mark the end of the initial send; the usage telemetry is owned here.
//
// Built on first use by getPluginContext (while the module loads) and kept until
// process exit. Callbacks, toggles and holders are used on the host's main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vectorworks/commands.h"
#include "vectorworks/telemetry.h"

// The settings dialog (Qt stays out of this header: its keywords are macros).
class Settings;

namespace vectorworks {

// The callbacks that act on one event sink.
struct ContextCallbacks {
    std::function<void()> start;
    std::function<void()> stop;
    std::function<void(bool)> live;
    std::function<void(bool)> camera;
    std::function<void(bool)> allEvents;
};

class PluginContext {
public:
    // telemetry may be null (no usage events are sent then).
    explicit PluginContext(std::unique_ptr<SAUtil> telemetry);
    ~PluginContext();
    PluginContext(const PluginContext&) = delete;
    PluginContext& operator=(const PluginContext&) = delete;

    // The telemetry object, or null.
    SAUtil* telemetry() { return telemetry_.get(); }
    // Shuts the current telemetry object down and puts another in its place (already
    // initialised, or null). For a build that selects another back end, and for tests.
    void setTelemetry(std::unique_ptr<SAUtil> telemetry);

    // Binds the callbacks to an owner (the sink), replacing earlier ones.
    void bindCallbacks(const void* owner, ContextCallbacks callbacks);
    // Clears the callbacks when they are bound to owner; false when another owner (or
    // none) holds them.
    bool clearCallbacks(const void* owner);
    bool isBoundTo(const void* owner) const { return owner && owner == callbackOwner_; }
    bool hasStopCallback() const { return bool(callbacks_.stop); }
    // Each runs its callback when one is bound.
    void runStart();
    void runStop();
    // Runs the stop callback, keeping a message posted before and not yet taken by the
    // worker pending for it (a stop alone drops it with the wake flag).
    void runStopKeepingMessage();
    void runLive(bool on);
    void runCamera(bool on);
    void runAllEvents(bool on);

    // Creates the toggles and holders (all off), replacing earlier ones, and drops the
    // settings dialog of earlier commands.
    void createCommands();
    // 0 start/stop, 1 live, 2 camera toggle; 3 the send-light holder; 4 opens the
    // settings dialog; other indexes do nothing.
    void dispatchModeBarButton(int32_t index);
    // The settings dialog once button 4 opened it (until the commands are created
    // again, or Qt deleted it when the application quit); else null.
    Settings* settingsDialog() const;
    // State of toggle 0, 1 or 2; false for any other index or before createCommands.
    bool toggleState(int32_t index) const;
    // Clears the wake flag and puts every toggle back to off.
    void resetToggles();

    // Message slot: one pending text. Posting overwrites an unshown message, sets the
    // wake flag and signals the worker. Never call telemetry while holding the mutex.
    void postMessage(const std::u16string& text);
    // A copy of the pending message (it stays pending until the next post).
    std::u16string pendingMessage() const;
    // Sets the wake flag without a message (ends a worker's wait).
    void wake();
    // Worker side: waits until the wake flag is set, clears it, and returns.
    void waitForWake();
    // Worker side, for a worker with its own run flag: waits until the wake flag is set
    // or `running` is false. Takes the wake (clearing the flag) and returns true only
    // while running; a stopped worker leaves the wake for another worker.
    bool waitForWake(const std::atomic<bool>& running);
    // Wakes every waiting worker without setting the wake flag, so that each checks its
    // own run flag (a worker whose flag was cleared just before).
    void wakeWorkers();
    bool wakeFlag() const { return wake_.load(); }

    // Initial send. Marking it finished wakes waitInitialSend; clearing it clears the
    // failure too.
    void clearInitialSendFinished() {
        initialSendFailed_ = false;
        initialSendFinished_ = false;
    }
    void markInitialSendFinished();
    // Marks it finished with the renderer not holding the whole document (a failed
    // connection check or transfer).
    void markInitialSendFailed();
    bool isInitialSendFinished() const { return initialSendFinished_.load(); }
    bool initialSendFailed() const { return initialSendFailed_.load(); }
    // Wakes waitInitialSend so it evaluates its condition again (new progress).
    void notifyInitialSendWaiters();
    // Blocks until the initial send is marked finished, `done` (evaluated at each
    // wake-up, without any lock of the context held) answers true, or `limit` has
    // passed. Returns true unless the limit ended the wait.
    bool waitInitialSend(const std::function<bool()>& done, std::chrono::milliseconds limit);

    bool isUpdateAvailable() const;

private:
    // Fills the settings dialog from the settings file and the update check and shows
    // it, creating it first when there is none.
    void openSettingsDialog();

    std::unique_ptr<SAUtil> telemetry_;
    ContextCallbacks callbacks_;
    const void* callbackOwner_ = nullptr;

    mutable std::mutex mutex_;  // message, wake flag, worker condition variable
    std::condition_variable workerCv_;
    std::atomic<bool> wake_{false};
    std::u16string message_;

    std::unique_ptr<CommandToggle> startStop_;
    std::unique_ptr<CommandToggle> live_;
    std::unique_ptr<CommandToggle> camera_;
    std::unique_ptr<CommandHolder> sendLight_;
    std::unique_ptr<CommandHolder> sendView_;
    struct SettingsHolder;
    std::unique_ptr<SettingsHolder> settings_;  // made with the context; holds no dialog yet

    std::atomic<bool> initialSendFinished_{false};
    std::atomic<bool> initialSendFailed_{false};  // set before finished
    std::mutex initialSendMutex_;                 // only for the initial-send condition variable
    std::condition_variable initialSendCv_;
    uint64_t initialSendEvents_ = 0;  // counts marks and notifications, under initialSendMutex_
};

// The process-wide context, built on first use with the telemetry object of
// SAUtil::getInstance, initialised at once.
PluginContext& getPluginContext();

}  // namespace vectorworks
