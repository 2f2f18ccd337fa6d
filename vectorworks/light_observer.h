// Turns the host's graphics-system lights into renderer lights. Light add learns the
// light's display name from the host object behind it (through its light proxy); light
// modify (re)creates the renderer light with its parameters: point lights, spot lights
// and lights with a photometric profile, the profile written as an ".ies" file into the
// asset folder. Values are set on the connector's light entities through the light
// wrappers; they reach the renderer when the lights are sent. The observer also keeps
// the telemetry's light counters.
//
// Runs on the graphics-system thread; no lock of its own (the proxy map and the pending
// light proxies are used on that thread only).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "platform/graphics_events.h"
#include "vectorworks/qz_observer.h"
#include "vectorworks/sync_client.h"

namespace Qz {

// The renderer name of a light: w0 + "_" + w1 in unsigned decimal ("12_7").
std::u16string rendererLightName(const HostId& light);

// The light transforms the renderer takes (16 floats, narrowed from double). Host
// positions are scaled by 0.1 and their x and y exchanged.
// A point light: the identity with the translation (0.1 p.y, 0.1 p.x, 0.1 p.z).
vectorworks::Matrix16 pointLightTransform(const platform::vgs::Point3& position);
// A spot light: the rotation turning (0, 0, -1) into the direction, then the
// translation; each column written with its first two rows exchanged.
vectorworks::Matrix16 spotLightOrientation(const platform::vgs::Point3& position,
                                           const platform::vgs::Point3& direction);
// A profile light's host matrix (rows of four, translation in the last row) in the
// renderer's axes.
vectorworks::Matrix16 toRendererLightMatrix(const platform::vgs::Matrix4& m);

// The file name of a light profile: the unsigned decimal 64-bit FNV-1a hash of its bytes
// and ".ies", so equal profiles share one file.
std::u16string profileFileName(const std::string& profile);

// Removes the renderer light of that name when existed is set.
void removeLightByName(const std::u16string& name, bool existed);
// The three light writers: remove the old renderer light when it existed, then (with
// parameters) add the light and set its values. An empty display name becomes "point",
// "spot" or "custom".
void exportPointLight(const std::u16string& displayName, const std::u16string& name,
                      const platform::vgs::PointLightParameters* parameters, bool existed);
void exportSpotLight(const std::u16string& displayName, const std::u16string& name,
                     const platform::vgs::SpotLightParameters* parameters, bool existed);
// A profile is written into the asset folder and named as "light_template" only when
// the whole file was written; without a profile the light is of type 3.
void exportIesLight(const std::u16string& displayName, const std::u16string& name,
                    const platform::vgs::ProfileLightParameters* parameters, bool existed);

// Handles light add (16), remove (17) and modify (18).
class QzLightObserver : public IQzObserver {
public:
    void onEvent(platform::host::Operation& operation) override;
    // Forgets the exported lights; the display names stay.
    void reset() override { exportedLights_.clear(); }

    // Learns the display name of the light from its light proxy. False when there was
    // no proxy to look at.
    bool learnLightName(const platform::vgs::LightEvent& event);
    void removeLight(const platform::vgs::LightEvent& event);
    void exportLight(const platform::vgs::LightEvent& event);

    const std::map<HostId, std::u16string>& exportedLights() const { return exportedLights_; }
    const std::map<HostId, std::u16string>& lightNames() const { return lightNames_; }

private:
    std::map<HostId, std::u16string> exportedLights_;  // light id -> renderer name
    std::map<HostId, std::u16string> lightNames_;      // light id -> display name
};

}  // namespace Qz
