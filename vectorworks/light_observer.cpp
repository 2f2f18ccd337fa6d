/*
 * Turns host light events into renderer lights. Light add pops a pending light proxy and looks up
 * the host object's name. Modify derives a renderer name from the light id and removes any earlier
 * renderer light. It then adds the light, sets its strings, floats and a transform converted from
 * host axes, and for profile lights writes the profile as a hashed ".ies" asset file. Two maps
 * link the steps: exportedLights_ records which lights have renderer lights, and lightNames_ keeps
 * display names across resets. After each handled event, the telemetry receives the count of
 * exported lights.
 */
#include "vectorworks/light_observer.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mu/text.h"
#include "platform/host_objects.h"
#include "vectorworks/asset_file.h"
#include "vectorworks/call_gate.h"
#include "vectorworks/host_sdk.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/proxy.h"
#include "vectorworks/settings_file.h"

namespace Qz {

namespace {

using platform::vgs::LightEvent;
using platform::vgs::Point3;
using vectorworks::Matrix16;

// Host lengths are multiplied by 0.1 for the renderer; for example, a host x of 1000 becomes 100.
constexpr double kPositionScale = 0.1;
constexpr double kDegreesPerRadian = 57.29577951308232;

// Updates the usage counters as a call that may act: a call of a stopped link counts
// nothing for the link that runs by then.
template <class Update>
void countUsage(Update&& update) {
    // When the context has no telemetry, the update is skipped and nothing is counted.
    vectorworks::CallGate::act([&] {
        if (auto* telemetry = vectorworks::getPluginContext().telemetry())
            update(*telemetry);
    });
}

// The steps every writer starts with: the old renderer light goes; with parameters the
// light is added with its id, group and path. False when there are no parameters.
bool startRendererLight(const std::u16string& name, bool existed, const void* parameters) {
    // Removal comes before the parameter check, so a modify without parameters leaves no renderer
    // light while exportedLights_ still lists the light.
    removeLightByName(name, existed);
    if (!parameters)
        return false;
    vectorworks::addLight(name);
    vectorworks::setLightString(name, u"id", name);
    vectorworks::setLightString(name, u"group_id", u"0");
    vectorworks::setLightString(name, u"path", u"Lights/" + name);
    return true;
}

// Name, brightness, colour (0 to 255) and transform.
void setLightValues(const std::u16string& name, const std::u16string& displayText,
                    double brightness, const std::array<double, 3>& color,
                    const Matrix16& transform) {
    vectorworks::setLightString(name, u"light_name", displayText);
    vectorworks::setLightFloat(name, u"brightness", float(brightness));
    // Colour components are scaled without rounding; for example, 0.5 becomes 127.5.
    const float rgb[3] = {float(color[0] * 255), float(color[1] * 255), float(color[2] * 255)};
    vectorworks::setLightFloats(name, u"light_color", rgb, 3);
    vectorworks::setLightTransform(name, transform);
}

std::u16string orDefault(const std::u16string& displayName, const char16_t* fallback) {
    return displayName.empty() ? std::u16string(fallback) : displayName;
}

// Writes the whole profile; false when the file cannot be opened or written.
bool writeProfileFile(const std::u16string& path, const std::string& profile) {
    // Truncating replaces any earlier content of the staging file.
    std::ofstream out(std::filesystem::path(mu::ConvertWideToUtf8(path)),
                      std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(profile.data(), std::streamsize(profile.size()));
    // Closing flushes the stream, so checking it after close also catches failures during the
    // flush.
    out.close();
    return bool(out);
}

}  // namespace

std::u16string rendererLightName(const HostId& light) {
    return mu::ConvertUtf8ToWide(std::to_string(light.w0) + "_" + std::to_string(light.w1));
}

// The translation sits in elements 12 to 14 with x and y exchanged; for example, p = (10, 20, 30)
// gives (2, 1, 3).
Matrix16 pointLightTransform(const Point3& p) {
    return {1,
            0,
            0,
            0,
            0,
            1,
            0,
            0,
            0,
            0,
            1,
            0,
            float(kPositionScale * p.y),
            float(kPositionScale * p.x),
            float(kPositionScale * p.z),
            1};
}

Matrix16 spotLightOrientation(const Point3& position, const Point3& direction) {
    const Eigen::Vector3f p(float(position.x), float(position.y), float(position.z));
    const Eigen::Vector3f d(float(direction.x), float(direction.y), float(direction.z));
    const Eigen::Vector3f t = 0.1f * p;
    // Eigen normalises both vectors, so the direction need not have unit length.
    const Eigen::Quaternionf q = Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f(0, 0, -1), d);
    Eigen::Affine3f m = Eigen::Affine3f::Identity();
    // Translating and then rotating makes the matrix T·R, so the rotation turns the light about
    // its own origin and the translation column stays t.
    m.translate(t);
    m.rotate(q.toRotationMatrix());
    const Eigen::Matrix4f& a = m.matrix();
    Matrix16 out;
    // Rows 0 and 1 are exchanged in every column, which matches the x/y exchange of the point
    // light; the result is stored column after column.
    for (int c = 0; c < 4; ++c) {
        out[4 * c] = a(1, c);
        out[4 * c + 1] = a(0, c);
        out[4 * c + 2] = a(2, c);
        out[4 * c + 3] = a(3, c);
    }
    return out;
}

Matrix16 toRendererLightMatrix(const platform::vgs::Matrix4& m) {
    // Rows 1 and 0 are written in that order, each with its first two entries exchanged. The first
    // three entries of row 2 are negated, and the translation row is scaled. For example, a host
    // translation (10, 20, 30) gives (2, 1, 3).
    return {float(m[1][1]),
            float(m[1][0]),
            float(m[1][2]),
            float(m[1][3]),
            float(m[0][1]),
            float(m[0][0]),
            float(m[0][2]),
            float(m[0][3]),
            float(-m[2][1]),
            float(-m[2][0]),
            float(-m[2][2]),
            float(m[2][3]),
            float(kPositionScale * m[3][1]),
            float(kPositionScale * m[3][0]),
            float(kPositionScale * m[3][2]),
            float(m[3][3])};
}

std::u16string profileFileName(const std::string& profile) {
    // These are the 64-bit FNV-1a offset basis and prime; each byte is XORed in before the
    // multiply.
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : profile) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return mu::ConvertUtf8ToWide(std::to_string(hash) + ".ies");
}

void removeLightByName(const std::u16string& name, bool existed) {
    if (existed)
        vectorworks::removeLight(name);
}

void exportPointLight(const std::u16string& displayName, const std::u16string& name,
                      const platform::vgs::PointLightParameters* parameters, bool existed) {
    if (!startRendererLight(name, existed, parameters))
        return;
    vectorworks::setLightInt(name, u"type", 0);
    setLightValues(name, orDefault(displayName, u"point"), parameters->brightness,
                   parameters->color, pointLightTransform(parameters->position));
}

void exportSpotLight(const std::u16string& displayName, const std::u16string& name,
                     const platform::vgs::SpotLightParameters* parameters, bool existed) {
    if (!startRendererLight(name, existed, parameters))
        return;
    vectorworks::setLightInt(name, u"type", 1);
    // Spot lights share type 1 with profile lights that carry a profile.
    setLightValues(name, orDefault(displayName, u"spot"), parameters->brightness, parameters->color,
                   spotLightOrientation(parameters->position, parameters->direction));
    // The host gives the half-angle; the renderer takes the whole cone.
    vectorworks::setLightFloat(name, u"light_cone_angle",
                               float(parameters->coneHalfAngle * kDegreesPerRadian * 2));
}

void exportIesLight(const std::u16string& displayName, const std::u16string& name,
                    const platform::vgs::ProfileLightParameters* parameters, bool existed) {
    if (!startRendererLight(name, existed, parameters))
        return;
    setLightValues(name, orDefault(displayName, u"custom"), parameters->brightness,
                   parameters->color, toRendererLightMatrix(parameters->transform));
    // Without a profile, no file or template is written; the light keeps its values and takes type
    // 3.
    if (parameters->profile.empty()) {
        vectorworks::setLightInt(name, u"type", 3);
        return;
    }
    vectorworks::setLightInt(name, u"type", 1);
    std::u16string folder;
    // Without an asset folder, the light keeps its values but gets no template.
    if (!vectorworks::ensureAssetFolder(folder))
        return;
    const std::u16string path = folder + u"/" + profileFileName(parameters->profile);
    // A template is named only once its file is whole; a stopped link's call writes none.
    if (vectorworks::writeAssetFile(path, [&](const std::u16string& staging) {
            return writeProfileFile(staging, parameters->profile);
        }))
        vectorworks::setLightString(name, u"light_template", path);
}

bool QzLightObserver::learnLightName(const LightEvent& event) {
    auto& pending = pendingLightProxies();
    HostId proxyId;
    if (event.proxy != HostId{}) {
        // The event names its proxy: the name is its own light's, whatever order the
        // host delivered the light proxies in.
        auto queued = std::find(pending.begin(), pending.end(), event.proxy);
        const bool found = queued != pending.end();
        if (found)
            pending.erase(queued);
        if (!found && !findLightProxy(event.proxy))
            return false;
        proxyId = event.proxy;
    } else {
        // No proxy named: the light proxy delivered last stands for this light.
        if (pending.empty())
            return false;
        proxyId = pending.back();
        pending.pop_back();
    }
    const ProxyLight* proxy = findLightProxy(proxyId);
    // A proxy was consumed, so the event counts as handled even when no name can be learned.
    if (!proxy)
        return true;
    auto host =
        vectorworks::host_sdk::query<platform::host::ObjectAccess>(platform::host::kObjectAccessId);
    if (!host)
        return true;
    std::u16string name;
    const platform::host::ObjectHandle object = host->objectByUuid(proxy->uuid);
    // When the object or its name cannot be found, any name learned earlier stays.
    if (object && host->objectName(object, name))
        lightNames_[event.light] = name;
    return true;
}

void QzLightObserver::removeLight(const LightEvent& event) {
    // Only lights that were exported are removed; their display names stay in lightNames_.
    auto it = exportedLights_.find(event.light);
    if (it == exportedLights_.end())
        return;
    removeLightByName(it->second, true);
    exportedLights_.erase(it);
}

void QzLightObserver::exportLight(const LightEvent& event) {
    // operator[] inserts an empty name for a light whose name was never learned, so the writer
    // falls back to its default.
    const std::u16string displayName = lightNames_[event.light];
    const std::u16string name = rendererLightName(event.light);
    // An entry that is already there keeps its value; since the name is derived from the id, it
    // matches anyway. Failing to insert means an earlier renderer light must be removed first.
    const bool existed = !exportedLights_.emplace(event.light, name).second;
    const char* type = event.kind == platform::vgs::kPointLight     ? "point"
                       : event.kind == platform::vgs::kSpotLight    ? "spot"
                       : event.kind == platform::vgs::kProfileLight ? "ies"
                                                                    : nullptr;
    if (!type)
        return;
    countUsage([&](vectorworks::SAUtil& telemetry) { telemetry.addDccLightType(type); });
    switch (event.kind) {
        case platform::vgs::kPointLight:
            exportPointLight(
                displayName, name,
                static_cast<const platform::vgs::PointLightParameters*>(event.parameters), existed);
            break;
        case platform::vgs::kSpotLight:
            exportSpotLight(
                displayName, name,
                static_cast<const platform::vgs::SpotLightParameters*>(event.parameters), existed);
            break;
        // Only profile lights reach this branch, because other kinds returned above.
        default:
            exportIesLight(
                displayName, name,
                static_cast<const platform::vgs::ProfileLightParameters*>(event.parameters),
                existed);
            break;
    }
}

void QzLightObserver::onEvent(platform::host::Operation& operation) {
    const int32_t type = operation.type;
    // This range check relies on add, remove and modify having adjacent values.
    if (type < platform::vgs::kLightAdd || type > platform::vgs::kLightModify ||
        !isEventEnabled(*this, type))
        return;
    const auto* event = static_cast<const LightEvent*>(operation.data);
    if (type == platform::vgs::kLightAdd) {
        // An add without an event, or without a proxy to consume, returns before the light count
        // is updated.
        if (!event || !learnLightName(*event))
            return;
    } else if (event && type == platform::vgs::kLightRemove) {
        removeLight(*event);
    } else if (event) {
        exportLight(*event);
    }
    // The count is the map's size after this event; for example, removing one of three exported
    // lights reports 2.
    countUsage([&](vectorworks::SAUtil& telemetry) {
        telemetry.setLightNumber(int32_t(exportedLights_.size()));
    });
}

}  // namespace Qz
