#include "vectorworks/vgs_listener.h"

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "mu/debug.h"
#include "vectorworks/call_gate.h"
#include "vectorworks/camera_observer.h"
#include "vectorworks/light_observer.h"
#include "vectorworks/object_observer.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/proxy.h"
#include "vectorworks/proxy_observer.h"
#include "vectorworks/proxy_readers.h"
#include "vectorworks/settings_file.h"
#include "vectorworks/sync_client.h"

namespace vectorworks {

using namespace platform::host;

namespace {

// Whether a debugger (a tracer) is attached to the process.
bool debuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stol(line.substr(10)) != 0;
    return false;
}

// The event-trace switch, read once from the process when first used.
std::atomic<bool>& eventTraceSwitch() {
    static std::atomic<bool> on{debuggerAttached()};
    return on;
}

// The live registration of the listener name: the gate of its calls and the longest its
// retire waits for them. There is one name, so one registration, whichever listener
// object made it.
struct LiveRegistration {
    std::mutex mutex;  // gate, limit and lateRegistrations; held while proxies are emptied
    std::shared_ptr<CallGate> gate;
    std::chrono::milliseconds limit{0};
    // Retired registrations that a call was still inside when their retire gave up waiting.
    int lateRegistrations = 0;
};

LiveRegistration& liveRegistration() {
    static LiveRegistration registration;
    return registration;
}

// Once every call of a retired registration has left (`late`: its retire gave up waiting
// for one), on the thread of the last to leave: its redeemed proxies go with it, unless a
// call of an earlier retired registration may still use them, whose own last call then
// empties them. Calls run on the graphics thread one at a time, so none of a newer link
// has redeemed anything before a late call has left.
void dropRedeemedProxiesOfRetired(bool late) {
    auto& live = liveRegistration();
    std::lock_guard lock(live.mutex);
    if (late)
        --live.lateRegistrations;
    if (live.lateRegistrations == 0)
        Qz::clearSharedProxies();
}

// A gate that admits no call: the observers of a listener that holds no registration go as
// calls of it, so what they would clear stays with whatever link runs.
std::shared_ptr<CallGate> closedGate() {
    auto gate = std::make_shared<CallGate>();
    [[maybe_unused]] const bool idle = gate->close(std::chrono::milliseconds(0));
    return gate;
}

}  // namespace

void retireListenerRegistration() {
    std::shared_ptr<CallGate> gate;
    std::chrono::milliseconds limit{0};
    {
        auto& live = liveRegistration();
        std::lock_guard lock(live.mutex);
        gate = std::exchange(live.gate, nullptr);
        limit = live.limit;
    }
    // Closed before the host lets the listener go: a call that arrives meanwhile is turned
    // away, and a listener that goes with the host's callables leaves as a stopped link.
    // A host that returns before a running call has ended still leaves the registration
    // unused: a call that outlasts the limit acts no more (CallGate::mayAct and act), and
    // its request in flight is the last the connector sends for it.
    if (gate) {
        const bool late = !gate->close(limit);
        if (late) {
            stopSyncClientRequests();
            mu::DebugPrint("listener: a call still runs %lld ms after unregistering\n",
                           static_cast<long long>(limit.count()));
            std::lock_guard lock(liveRegistration().mutex);
            ++liveRegistration().lateRegistrations;
        }
        // The registration's redeemed proxies go with it once its calls have left (here,
        // when none is inside any more), since its observers may go later as calls of the
        // closed gate and then clear nothing.
        gate->afterCalls([late] { dropRedeemedProxiesOfRetired(late); });
    }
    if (auto graphics = host_sdk::query<GraphicsSystem>(kGraphicsSystemId);
        graphics && graphics->hasListener(VgsListener::kName))
        graphics->unregisterListener(VgsListener::kName);
    Qz::clearProxies();
}

ObserverSet makeObservers() {
    ObserverSet set;
    set.object = std::make_shared<Qz::QzObjectObserver>();
    set.camera = std::make_shared<Qz::QzCameraObserver>();
    set.light = std::make_shared<Qz::QzLightObserver>();
    set.proxy = std::make_shared<Qz::QzProxyObserver>();
    return set;
}

int32_t tessellationLevel(int quality) {
    return quality == 0 ? 4 : quality - 1;
}

const char* eventTraceText(int32_t type) {
    static const char* const texts[] = {
        "",
        "myRenderPlugin VGS::Event_ChangeBlockBegin\n",
        "myRenderPlugin VGS::Event_ChangeBlockEnd\n",
        "myRenderPlugin VGS::Event_ListenerSetup\n",
        "myRenderPlugin::Event_ListenerSetdown\n",
        "myRenderPlugin VGS::Event_TessellationAdd\n",
        "myRenderPlugin VGS::Event_TessellationRemove\n",
        "myRenderPlugin VGS::Event_TessellationModify\n",
        "myRenderPlugin VGS::Event_ObjectAdd\n",
        "myRenderPlugin VGS::Event_ObjectRemove\n",
        "myRenderPlugin VGS::Event_ObjectModifyTransform\n",
        "myRenderPlugin VGS::Event_ObjectModifyMaterial\n",
        "myRenderPlugin VGS::Event_MaterialAdd\n",
        "myRenderPlugin VGS::Event_MaterialRemove\n",
        "myRenderPlugin VGS::Event_MaterialModify\n",
        "myRenderPlugin VGS::Event_CameraModify\n",
        "myRenderPlugin VGS::Event_LightAdd\n",
        "myRenderPlugin VGS::Event_LightRemove\n",
        "myRenderPlugin VGS::Event_LightModify\n",
        "myRenderPlugin VGS::Event_ProxyObjectAdd\n",
        "myRenderPlugin VGS::Event_ProxyObjectModify\n",
        "myRenderPlugin VGS::Event_ProxyObjectRemove\n",
        "myRenderPlugin VGS::Event_ClipCubeAdd\n",
        "myRenderPlugin VGS::Event_ClipPlanesModify\n",
        "myRenderPlugin VGS::Event_ClipCubeRemove\n",
    };
    return type >= 1 && type <= 24 ? texts[type] : "";
}

void setEventTrace(bool on) {
    eventTraceSwitch() = on;
}

bool eventTrace() {
    return eventTraceSwitch();
}

double progressPercentage(double done, double total) {
    return total > 0 ? done / total * 100 : 0;
}

VgsListener::VgsListener(ObserverFactory factory) : VgsListener(std::move(factory), Limits{}) {}

VgsListener::VgsListener(ObserverFactory factory, Limits limits)
    : factory_(std::move(factory)), limits_(std::move(limits)), lastGate_(closedGate()) {
    if (!limits_.sleep)
        limits_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

VgsListener::~VgsListener() {
    std::map<int32_t, std::shared_ptr<Qz::IQzObserver>> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers.swap(observers_);
    }
    releaseObservers(observers);
}

void VgsListener::releaseObservers(std::map<int32_t, std::shared_ptr<Qz::IQzObserver>>& observers) {
    CallGate::Call call(*lastGate_);
    observers.clear();
}

bool VgsListener::registerVgsListener() {
    auto graphics = host_sdk::query<GraphicsSystem>(kGraphicsSystemId);
    if (!graphics)
        return false;
    // The registration of the name, whichever listener made it, is retired before this
    // one's observers exist.
    unregisterVgsListener();
    registerObservers();
    if (HostMain* host = host_sdk::main()) {
        int32_t value = 0;
        if (!host->preference(8278, value) || value != 2)
            host->setPreference(8278, 2);
    }
    openProgress();

    auto gate = std::make_shared<CallGate>();
    auto self = shared_from_this();
    const bool registered = graphics->registerListener(
        kName,
        [self, gate](Operation& operation) {
            if (CallGate::Call call(*gate); call)
                self->onVgsOperation(operation);
        },
        [self, gate](ProxyObjectArgs& args) {
            if (CallGate::Call call(*gate); call)
                self->onVgsProxyObjects(args);
        },
        true, false);
    if (!registered) {
        // No operation will arrive: waiting for the initial send would never end.
        if (progress_)
            progress_->close();
        progress_.reset();
        return false;
    }
    {
        auto& live = liveRegistration();
        std::lock_guard lock(live.mutex);
        live.gate = gate;
        live.limit = limits_.unregister;
    }
    lastGate_ = std::move(gate);
    waitInitialSend();
    return true;
}

void VgsListener::unregisterVgsListener() {
    retireListenerRegistration();
    if (host_sdk::query<GraphicsSystem>(kGraphicsSystemId)) {
        disableEvents(1);
        disableEvents(2);
    }
}

void VgsListener::registerObservers() {
    const ObserverSet set = factory_ ? factory_() : ObserverSet{};
    std::map<int32_t, std::shared_ptr<Qz::IQzObserver>> replaced;
    {
        std::lock_guard lock(observersMutex_);
        replaced.swap(observers_);
        auto map = [&](int32_t type, const std::shared_ptr<Qz::IQzObserver>& observer) {
            observers_[type] = observer;
            if (observer)
                Qz::setEventEnabled(*observer, type, true);
        };
        for (int32_t type : kObjectObserverTypes) map(type, set.object);
        for (int32_t type : kLightObserverTypes) map(type, set.light);
        for (int32_t type : kProxyObserverTypes) map(type, set.proxy);
        map(kCameraObserverType, set.camera);
    }
    releaseObservers(replaced);
}

void VgsListener::enableEvents(int32_t selector) {
    if (selector == 0) {
        registerVgsListener();
        setAllEvents(true);
    } else {
        setSelectedEvent(selector, true);
    }
}

void VgsListener::disableEvents(int32_t selector) {
    if (selector == 0) {
        setAllEvents(false);
        unregisterVgsListener();
    } else {
        setSelectedEvent(selector, false);
    }
}

void VgsListener::setAllEvents(bool on) {
    std::lock_guard lock(observersMutex_);
    for (auto& [type, observer] : observers_)
        if (observer)
            Qz::setEventEnabled(*observer, type, on);
}

void VgsListener::setSelectedEvent(int32_t selector, bool on) {
    const int32_t type = selector == 1 ? 2 : selector == 2 ? kCameraObserverType : 0;
    if (type == 0)
        return;
    if (auto target = observer(type))
        Qz::setEventEnabled(*target, type, on);
}

std::shared_ptr<Qz::IQzObserver> VgsListener::observer(int32_t type) const {
    std::lock_guard lock(observersMutex_);
    auto it = observers_.find(type);
    return it == observers_.end() ? nullptr : it->second;
}

void VgsListener::onVgsOperation(Operation& operation) {
    try {
        if (const char* text = eventTraceText(operation.type); *text && eventTrace())
            mu::DebugPrint("%s", text);
        // The setting as it stands when the graphics system sets the listener up.
        if (operation.type == 3)
            operation.tessellationLevel = tessellationLevel(readTessellationQuality());
        ++operationsSeen_;
        // Through the gate: a call of a stopped link moves no progress window and wakes no
        // wait of a newer start, and reaches no observer, not even one that a newer
        // registration of this listener put in the place of its own.
        std::shared_ptr<Qz::IQzObserver> target;
        CallGate::act([&] {
            if (initialSendRunning && operation.total != 0)
                storeProgress(operation);
            target = observer(operation.type);
        });
        // The progress lock is released: an observer's own locks are never taken with it.
        if (target)
            target->onEvent(operation);
    } catch (...) {
        // Nothing thrown by an observer or the connector goes back into the host.
    }
}

void VgsListener::storeProgress(const Operation& operation) {
    bool moves = false;
    {
        std::lock_guard lock(progressMutex_);
        done_ = double(operation.done);
        total_ = double(operation.total);
        moves = !wakePending_ && progressPercentage(done_, total_) - shown_ > 1;
        wakePending_ = wakePending_ || moves;
    }
    // The wait wakes only to move the window (the end of the send wakes it too), once
    // until it has looked: it then reads the latest progress.
    if (moves)
        getPluginContext().notifyInitialSendWaiters();
}

void VgsListener::onVgsProxyObjects(ProxyObjectArgs& args) {
    try {
        Qz::readProxyObjects(args, materialProxyCounter_);
    } catch (...) {
        // The host gets no answer for these objects.
    }
}

void VgsListener::dispatchToObserver(Operation& operation) {
    if (auto target = observer(operation.type))
        target->onEvent(operation);
}

void VgsListener::openProgress() {
    if (!initialSendRunning)
        return;
    getPluginContext().clearInitialSendFinished();
    progress_ = host_sdk::query<ProgressWindow>(kProgressWindowId);
    if (!progress_)
        return;
    progress_->open(1);
    progress_->setTitle(u"Sending to Va Dirozo");
    progress_->start(0, 100);
}

bool VgsListener::progressStep() {
    int32_t steps = 0;
    {
        std::lock_guard lock(progressMutex_);
        wakePending_ = false;
        const double percentage = progressPercentage(done_, total_);
        if (percentage - shown_ > 1) {
            steps = int32_t(percentage - shown_);
            shown_ = percentage;
        }
    }
    // The host is called without the lock: the graphics thread may store progress.
    if (steps != 0 && progress_)
        progress_->advance(steps);
    auto& context = getPluginContext();
    // A connection check or transfer that fails during the initial send marks it finished
    // too.
    return context.isInitialSendFinished() || !context.toggleState(0);
}

void VgsListener::waitInitialSend() {
    if (!initialSendRunning)
        return;
    {
        std::lock_guard lock(progressMutex_);
        if (done_ > 0)
            done_ = 0;
        shown_ = 0;
        wakePending_ = false;
    }
    auto& context = getPluginContext();
    lastWaitTimedOut_ = false;
    // Wakes when the progress shown would move and at the mark of the initial send, and
    // once a second to tell whether the graphics system has gone quiet: it gives up only
    // when that lasted the whole limit.
    const auto slice = std::min<std::chrono::milliseconds>(limits_.quiet, std::chrono::seconds(1));
    uint64_t seen = operationsSeen_;
    auto quietSince = std::chrono::steady_clock::now();
    while (!context.waitInitialSend([&] { return progressStep(); }, slice)) {
        const auto now = std::chrono::steady_clock::now();
        if (operationsSeen_ != seen) {
            seen = operationsSeen_;
            quietSince = now;
        } else if (now - quietSince >= limits_.quiet) {
            lastWaitTimedOut_ = true;
            break;
        }
    }
    double total = 0;
    {
        std::lock_guard lock(progressMutex_);
        total = total_;
    }
    // The graphics thread may store progress during the hold: the lock is not held.
    if (total < 20)
        limits_.sleep(limits_.hold);
    if (progress_)
        progress_->close();
    progress_.reset();
    std::lock_guard lock(progressMutex_);
    done_ = 0;
    total_ = 0;
    shown_ = 0;
    wakePending_ = false;
}

}  // namespace vectorworks
