// The tool's event sink: where the host's tool events arrive (activation, mode-bar
// clicks, the generic requests its worker posts). It paints the mode bar, binds the
// plug-in context's callbacks to itself, listens to six host notifications, owns the
// graphics-system listener and its observers, and runs a worker thread that turns a
// posted message into a host alert on the main thread.
//
// Everything that belongs to one sink stays with it: its worker's run flag, its
// initial-send flag and the callbacks it bound. Releasing an older sink therefore never
// stops a newer sink's worker or clears callbacks the newer one bound. A request the
// worker queued checks that its sink still lives (and holds it while it runs), so a
// released sink is never called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/host.h"
#include "vectorworks/host_sdk.h"
#include "vectorworks/vgs_listener.h"

namespace QzVantrelForVectorWorks {

// The host notifications the sink listens to, in registration order.
inline constexpr int32_t kHostNotificationCodes[] = {
    platform::host::fourCharCode("DOCG"), platform::host::fourCharCode("LAYR"),
    platform::host::fourCharCode("VIEW"), platform::host::fourCharCode("dcop"),
    platform::host::fourCharCode("DCLS"), platform::host::fourCharCode("APSD")};

inline constexpr int32_t kWorkerRequestCode = 6040;

class QzSyncTool_EventSink final : public platform::host::ToolEventSink {
public:
    // Created with one reference, which the host owns. Starts the update check, makes
    // the mode-bar commands, registers the notifications and starts the worker.
    explicit QzSyncTool_EventSink(void* hostContext,
                                  std::shared_ptr<vectorworks::VgsListener> listener = nullptr);

    void addRef() override;
    // The last release stops the link when this sink's callbacks are bound, clears
    // them, unregisters the notifications and ends the worker.
    void release() override;

    bool onActivate(platform::host::ModeBar& modeBar) override;
    void onDeactivate() override;
    void onModeBarButton(int32_t index) override;
    // Runs the worker's request: stops a running link (a link that is off stays off) and,
    // when the tool is active, sets the start/stop button off; then shows the pending
    // message unless it is the "no_popup" text.
    bool onToolEvent(platform::host::ModeBar& modeBar) override;

    // Binds the context's five callbacks to this sink.
    void bindContextCallbacks();
    void onHostNotification(int32_t code, uint64_t data);

    vectorworks::VgsListener& listener() { return *listener_; }

private:
    struct RequestTarget;
    ~QzSyncTool_EventSink();
    // Adds a reference unless the sink is already being destroyed.
    bool tryAddRef();
    void syncWorkerLoop();
    void paintModeBar(platform::host::ModeBar& modeBar);
    void updateModeBarHelp(platform::host::ModeBar& modeBar, bool live);
    void onStart();
    void onStop();

    std::atomic<int32_t> references_{1};
    std::atomic<bool> running_{false};
    std::shared_ptr<vectorworks::VgsListener> listener_;
    std::shared_ptr<RequestTarget> requestTarget_;
    vectorworks::host_sdk::Ref<platform::host::HostMain> host_;
    platform::host::ModeBar* modeBar_ = nullptr;  // the activating mode bar; main thread
    std::thread worker_;
};

}  // namespace QzVantrelForVectorWorks
