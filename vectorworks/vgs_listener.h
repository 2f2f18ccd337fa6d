// The graphics-system listener "QzVWPlugin" of one tool event sink: it registers with
// the host's graphics system at every start, answers the set-up with the tessellation
// level, routes every operation to the observer registered for its type, and during
// the initial send shows the host's progress window and keeps the main thread waiting
// until the first full send has ended.
//
// Threads: registering, the initial-send wait, enabling and unregistering run on the
// host's main thread; the operation and proxy-object listeners on the graphics-system
// thread. The host holds the listener's callables, which share ownership of the
// listener, so a call that arrives late never reaches a destroyed one; unregistering
// waits (bounded) for a call still running.
//
// The live registration of the name is kept with the name, not with the listener object
// that made it: whatever removes it (a stop, a start of any sink's listener) retires it,
// closing its gate before a newer link's client is installed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host.h"
#include "vectorworks/host_sdk.h"
#include "vectorworks/qz_observer.h"

namespace vectorworks {

class CallGate;

// The observers of one registration; an empty slot leaves its event types unrouted.
struct ObserverSet {
    std::shared_ptr<Qz::IQzObserver> object;
    std::shared_ptr<Qz::IQzObserver> camera;
    std::shared_ptr<Qz::IQzObserver> light;
    std::shared_ptr<Qz::IQzObserver> proxy;
};
using ObserverFactory = std::function<ObserverSet()>;

// The module's observers, fresh for each registration.
ObserverSet makeObservers();

// Event types routed to each observer, in mapping order.
inline constexpr int32_t kObjectObserverTypes[] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 2};
inline constexpr int32_t kLightObserverTypes[] = {16, 18, 17};
inline constexpr int32_t kProxyObserverTypes[] = {20, 21};
inline constexpr int32_t kCameraObserverType = 15;

// Retires the live registration of the listener name, whichever listener object made it:
// closes the registration's gate and waits for the calls inside, up to the limit of the
// listener that registered, then unregisters the name when the host holds it. For a call
// still inside at the limit the connector starts no further request, and it is reported
// to the debug output. Once every call has left (at the retire, or as the last late call
// leaves), the redeemed proxies (sharedProxyMap) go with the registration, unless a call
// of an earlier retired registration may still use them: they go as that call leaves.
// Empties the proxy registry. Main thread; a start calls it before it connects.
void retireListenerRegistration();

// The listener's answer to the set-up: the stored quality choice less 1, or 4 when
// no choice is stored (0).
int32_t tessellationLevel(int quality);
// The trace text of an event type (ends with a line feed); empty for a type outside 1
// to 24.
const char* eventTraceText(int32_t type);
// The switch of the event traces: while on, the listener sends each operation's trace
// text to the debug output (mu::DebugPrint). On from the start when a debugger is
// attached to the process, else off. Any thread.
void setEventTrace(bool on);
bool eventTrace();
// The progress the window shows for done of total: done / total * 100, 0 without a
// total.
double progressPercentage(double done, double total);

class VgsListener : public std::enable_shared_from_this<VgsListener> {
public:
    static constexpr const char16_t* kName = u"QzVWPlugin";

    struct Limits {
        // How long the progress window stays after a send of fewer than 20 operations.
        std::chrono::milliseconds hold{2000};
        // The initial-send wait gives up after this long without any operation from
        // the graphics system and without the send being marked finished.
        std::chrono::milliseconds quiet{120000};
        // The longest unregistering waits for a listener call still running.
        std::chrono::milliseconds unregister{120000};
        // Holds the progress window (a sleep; tests record it instead).
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    explicit VgsListener(ObserverFactory factory = makeObservers);
    VgsListener(ObserverFactory factory, Limits limits);
    ~VgsListener();
    VgsListener(const VgsListener&) = delete;
    VgsListener& operator=(const VgsListener&) = delete;

    // True from the start callback's begin to its end: only then are progress values
    // stored and the window shown.
    std::atomic<bool> initialSendRunning{false};

    // Main thread. Registers (retiring a registration of the same name first), with fresh
    // observers, then waits for the initial send when it runs. False when the host has
    // no graphics system or refused the registration.
    bool registerVgsListener();
    // Retires the live registration of the name (retireListenerRegistration), this
    // listener's or another's; turns live sync and camera following off.
    void unregisterVgsListener();
    // A fresh set of observers, each type mapped and enabled.
    void registerObservers();
    // Selector 0: all events (registering or unregistering too); 1: live sync (type 2
    // in the object observer); 2: camera following (type 15 in the camera observer).
    void enableEvents(int32_t selector);
    void disableEvents(int32_t selector);

    // Graphics-system thread. An operation of a call whose gate is closed (a stopped link)
    // is traced and answered, and goes no further.
    void onVgsOperation(platform::host::Operation& operation);
    void onVgsProxyObjects(platform::host::ProxyObjectArgs& args);
    void dispatchToObserver(platform::host::Operation& operation);

    // The observer mapped to a type, or null.
    std::shared_ptr<Qz::IQzObserver> observer(int32_t type) const;
    // Whether the last initial-send wait ended because the graphics system went quiet.
    bool lastWaitTimedOut() const { return lastWaitTimedOut_; }

private:
    void openProgress();
    void waitInitialSend();
    bool progressStep();
    // Stores the progress an operation carries and wakes the initial-send wait when the
    // window would move. Called as a call that may act (CallGate::act).
    void storeProgress(const platform::host::Operation& operation);
    // Lets observers go as a call of the last registration's gate (lastGate_).
    void releaseObservers(std::map<int32_t, std::shared_ptr<Qz::IQzObserver>>& observers);
    void setAllEvents(bool on);
    void setSelectedEvent(int32_t selector, bool on);

    ObserverFactory factory_;
    Limits limits_;

    mutable std::mutex observersMutex_;  // the observer map
    std::map<int32_t, std::shared_ptr<Qz::IQzObserver>> observers_;

    std::mutex progressMutex_;  // done, total, shown and wakePending
    double done_ = 0;
    double total_ = 0;
    // The percentage the window shows; operations wake the wait only once the progress
    // they bring would move it.
    double shown_ = 0;
    bool wakePending_ = false;  // an operation woke the wait, which has not looked yet
    std::atomic<uint64_t> operationsSeen_{0};
    host_sdk::Ref<platform::host::ProgressWindow> progress_;
    bool lastWaitTimedOut_ = false;

    uint64_t materialProxyCounter_ = 0;  // graphics-system thread only
    // The gate of this listener's last registration (main thread), closed while it has none
    // (before the first, or when the host refused it): its observers go as calls of it, so
    // that once it is retired they clear nothing a newer link holds.
    std::shared_ptr<CallGate> lastGate_;
};

}  // namespace vectorworks
