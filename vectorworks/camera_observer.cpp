/*
 * Turns a graphics-system camera event into the renderer's camera block and field of view, and
 * sends both on each enabled camera-modify event while the view is perspective.
 */
#include "vectorworks/camera_observer.h"

#include <cmath>

#include "vectorworks/host_sdk.h"

namespace Qz {

namespace {
constexpr double kPositionScale = 0.1;
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

vectorworks::CameraBlock cameraBlock(const platform::vgs::CameraEvent& camera) {
    const auto& p = camera.position;
    const auto& s = camera.second;
    const auto& t = camera.third;
    // Each vector is read in y, x, z order, which exchanges x and y; only the position is scaled.
    return {float(kPositionScale * p.y),
            float(kPositionScale * p.x),
            float(kPositionScale * p.z),
            float(s.y),
            float(s.x),
            float(s.z),
            float(t.y),
            float(t.x),
            float(t.z)};
}

float cameraFieldOfView(const platform::vgs::CameraEvent& camera) {
    const double w = camera.size[0];
    // A width of 36 with a focal length of 18 gives 2·atan(1), which is 90 degrees.
    return float(2 * std::atan(w / (2 * camera.focalLength)) * kDegreesPerRadian);
}

void QzCameraObserver::onEvent(platform::host::Operation& operation) {
    if (operation.type != platform::vgs::kCameraModify || !isEventEnabled(*this, operation.type))
        return;
    // A top or other parallel view has no camera the renderer could take.
    if (!vectorworks::host_sdk::isViewPerspective() || !operation.data)
        return;
    // The cast comes only after the null check of operation.data above.
    const auto& camera = *static_cast<const platform::vgs::CameraEvent*>(operation.data);
    vectorworks::sendCamera(cameraBlock(camera), cameraFieldOfView(camera));
}

}  // namespace Qz
