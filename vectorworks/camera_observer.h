// Makes the renderer's camera follow the host's view: every camera change of the
// graphics system is sent to the renderer at once (sendCamera), while the active
// layer's view is perspective. Nothing is queued.
#pragma once

#include "platform/graphics_events.h"
#include "vectorworks/qz_observer.h"
#include "vectorworks/sync_client.h"

namespace Qz {

// The renderer's camera block of a host camera: the three vectors with x and y
// exchanged, the position scaled by 0.1 (host millimetres to renderer centimetres);
// each value computed in double and narrowed to float.
vectorworks::CameraBlock cameraBlock(const platform::vgs::CameraEvent& camera);
// The field of view in degrees, 2 atan(w / 2f), narrowed to float. A focal length of
// 0 gives 180 degrees for a positive width.
float cameraFieldOfView(const platform::vgs::CameraEvent& camera);

// Handles camera modify (15) only. Runs on the graphics-system thread; no state.
class QzCameraObserver : public IQzObserver {
public:
    void onEvent(platform::host::Operation& operation) override;
};

}  // namespace Qz
