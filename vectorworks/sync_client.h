// The integration's way to the renderer connector: free functions over the one
// process-wide sync client.
//
// The connector's side is reached through SyncClientOps, a table of operations that the
// module's entry unit installs while the module loads, before the plug-in context is
// built (tests install recording fakes). An operation that is not installed behaves as
// when the connector has no client: the client id is empty, a connection fails with
// 7 (unknown error), the renderer version is empty and the forwarding calls do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vectorworks {

struct SyncClientOps {
    // Copies the client id and its NUL into the buffer when they fit; returns the id's
    // length + 1 either way.
    std::function<int32_t(char* buffer, uint32_t size)> copyClientId;
    // Replaces the client: connects for the document path; 0 when connected, else the
    // connector's result code.
    std::function<int32_t(const std::u16string& documentPath)> connect;
    std::function<void()> destroy;
    // The installed renderer's version text.
    std::function<std::u16string()> rendererVersion;
    std::function<void(const std::u16string& groupId, const std::u16string& groupName)>
        setLightGroup;
    std::function<void()> sendLights;
    // Queues a view: names, camera (eye, view direction, up direction) and field of view.
    std::function<void(const std::u16string& name, const std::u16string& secondName,
                       const std::array<float, 9>& camera, float fieldOfView)>
        addView;
    std::function<void(const std::u16string& documentName)> sendViews;
};

// The installed operations; change them only while no other thread uses them.
SyncClientOps& syncClientOps();

int32_t getClientId(char* buffer, uint32_t size);
int32_t connectSyncClient(const std::u16string& documentPath);
void destroySyncClient();
std::u16string getRendererVersion();
void setLightGroup(const std::u16string& groupId, const std::u16string& groupName);
void sendLights();
void addView(const std::u16string& name, const std::u16string& secondName,
             const std::array<float, 9>& camera, float fieldOfView);
// Sends the queued views under the active document's file name.
void sendViews();

// Compares dotted versions part by part as decimal numbers (the leading digits of a
// part; a part without them reads as 0). True when every part of the minimum is
// matched or exceeded from the left: "2.11" is at least "2.7", "2.7.3" is at least
// "2.7". Missing installed parts read as 0, so "2" is not at least "2.7".
bool isVersionAtLeast(const std::u16string& installed, const std::u16string& minimum);
// The installed renderer's version against a minimum.
bool isRendererVersionAtLeast(const std::u16string& minimum);

}  // namespace vectorworks
