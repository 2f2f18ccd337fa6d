/*
 * The sink ties host events to the process-wide plug-in context. Host notifications post a
 * localized message into the context. The sink's worker thread then wakes and posts a host
 * request. When the host runs that request, it reaches onToolEvent through a shared RequestTarget,
 * which stops the link and shows the alert. Because the RequestTarget outlives the sink, a queued
 * request can find the sink gone. Start and stop arrive as context callbacks that this sink binds
 * on activation. They drive the listener and the mode bar the sink stored then.
 */
#include "vectorworks/sync_tool_event_sink.h"

#include <QString>
#include <string>

#include "vectorworks/material_trace.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/settings_file.h"
#include "vectorworks/sync_client.h"
#include "vectorworks/update_check.h"

namespace QzVantrelForVectorWorks {

using namespace platform::host;
namespace host_sdk = vectorworks::host_sdk;
using vectorworks::getPluginContext;

namespace {

// Whether the tool is inactive: a property of the tool, not of one sink.
std::atomic<bool> gToolInactive{false};

const std::u16string kImages = host_sdk::kResourceId + u"/Images/";

// Compares through QString with Qt::CaseInsensitive, so the pending message matches the localized
// "no_popup" text in any letter case.
bool equalsIgnoringCase(const std::u16string& a, const std::u16string& b) {
    return QString::fromUtf16(a.data(), int(a.size()))
               .compare(QString::fromUtf16(b.data(), int(b.size())), Qt::CaseInsensitive) == 0;
}

// getClientId returns the id's length plus one. An id of 32 characters gives 33, which fits the
// 64-byte buffer and is returned. An id of 64 or more characters, or a result below 1, gives an
// empty string.
std::string clientId() {
    char buffer[64] = {};
    const int32_t needed = vectorworks::getClientId(buffer, sizeof buffer);
    return needed >= 1 && uint32_t(needed) <= sizeof buffer ? buffer : "";
}

// The context may have no telemetry object, and then nothing is sent.
void sendStatistics() {
    if (auto* telemetry = getPluginContext().telemetry())
        telemetry->sendStatistics();
}

// Runs a host entry's body; nothing thrown inside goes back into the host.
template <class Body>
auto guarded(Body&& body, decltype(body()) fallback) noexcept -> decltype(body()) {
    // Returns the fallback value when the body throws anything. This lets each host entry stay
    // noexcept.
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

// What a queued request calls: the sink while it lives, nothing after.
struct QzSyncTool_EventSink::RequestTarget {
    std::mutex mutex;
    QzSyncTool_EventSink* sink = nullptr;

    // The sink pointer is read and a reference taken under the same mutex the destructor uses to
    // clear it. A request therefore gets either a live, held sink or nothing, and then returns
    // false.
    bool run(ModeBar& modeBar) {
        QzSyncTool_EventSink* target = nullptr;
        {
            std::lock_guard lock(mutex);
            if (!sink || !sink->tryAddRef())
                return false;
            target = sink;
        }
        const bool answered = target->onToolEvent(modeBar);
        // This may be the last reference, and then the sink is destroyed here on the thread that
        // ran the request.
        target->release();
        return answered;
    }
};

// Without a listener argument, the sink makes its own listener.
QzSyncTool_EventSink::QzSyncTool_EventSink(void* /*hostContext*/,
                                           std::shared_ptr<vectorworks::VgsListener> listener)
    : listener_(listener ? std::move(listener) : std::make_shared<vectorworks::VgsListener>()),
      requestTarget_(std::make_shared<RequestTarget>()) {
    // The target must point at the sink before the worker starts, because the worker's posted
    // requests go through it.
    requestTarget_->sink = this;
    // Set before the thread starts so that the worker loop's first wait does not see a stopped
    // sink and exit at once.
    running_ = true;
    // A failing update check is swallowed, so construction goes on.
    guarded(
        [] {
            vectorworks::startUpdateCheck(clientId());
            return true;
        },
        false);
    getPluginContext().createCommands();
    // With no host interface, no notifications are registered and the worker never posts anything.
    host_ = host_sdk::query<HostMain>(kHostMainId);
    if (host_)
        for (int32_t code : kHostNotificationCodes)
            host_->addNotification(code, this, [this](int32_t c, uint64_t data) {
                // The callback captures this. That stays valid because the destructor removes
                // every registration before the sink memory goes away.
                guarded(
                    [&] {
                        onHostNotification(c, data);
                        return true;
                    },
                    false);
            });
    // Started last, after every member the loop reads has been set.
    worker_ = std::thread([this] { syncWorkerLoop(); });
}

// The order matters. Queued requests are first cut off from the sink. Then the link is stopped and
// the callbacks cleared, but only when this sink bound them. Notifications are removed before the
// worker is told to end and joined.
QzSyncTool_EventSink::~QzSyncTool_EventSink() {
    {
        std::lock_guard lock(requestTarget_->mutex);
        requestTarget_->sink = nullptr;
    }
    auto& context = getPluginContext();
    if (context.isBoundTo(this)) {
        guarded(
            [&] {
                context.runStop();
                return true;
            },
            false);
        context.clearCallbacks(this);
    }
    if (host_)
        for (int32_t code : kHostNotificationCodes) host_->removeNotification(code, this);
    // running_ must be false before the wake, so this sink's waitForWake returns false and its
    // loop ends. Other sinks' loops go on waiting.
    running_ = false;
    context.wakeWorkers();
    if (worker_.joinable())
        worker_.join();
}

void QzSyncTool_EventSink::addRef() {
    ++references_;
}

// compare_exchange_weak reloads count when it fails, so the loop retries until it adds one or sees
// zero. For example, 1 becomes 2 and returns true, while 0 returns false, so a sink whose last
// release has begun is never revived.
bool QzSyncTool_EventSink::tryAddRef() {
    int32_t count = references_.load();
    while (count > 0)
        if (references_.compare_exchange_weak(count, count + 1))
            return true;
    return false;
}

void QzSyncTool_EventSink::release() {
    // The destructor is private, so the last release is the only way a sink is destroyed.
    if (--references_ == 0)
        delete this;
}

void QzSyncTool_EventSink::syncWorkerLoop() {
    auto& context = getPluginContext();
    // Only this sink's run flag ends the loop; another sink's release wakes it without
    // a message, and it goes on waiting.
    while (context.waitForWake(running_)) {
        // Without a host there is nothing to post to, and the loop waits again.
        if (!host_)
            continue;
        // The lambda holds its own copy of the shared target, so the target stays alive while the
        // request is queued even after the sink is gone.
        auto target = requestTarget_;
        guarded(
            [&] {
                return host_->postRequest(kWorkerRequestCode, [target](ModeBar& modeBar) {
                    return guarded([&] { return target->run(modeBar); }, false);
                });
            },
            false);
    }
}

bool QzSyncTool_EventSink::onActivate(ModeBar& modeBar) {
    return guarded(
        [&] {
            // The flag is process-wide, so activating any sink marks the tool active for all
            // sinks.
            gToolInactive = false;
            // Kept so that start, stop and button handlers can update this mode bar later. It is
            // used on the main thread only.
            modeBar_ = &modeBar;
            // Binding on activation makes the sink that was activated last the one the context
            // calls.
            bindContextCallbacks();
            paintModeBar(modeBar);
            return true;
        },
        false);
}

void QzSyncTool_EventSink::onDeactivate() {
    gToolInactive = true;
}

void QzSyncTool_EventSink::onModeBarButton(int32_t index) {
    guarded(
        [&] {
            auto& context = getPluginContext();
            context.dispatchModeBarButton(index);
            // Help is rebuilt because the sync button's help text depends on toggle 1, which the
            // button press may have flipped.
            if (modeBar_)
                updateModeBarHelp(*modeBar_, context.toggleState(1));
            return true;
        },
        false);
}

bool QzSyncTool_EventSink::onToolEvent(ModeBar& modeBar) {
    return guarded(
        [&] {
            auto& context = getPluginContext();
            // Every posted message ends a running link (a renderer that went away, a
            // closed document, a sheet layer): stopped, so that what is shown and what
            // the renderer holds agree. Only a running link: flipping a toggle that is
            // already off (a start that failed) would start a new connection instead.
            if (context.toggleState(0))
                context.dispatchModeBarButton(0);
            // While the tool is inactive, the mode bar passed in is left untouched.
            if (!gToolInactive)
                modeBar.setButtonState(0, 0);
            const std::u16string message = context.pendingMessage();
            // Any key whose localized text equals the "no_popup" text stops the link without an
            // alert. onHostNotification uses that key for DOCG with data 0 and for dcop or DCLS
            // while syncing.
            if (!equalsIgnoringCase(message, host_sdk::toolString(u"no_popup")))
                host_sdk::showAlert(message);
            return true;
        },
        false);
}

void QzSyncTool_EventSink::bindContextCallbacks() {
    auto& context = getPluginContext();
    // The callbacks are given as start, stop, then three bool callbacks that enable or disable
    // listener event groups 1, 2 and 0, in that order.
    context.bindCallbacks(
        this, {[this] { onStart(); }, [this] { onStop(); },
               [this](bool on) { on ? listener_->enableEvents(1) : listener_->disableEvents(1); },
               [this](bool on) { on ? listener_->enableEvents(2) : listener_->disableEvents(2); },
               [this](bool on) { on ? listener_->enableEvents(0) : listener_->disableEvents(0); }});
}

void QzSyncTool_EventSink::onStart() {
    vectorworks::clearAssetFolder();
    // Raised only while the listener registers, so work the registration triggers can tell the
    // initial send from later changes.
    listener_->initialSendRunning = true;
    listener_->registerVgsListener();
    if (modeBar_) {
        for (int32_t button : {1, 2, 3}) modeBar_->enableButton(button, true);
        modeBar_->setButtonState(1, 1);
        modeBar_->setButtonState(2, 1);
    }
    listener_->initialSendRunning = false;
}

// The listener is unregistered first so that no more graphics events are sent. Then buttons 1, 2
// and 0 are turned off, buttons 1 to 3 are disabled, and the toggles are reset.
void QzSyncTool_EventSink::onStop() {
    listener_->unregisterVgsListener();
    // The link stops with its trail complete in the file.
    vectorworks::flushTraceLog();
    if (modeBar_) {
        for (int32_t button : {1, 2, 0}) modeBar_->setButtonState(button, 0);
        for (int32_t button : {1, 2, 3}) modeBar_->enableButton(button, false);
    }
    getPluginContext().resetToggles();
}

// Sends a message only while toggle 0 (syncing) is on, except for statistics. For example, VIEW
// while syncing on a non-perspective view posts "view_not_support". The worker then stops the link
// and shows that text.
void QzSyncTool_EventSink::onHostNotification(int32_t code, uint64_t data) {
    auto& context = getPluginContext();
    const bool syncing = context.toggleState(0);
    const char16_t* key = nullptr;
    bool statistics = false;
    if (code == fourCharCode("DOCG")) {
        if (syncing && data == 0)
            key = u"no_popup";
    } else if (code == fourCharCode("LAYR")) {
        if (syncing && host_sdk::isActiveLayerSheet())
            key = u"layer_not_support";
    } else if (code == fourCharCode("VIEW")) {
        if (syncing && !host_sdk::isViewPerspective())
            key = u"view_not_support";
    } else if (code == fourCharCode("dcop") || code == fourCharCode("DCLS")) {
        if (syncing)
            key = u"no_popup";
        else
            statistics = true;
    } else if (code == fourCharCode("APSD")) {
        statistics = true;
    }
    if (key)
        context.postMessage(host_sdk::toolString(key));
    // Telemetry is never called under the context mutex.
    if (statistics)
        sendStatistics();
}

void QzSyncTool_EventSink::paintModeBar(ModeBar& modeBar) {
    // dark stays true unless the host's variable read sets it, so a missing host gives the dark
    // icons.
    bool dark = true;
    if (HostMain* host = host_sdk::main())
        host->variableBool(7013, dark);
    const std::u16string theme = dark ? u"dark" : u"light";
    auto& context = getPluginContext();
    const std::u16string badge = context.isUpdateAvailable() ? u"_badge" : u"";
    const bool started = context.toggleState(0);
    const bool live = context.toggleState(1);
    const bool camera = context.toggleState(2);

    // Button indices follow the order they are added: 0 play, 1 sync, 2 viewport, 3 light, 4
    // setting. The enable and state calls elsewhere use these indices.
    modeBar.addButton(kImages + u"Play_" + theme + u".png", started ? 1 : 0);
    modeBar.addButton(kImages + u"Sync_" + theme + u".png", started && live ? 1 : 0);
    modeBar.addButton(kImages + u"Viewport_Connect_" + theme + u".png", started && camera ? 1 : 0);
    modeBar.addButton(kImages + u"Light_Sync_" + theme + u".png");
    modeBar.addButton(kImages + u"Setting_" + theme + badge + u".png");
    // Sync, viewport and light stay disabled until the link is started. Setting (4) is always
    // enabled.
    if (!started)
        for (int32_t button : {1, 2, 3}) modeBar.enableButton(button, false);
    updateModeBarHelp(modeBar, live);
}

void QzSyncTool_EventSink::updateModeBarHelp(ModeBar& modeBar, bool live) {
    // Entries follow button order. While live is on, the sync button shows its "off" help,
    // describing what a click will do.
    const std::pair<const char16_t*, const char16_t*> keys[] = {
        {u"play_button", u"play_button_help"},
        {u"sync_button", live ? u"sync_button_off_help" : u"sync_button_on_help"},
        {u"camera_button", u"camera_button_help"},
        {u"light_button", u"light_button_help"},
        {u"setting_button", u"setting_button_help"},
    };
    std::vector<ModeBarButtonHelp> entries;
    for (const auto& [title, text] : keys)
        entries.push_back({host_sdk::toolString(title), host_sdk::toolString(text), true});
    modeBar.setHelp(entries);
}

}  // namespace QzVantrelForVectorWorks
