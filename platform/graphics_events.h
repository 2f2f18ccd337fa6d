// The records the host's graphics system hands its listener with each operation
// (`Operation::data` points at one of them, owned by the host for the call), and the
// event types that select them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::vgs {

enum EventType : int32_t {
    kChangeBlockBegin = 1,
    kChangeBlockEnd = 2,
    kListenerSetup = 3,
    kListenerSetdown = 4,
    kTessellationAdd = 5,
    kTessellationRemove = 6,
    kTessellationModify = 7,
    kObjectAdd = 8,
    kObjectRemove = 9,
    kObjectModifyTransform = 10,
    kObjectModifyMaterial = 11,
    kMaterialAdd = 12,
    kMaterialRemove = 13,
    kMaterialModify = 14,
    kCameraModify = 15,
    kLightAdd = 16,
    kLightRemove = 17,
    kLightModify = 18,
    kProxyObjectAdd = 19,
    kProxyObjectModify = 20,
    kProxyObjectRemove = 21,
    kClipCubeAdd = 22,
    kClipPlanesModify = 23,
    kClipCubeRemove = 24,
};

// The host's 128-bit identifier of a tessellation, object, material, light or proxy
// object.
struct HostId {
    uint64_t w0 = 0;
    uint64_t w1 = 0;
    friend bool operator==(const HostId&, const HostId&) = default;
    friend auto operator<=>(const HostId&, const HostId&) = default;
};

struct Point2 {
    double x = 0, y = 0;
};

struct Point3 {
    double x = 0, y = 0, z = 0;
};

// Four rows of four; the translation is in the last row.
using Matrix4 = std::array<std::array<double, 4>, 4>;

// ---- Tessellations, objects, materials ------------------------------------------------

// Tessellation add and remove.
struct TessellationEvent {
    HostId tessellation;
};

struct SubPart {
    std::vector<Point3> positions;
    std::vector<Point3> normals;
    std::vector<std::vector<Point2>> uvChannels;  // per channel, one point per vertex
    std::vector<std::array<int32_t, 3>> triangles;
};

struct TessellationModifyEvent {
    HostId tessellation;
    std::vector<SubPart> subParts;
};

struct ObjectAddEvent {
    HostId object;
    HostId tessellation;
    HostId proxy;
};

struct ObjectRemoveEvent {
    HostId object;
};

struct ObjectTransformEvent {
    HostId object;
    Matrix4 matrix{};
};

struct ObjectMaterialEvent {
    HostId object;
    std::vector<std::vector<HostId>> slots;  // per material slot, its material ids
};

struct MaterialAddEvent {
    HostId material;
    HostId proxy;
    std::string name;  // UTF-8
};

// An image as the host holds it; pixel type 0 is one byte per channel value, 1 is four.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t pixelType = 0;
    const uint8_t* pixels = nullptr;
};

struct MaterialModifyEvent {
    HostId material;
    std::array<double, 4> color{};  // r, g, b, a in 0..1; alpha below -0.99999: no alpha
    std::array<uint8_t, 2> unused{};
    Image diffuse;
    Image mask;
    Image bump;
    double normalStrength = 0;
    Image reflection;
    std::array<double, 2> unused2{};
};

// Proxy-object modify and remove: the object and the parameter bytes that the module's
// proxy-object listener answered for it.
struct ProxyObjectEvent {
    HostId object;
    std::vector<uint8_t> parameters;
};

// ---- Lights and camera -----------------------------------------------------------------

enum LightKind : int32_t { kPointLight = 1, kSpotLight = 2, kProfileLight = 4 };

// Light add, remove and modify; the parameters match the kind (null for add/remove).
// proxy names the graphics-system proxy object that stands for the light's host object
// (zero when the host names none), as a material add names its proxy.
struct LightEvent {
    HostId light;
    int32_t kind = 0;
    const void* parameters = nullptr;
    HostId proxy;
};

struct PointLightParameters {
    Point3 position;
    std::array<double, 3> color{};  // 0..1
    double brightness = 0;
};

struct SpotLightParameters {
    Point3 position;
    Point3 direction;
    std::array<double, 3> color{};
    double unused = 0;
    double coneHalfAngle = 0;  // radians
    double brightness = 0;
};

struct ProfileLightParameters {
    std::array<double, 3> color{};
    Matrix4 transform{};
    std::string profile;  // the profile text, possibly empty
    double brightness = 0;
};

struct CameraEvent {
    Point3 position;
    Point3 second;
    Point3 third;
    std::array<double, 2> size{};  // the first value is the width w
    double focalLength = 0;
};

}  // namespace platform::vgs
