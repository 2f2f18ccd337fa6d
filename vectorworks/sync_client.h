// The integration's way to the renderer connector: free functions over the one
// process-wide sync client.
//
// The connector's side is reached through SyncClientOps, a table of operations that the
// module's entry unit installs while the module loads, before the plug-in context is
// built (tests install recording fakes). An operation that is not installed behaves as
// when the connector has no client: the client id is empty, a connection fails with
// 7 (unknown error), the renderer version is empty, opening the model returns 9 and the
// forwarding calls do nothing. The installed operations themselves do nothing while no
// client exists (openModel returns 9), and act so for a call of a stopped link
// (vectorworks::CallGate).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vectorworks {

// A 4x4 matrix as the connector takes it: 16 floats, translation in the last row.
using Matrix16 = std::array<float, 16>;
// A camera block: eye, view direction, up direction.
using CameraBlock = std::array<float, 9>;

struct SyncClientOps {
    // Copies the client id and its NUL into the buffer when they fit; returns the id's
    // length + 1 either way.
    std::function<int32_t(char* buffer, uint32_t size)> copyClientId;
    // Replaces the client: connects for the document path; 0 when connected, else the
    // connector's result code.
    std::function<int32_t(const std::u16string& documentPath)> connect;
    std::function<void()> destroy;
    // The client starts no further request: a flush or open request running ends before
    // its next one and fails. For a stop that leaves a call of its link running; the next
    // connect replaces the client.
    std::function<void()> stopRequests;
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

    // 0 when the renderer opened the model, 9 without a client, 7 when the request threw.
    std::function<int32_t()> openModel;
    // Flushes the queued changes, then closes the connection. False when they did not all
    // reach the renderer (what was not delivered stays queued).
    std::function<bool()> flush;

    // Objects. Vertex arrays hold three floats per vertex (two for uvs); null arrays are
    // empty. The coordinate order passed on is always 0.
    std::function<void(const std::u16string& name, const Matrix16& matrix, int32_t flag)>
        beginObject;
    std::function<void(const std::u16string& part, int32_t vertexCount, const float* positions,
                       const float* normals, const float* uvs, int32_t indexCount,
                       const int32_t* indices)>
        addMesh;
    std::function<void()> endObject;
    // Places a copy of the source object (the material name passed on is empty).
    std::function<void(const std::u16string& source, const std::u16string& name,
                       const Matrix16& matrix, int32_t flag)>
        instanceObject;
    std::function<void(const std::u16string& name)> removeObject;
    // One triangle: three vertices of each array.
    std::function<void(const std::u16string& name, const float* positions, const float* normals,
                       const float* uvs)>
        addTriangle;

    // Materials.
    std::function<void(const std::u16string& name)> beginMaterial;
    std::function<void(const std::u16string& name)> clearMaterial;
    std::function<void(const std::u16string& name, int32_t templateIndex)> setMaterialType;
    std::function<void(const std::u16string& name, const std::u16string& key, int32_t value)>
        setMaterialInt;
    std::function<void(const std::u16string& name, const std::u16string& key, float value)>
        setMaterialFloat;
    std::function<void(const std::u16string& name, const std::u16string& key,
                       const std::u16string& value)>
        setMaterialString;

    // Lights: the connector's entity kind 1, addressed by light name.
    std::function<void(const std::u16string& path)> addLight;
    std::function<void(const std::u16string& name)> removeLight;
    std::function<void(const std::u16string& name, const std::u16string& key, int32_t value)>
        setLightInt;
    std::function<void(const std::u16string& name, const std::u16string& key, float value)>
        setLightFloat;
    std::function<void(const std::u16string& name, const std::u16string& key,
                       const std::u16string& value)>
        setLightString;
    std::function<void(const std::u16string& name, const std::u16string& key, const float* values,
                       int32_t count)>
        setLightFloats;

    // The camera block and field of view, sent at once.
    std::function<void(const CameraBlock& camera, float fieldOfView)> sendCamera;
};

// The installed operations; change them only while no other thread uses them.
SyncClientOps& syncClientOps();

int32_t getClientId(char* buffer, uint32_t size);
int32_t connectSyncClient(const std::u16string& documentPath);
void destroySyncClient();
void stopSyncClientRequests();
std::u16string getRendererVersion();
void setLightGroup(const std::u16string& groupId, const std::u16string& groupName);
void sendLights();
void addView(const std::u16string& name, const std::u16string& secondName,
             const std::array<float, 9>& camera, float fieldOfView);
// Sends the queued views under the active document's file name.
void sendViews();

int32_t openModel();
// False when the changes did not all reach the renderer; true without an installed flush.
bool flushSyncClient();

void beginObject(const std::u16string& name, const Matrix16& matrix, int32_t flag);
void addMesh(const std::u16string& part, int32_t vertexCount, const float* positions,
             const float* normals, const float* uvs, int32_t indexCount, const int32_t* indices);
void endObject();
void instanceObject(const std::u16string& source, const std::u16string& name,
                    const Matrix16& matrix, int32_t flag);
void removeObject(const std::u16string& name);
void addTriangle(const std::u16string& name, const float* positions, const float* normals,
                 const float* uvs);

void beginMaterial(const std::u16string& name);
void clearMaterial(const std::u16string& name);
void setMaterialType(const std::u16string& name, int32_t templateIndex);
void setMaterialInt(const std::u16string& name, const std::u16string& key, int32_t value);
void setMaterialFloat(const std::u16string& name, const std::u16string& key, float value);
void setMaterialString(const std::u16string& name, const std::u16string& key,
                       const std::u16string& value);

void addLight(const std::u16string& path);
void removeLight(const std::u16string& name);
void setLightInt(const std::u16string& name, const std::u16string& key, int32_t value);
void setLightFloat(const std::u16string& name, const std::u16string& key, float value);
void setLightString(const std::u16string& name, const std::u16string& key,
                    const std::u16string& value);
void setLightFloats(const std::u16string& name, const std::u16string& key, const float* values,
                    int32_t count);
// The light's 16-float matrix under the key "transform".
void setLightTransform(const std::u16string& name, const Matrix16& matrix);
// The same as setLightGroup, with the texts taken by value.
void setLightGroupTaking(std::u16string groupId, std::u16string groupName);

void sendCamera(const CameraBlock& camera, float fieldOfView);

// Compares dotted versions part by part as decimal numbers (the leading digits of a
// part). True when every part of the minimum is matched or exceeded from the left:
// "2.11" is at least "2.7", "2.7.3" is at least "2.7". Missing installed parts read
// as 0, so "2" is not at least "2.7". A part compared on the way that does not begin
// with a digit ("v2.11", "2..7") makes the answer false.
bool isVersionAtLeast(const std::u16string& installed, const std::u16string& minimum);
// The installed renderer's version against a minimum.
bool isRendererVersionAtLeast(const std::u16string& minimum);

}  // namespace vectorworks
