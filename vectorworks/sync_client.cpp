#include "vectorworks/sync_client.h"

#include <vector>

#include "vectorworks/host_sdk.h"

namespace vectorworks {

namespace {

// The parts of a dotted text; a trailing empty part is not produced.
std::vector<std::u16string> splitString(const std::u16string& text, char16_t separator) {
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
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + (c - u'0');
    }
    return value;
}

}  // namespace

SyncClientOps& syncClientOps() {
    static SyncClientOps ops;
    return ops;
}

int32_t getClientId(char* buffer, uint32_t size) {
    if (auto& copy = syncClientOps().copyClientId)
        return copy(buffer, size);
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
    if (auto& send = syncClientOps().sendViews)
        send(host_sdk::getDocumentName());
}

bool isVersionAtLeast(const std::u16string& installed, const std::u16string& minimum) {
    const auto have = splitString(installed, u'.');
    const auto need = splitString(minimum, u'.');
    for (size_t i = 0; i < need.size(); ++i) {
        const uint64_t wanted = leadingNumber(need[i]);
        const uint64_t present = i < have.size() ? leadingNumber(have[i]) : 0;
        if (wanted < present)
            return true;
        if (present < wanted)
            return false;
    }
    return true;
}

bool isRendererVersionAtLeast(const std::u16string& minimum) {
    return isVersionAtLeast(getRendererVersion(), minimum);
}

}  // namespace vectorworks
