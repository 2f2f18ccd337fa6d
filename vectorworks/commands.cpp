/*
 * Implements the mode-bar commands, each of whose bodies runs inside guarded, so that a throw
 * becomes a false result. Start refuses unsuitable documents, retires the old listener
 * registration, connects, checks the renderer version, runs the initial send and reports the time
 * taken. SendView restores each saved view in turn and collects the perspective ones as renderer
 * views. CommandToggle flips its state before running a command and falls back to its initial
 * state on failure. CommandHolder runs its single command and ignores the result.
 */
#include "vectorworks/commands.h"

#include <chrono>
#include <cmath>

#include "vectorworks/host_sdk.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/sync_client.h"
#include "vectorworks/vgs_listener.h"

namespace Qz {

using vectorworks::getPluginContext;
using vectorworks::PropertiesNode;
namespace host_sdk = vectorworks::host_sdk;

namespace {

// Sends one usage event when telemetry exists. Called without the context mutex held.
void track(const std::string& event, const PropertiesNode& properties) {
    // Without telemetry, the event is dropped silently.
    if (auto* telemetry = getPluginContext().telemetry())
        telemetry->track(event, properties);
}

void trackOperation(const std::string& event, const char* operation, bool withDuration) {
    PropertiesNode properties;
    if (withDuration)
        properties.setInt64("duration", 0);
    properties.setString("operation", operation);
    track(event, properties);
}

// Runs a command body; anything thrown becomes a false result.
template <class Body>
bool guarded(Body&& body) {
    try {
        // Only the body's throws are caught; a false return from the body passes through
        // unchanged.
        return body();
    } catch (...) {
        return false;
    }
}

}  // namespace

const char* connectionMessageKey(int32_t result) {
    // Any result not listed here, including an unknown non-zero one, maps to the generic key.
    switch (result) {
        case 1:
            return "qz_not_install";
        case 4:
            return "qz_busy";
        case 5:
            return "qz_update";
        case 6:
            return "qz_user_cancel";
        case 8:
            return "qz_network_err";
        default:
            return "qz_unknown_err";
    }
}

void showAlertAndStop(const std::u16string& text) {
    host_sdk::showAlert(text);
    getPluginContext().runStop();
}

bool Start::execute() {
    return guarded([] {
        std::u16string path;
        bool hasFile = false;
        // A failed path lookup counts the same as an unsaved document.
        if (!host_sdk::getDocumentPath(path, hasFile))
            hasFile = false;
        const bool sheet = host_sdk::isActiveLayerSheet();
        const bool perspective = host_sdk::isViewPerspective();
        // The checks run in order and the first one that fails names the alert; an unsaved
        // document on a sheet layer shows file_not_saved.
        const char16_t* refusal = !hasFile       ? u"file_not_saved"
                                  : sheet        ? u"not_design_layer"
                                  : !perspective ? u"not_perpective_view"
                                                 : nullptr;
        if (refusal) {
            showAlertAndStop(host_sdk::toolString(refusal));
            return false;
        }

        // The clock starts after the refusals, so the reported duration covers the retire, the
        // connect, the version check and the initial send.
        const auto started = std::chrono::steady_clock::now();
        auto& context = getPluginContext();
        // A registration still live belongs to a link whose toggle is gone (another sink
        // made the commands anew): it is retired before the connect replaces the client,
        // so that no call of it reaches the new one.
        vectorworks::retireListenerRegistration();
        if (const int32_t result = vectorworks::connectSyncClient(path); result != 0) {
            // The link is stopped before its client is destroyed.
            context.runStop();
            vectorworks::destroySyncClient();
            const std::string key = connectionMessageKey(result);
            // The key is widened char by char, which carries over the plain-letter keys above
            // unchanged.
            context.postMessage(host_sdk::toolString(std::u16string(key.begin(), key.end())));
            return false;
        }
        if (!vectorworks::isRendererVersionAtLeast(u"2.7")) {
            showAlertAndStop(host_sdk::toolString(u"qz_version_not_supported"));
            return false;
        }
        // The initial-send state is cleared before runStart runs the send, and the result is
        // checked just after it.
        context.clearInitialSendFinished();
        context.runStart();
        if (context.initialSendFailed()) {
            // The renderer holds part of the document or none of it: the link is not
            // shown as running, and the next start sends the whole document again.
            context.runStopKeepingMessage();
            return false;
        }

        PropertiesNode properties;
        properties.setInt64("duration", std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
        properties.setString("qz_version", vectorworks::getRendererVersion());
        properties.setString("operation", "first_sync");
        track("S_start", properties);
        return true;
    });
}

bool Stop::execute() {
    return guarded([] {
        getPluginContext().runStop();
        return true;
    });
}

bool StartLive::execute() {
    return guarded([] {
        getPluginContext().runLive(true);
        trackOperation("S_start", "sync", true);
        return true;
    });
}

bool StopLive::execute() {
    return guarded([] {
        getPluginContext().runLive(false);
        trackOperation("S_start", "stop", true);
        return true;
    });
}

bool StartCamera::execute() {
    return guarded([] {
        getPluginContext().runCamera(true);
        trackOperation("S_sync_view", "sync", false);
        return true;
    });
}

bool StopCamera::execute() {
    return guarded([] {
        getPluginContext().runCamera(false);
        trackOperation("S_sync_view", "unsync", false);
        return true;
    });
}

bool SendLight::execute() {
    return guarded([] {
        vectorworks::setLightGroup(u"0", host_sdk::getDocumentName());
        vectorworks::sendLights();
        if (auto* telemetry = getPluginContext().telemetry())
            telemetry->sendSyncLight();
        return true;
    });
}

bool SendView::execute() {
    return guarded([] {
        auto& context = getPluginContext();
        // Each restoreSavedView below changes the current view; events are switched off around the
        // loop and switched back on after sendViews.
        context.runAllEvents(false);
        int32_t sent = 0;
        if (auto* host = host_sdk::main()) {
            const int32_t count = host->savedViewCount();
            // Saved views are numbered from 1 through count inclusive.
            for (int32_t index = 1; index <= count; ++index) {
                std::u16string name;
                host->savedViewName(index, name);
                // The view is restored first, because cameraFromView reads the current view
                // camera.
                host->restoreSavedView(index);
                std::array<float, 9> camera{};
                float fieldOfView = 0;
                // A non-perspective saved view is skipped and not counted in sent.
                if (!cameraFromView(camera, fieldOfView))
                    continue;
                ++sent;
                // The saved view's name is passed for both name arguments.
                vectorworks::addView(name, name, camera, fieldOfView);
            }
        }
        vectorworks::sendViews();
        PropertiesNode properties;
        properties.setInt("value_number", sent);
        track("S_sync_camera", properties);
        context.runAllEvents(true);
        return true;
    });
}

bool cameraFromView(std::array<float, 9>& camera, float& fieldOfView) {
    auto* host = host_sdk::main();
    platform::host::ViewCamera view;
    if (!host_sdk::isViewPerspective() || !host || !host->currentViewCamera(view))
        return false;

    double degrees = 0;
    // A distance of zero or less leaves the angle at 0 degrees.
    if (view.perspectiveDistance > 0)
        degrees =
            2 * std::atan(view.perspectiveWidth / 2 / view.perspectiveDistance) * 57.29577951308232;
    double direction[3] = {view.target[0] - view.eye[0], view.target[1] - view.eye[1],
                           view.target[2] - view.eye[2]};
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                    direction[2] * direction[2]);
    // A zero-length direction, with the eye on the target, is left as zeros.
    if (length > 0)
        for (double& d : direction) d /= length;
    double eye[3] = {view.eye[0], view.eye[1], view.eye[2]};
    // A width of 200 at a distance of 50 gives about 126.9 degrees, so ratio is about 1.41 and the
    // eye moves back about 70.5 along the view direction.
    if (degrees > 90) {
        // A wider view than the renderer takes: keep 90 degrees and step back instead.
        const double ratio = degrees / 90;
        degrees = 90;
        for (int i = 0; i < 3; ++i) eye[i] -= direction[i] * ratio * view.perspectiveDistance;
    }
    // Same layout as cameraBlock: only the eye is scaled by 0.1, and x and y are exchanged in all
    // three vectors.
    camera = {float(eye[1] * 0.1), float(eye[0] * 0.1), float(eye[2] * 0.1),
              float(direction[1]), float(direction[0]), float(direction[2]),
              float(view.up[1]),   float(view.up[0]),   float(view.up[2])};
    fieldOfView = float(degrees);
    return true;
}

}  // namespace Qz

namespace vectorworks {

void CommandToggle::trigger() {
    const bool wasOn = current_;
    // The state flips before the command runs, so a missing command leaves it flipped.
    current_ = !current_;
    Qz::ICommand* command = wasOn ? off_.get() : on_.get();
    if (!command)
        return;
    bool succeeded = false;
    try {
        succeeded = command->execute();
    } catch (...) {
    }
    // Failure resets to initial_, not to wasOn: with initial false and the state on, a failing off
    // command leaves the state off.
    if (!succeeded)
        current_ = initial_;
}

void CommandHolder::invoke() {
    if (!command_)
        return;
    try {
        // Any exception is swallowed along with the result.
        command_->execute();
    } catch (...) {
    }
}

}  // namespace vectorworks
