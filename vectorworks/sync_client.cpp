/*
 * Forwards every scene-sync call to the matching entry of one process-wide SyncClientOps table, so
 * whoever fills that table decides what each call does. If an entry is empty, a call without a
 * result does nothing. A call with a result returns a fixed fallback instead: 1 with an empty
 * buffer for getClientId, 7 for connectSyncClient, 9 for openModel, true for flushSyncClient, and
 * an empty text for the renderer version. The wrappers add only these defaults, with two
 * exceptions: sendViews passes the host's document name, and setLightTransform goes through
 * setLightFloats. The file also compares dotted version texts, which is used to check the renderer
 * version.
 */
#include "vectorworks/sync_client.h"

#include <vector>

#include "vectorworks/host_sdk.h"

namespace vectorworks {

namespace {

// The parts of a dotted text; a trailing empty part is not produced.
std::vector<std::u16string> splitString(const std::u16string& text, char16_t separator) {
    // For example, "1.2." gives {"1","2"}, "1..2" gives {"1","","2"}, and an empty text gives no
    // parts at all.
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(separator, start);
        if (end == std::u16string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The leading decimal digits as a number (saturating); 0 without any.
uint64_t leadingNumber(const std::u16string& part) {
    uint64_t value = 0;
    for (char16_t c : part) {
        if (c < u'0' || c > u'9')
            break;
        // Once value exceeds (UINT64_MAX - 9) / 10, one more digit could overflow, so the result
        // sticks at UINT64_MAX for the rest of the part. "12rc" gives 12.
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + (c - u'0');
    }
    return value;
}

}  // namespace

SyncClientOps& syncClientOps() {
    // The table is built on first use, which is thread-safe since C++11, and shared by every
    // wrapper. Callers assign its entries through the returned reference, and an assignment takes
    // effect on the next call.
    static SyncClientOps ops;
    return ops;
}

int32_t getClientId(char* buffer, uint32_t size) {
    if (auto& copy = syncClientOps().copyClientId)
        return copy(buffer, size);
    // Without a copy entry, the buffer holds an empty C string when it has room, and the result is
    // 1. A null buffer or a size of 0 is left untouched.
    if (buffer && size >= 1)
        buffer[0] = '\0';
    return 1;
}

int32_t connectSyncClient(const std::u16string& documentPath) {
    auto& connect = syncClientOps().connect;
    return connect ? connect(documentPath) : 7;
}

void destroySyncClient() {
    if (auto& destroy = syncClientOps().destroy)
        destroy();
}

void stopSyncClientRequests() {
    if (auto& stop = syncClientOps().stopRequests)
        stop();
}

std::u16string getRendererVersion() {
    auto& version = syncClientOps().rendererVersion;
    return version ? version() : std::u16string();
}

void setLightGroup(const std::u16string& groupId, const std::u16string& groupName) {
    if (auto& set = syncClientOps().setLightGroup)
        set(groupId, groupName);
}

void sendLights() {
    if (auto& send = syncClientOps().sendLights)
        send();
}

void addView(const std::u16string& name, const std::u16string& secondName,
             const std::array<float, 9>& camera, float fieldOfView) {
    if (auto& add = syncClientOps().addView)
        add(name, secondName, camera, fieldOfView);
}

void sendViews() {
    // The document name is read from the host on each call, not stored.
    if (auto& send = syncClientOps().sendViews)
        send(host_sdk::getDocumentName());
}

int32_t openModel() {
    auto& open = syncClientOps().openModel;
    return open ? open() : 9;
}

bool flushSyncClient() {
    auto& flush = syncClientOps().flush;
    // A missing flush entry counts as success, unlike openModel and connectSyncClient, whose
    // fallbacks are non-zero codes.
    return !flush || flush();
}

void beginObject(const std::u16string& name, const Matrix16& matrix, int32_t flag) {
    if (auto& begin = syncClientOps().beginObject)
        begin(name, matrix, flag);
}

void addMesh(const std::u16string& part, int32_t vertexCount, const float* positions,
             const float* normals, const float* uvs, int32_t indexCount, const int32_t* indices) {
    if (auto& add = syncClientOps().addMesh)
        add(part, vertexCount, positions, normals, uvs, indexCount, indices);
}

void endObject() {
    if (auto& end = syncClientOps().endObject)
        end();
}

void instanceObject(const std::u16string& source, const std::u16string& name,
                    const Matrix16& matrix, int32_t flag) {
    if (auto& instance = syncClientOps().instanceObject)
        instance(source, name, matrix, flag);
}

void removeObject(const std::u16string& name) {
    if (auto& remove = syncClientOps().removeObject)
        remove(name);
}

void addTriangle(const std::u16string& name, const float* positions, const float* normals,
                 const float* uvs) {
    if (auto& add = syncClientOps().addTriangle)
        add(name, positions, normals, uvs);
}

void beginMaterial(const std::u16string& name) {
    if (auto& begin = syncClientOps().beginMaterial)
        begin(name);
}

void clearMaterial(const std::u16string& name) {
    if (auto& clear = syncClientOps().clearMaterial)
        clear(name);
}

void setMaterialType(const std::u16string& name, int32_t templateIndex) {
    if (auto& set = syncClientOps().setMaterialType)
        set(name, templateIndex);
}

void setMaterialInt(const std::u16string& name, const std::u16string& key, int32_t value) {
    if (auto& set = syncClientOps().setMaterialInt)
        set(name, key, value);
}

void setMaterialFloat(const std::u16string& name, const std::u16string& key, float value) {
    if (auto& set = syncClientOps().setMaterialFloat)
        set(name, key, value);
}

void setMaterialString(const std::u16string& name, const std::u16string& key,
                       const std::u16string& value) {
    if (auto& set = syncClientOps().setMaterialString)
        set(name, key, value);
}

void addLight(const std::u16string& path) {
    if (auto& add = syncClientOps().addLight)
        add(path);
}

void removeLight(const std::u16string& name) {
    if (auto& remove = syncClientOps().removeLight)
        remove(name);
}

void setLightInt(const std::u16string& name, const std::u16string& key, int32_t value) {
    if (auto& set = syncClientOps().setLightInt)
        set(name, key, value);
}

void setLightFloat(const std::u16string& name, const std::u16string& key, float value) {
    if (auto& set = syncClientOps().setLightFloat)
        set(name, key, value);
}

void setLightString(const std::u16string& name, const std::u16string& key,
                    const std::u16string& value) {
    if (auto& set = syncClientOps().setLightString)
        set(name, key, value);
}

void setLightFloats(const std::u16string& name, const std::u16string& key, const float* values,
                    int32_t count) {
    if (auto& set = syncClientOps().setLightFloats)
        set(name, key, values, count);
}

void setLightTransform(const std::u16string& name, const Matrix16& matrix) {
    // This reaches the setLightFloats entry under the key "transform" with every element of the
    // matrix; there is no separate transform entry.
    setLightFloats(name, u"transform", matrix.data(), static_cast<int32_t>(matrix.size()));
}

void setLightGroupTaking(std::u16string groupId, std::u16string groupName) {
    // The texts are taken by value and passed on by reference, so the copies live until
    // setLightGroup returns.
    setLightGroup(groupId, groupName);
}

void sendCamera(const CameraBlock& camera, float fieldOfView) {
    if (auto& send = syncClientOps().sendCamera)
        send(camera, fieldOfView);
}

bool isVersionAtLeast(const std::u16string& installed, const std::u16string& minimum) {
    const auto have = splitString(installed, u'.');
    const auto need = splitString(minimum, u'.');
    const auto isNumber = [](const std::u16string& part) {
        // Only the first character is checked, so "3rc" counts as the number 3.
        return !part.empty() && part[0] >= u'0' && part[0] <= u'9';
    };
    // Only the minimum's parts are walked: extra installed parts are ignored, and missing ones
    // count as 0. "2.10" against "2.9" is true (10 beats 9), "2" against "2.1" is false, and
    // "2.1.5" against "2.1" is true.
    for (size_t i = 0; i < need.size(); ++i) {
        // A part that is not a number makes the version unreadable: not at least anything.
        if (!isNumber(need[i]) || (i < have.size() && !isNumber(have[i])))
            return false;
        const uint64_t wanted = leadingNumber(need[i]);
        const uint64_t present = i < have.size() ? leadingNumber(have[i]) : 0;
        if (wanted < present)
            return true;
        if (present < wanted)
            return false;
    }
    // Reached when every part is equal, or when the minimum has no parts at all.
    return true;
}

bool isRendererVersionAtLeast(const std::u16string& minimum) {
    // With no renderer version entry, the installed text is empty and every part counts as 0, so a
    // minimum of "1.2" is not met.
    return isVersionAtLeast(getRendererVersion(), minimum);
}

}  // namespace vectorworks
