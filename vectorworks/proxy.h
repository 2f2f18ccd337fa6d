// Proxies: what the module keeps about a host material or light beyond the
// graphics-system events (classic shader values, OpenPBR values and texture files, a
// light's UUID). The host stores only a 12-byte ticket per proxy object, the proxy
// blob; the ticket points into the process-wide registry here. The proxy observer
// redeems tickets into sharedProxyMap, keyed by the graphics-system object id.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics_events.h"

namespace Qz {

using HostId = platform::vgs::HostId;

// Proxy kinds.
inline constexpr int32_t kProxyMaterialKind = 2;
inline constexpr int32_t kProxySymbolKind = 6;
inline constexpr int32_t kProxyLightKind = 7;

class ProxyBase {
public:
    ProxyBase() = default;
    ProxyBase(const ProxyBase&) = default;
    ProxyBase& operator=(const ProxyBase&) = default;
    virtual ~ProxyBase() = default;

    uint64_t sequence = 0;    // a material proxy's read counter, else 0
    uint64_t objectType = 0;  // a material proxy's host object type, else 0
    std::u16string uuid;      // a light proxy's light object UUID text
    int32_t kind = 0;

protected:
    explicit ProxyBase(int32_t proxyKind) : kind(proxyKind) {}
};

class ProxyLight : public ProxyBase {
public:
    ProxyLight() : ProxyBase(kProxyLightKind) {}
};

class ProxySymble : public ProxyBase {
public:
    ProxySymble() : ProxyBase(kProxySymbolKind) {}
};

using Rgba = std::array<double, 4>;

// Texture slots of a material proxy (encoded image files as the host delivers them).
enum TextureSlot : size_t {
    kSlotDiffuse = 0,
    kSlotReflection = 1,
    kSlotRoughness = 2,
    kSlotMetallic = 3,
    kSlotBump = 4,
    kSlotDisplacement = 5,
    kSlotOpacity = 6,
    kSlotEmissive = 7,
    kTextureSlotCount = 8,
};

class ProxyMaterial : public ProxyBase {
public:
    ProxyMaterial() : ProxyBase(kProxyMaterialKind) {}

    // Classic shader values.
    bool reflective = false;
    bool transparent = false;
    bool imageTransparency = false;
    bool bump = false;
    float specular = 0.5f;
    float roughness = 0;
    float refraction = 1;
    float metallic = 0;
    int32_t glow = 0;
    bool useDiffuseColor = false;
    bool useDiffuseAlpha = false;
    Rgba color{0, 0, 0, 0};
    float bumpAmount = 0;

    // OpenPBR values.
    bool openPbr = false;
    bool keepHostColor = false;
    float metalness = 0;
    float specularWeight = 1;
    float specularRoughness = 0.3f;
    float indexOfRefraction = 1.5f;
    float transmissionWeight = 0;  // read but not exported
    float opacity = 1;
    float emission = 0;
    Rgba baseColor{0.8, 0.8, 0.8, 1};
    Rgba emissionColor{1, 1, 1, 1};
    std::array<std::vector<uint8_t>, kTextureSlotCount> textures;
};

// ---- Blobs and the registry --------------------------------------------------------

inline constexpr size_t kProxyBlobSize = 12;
inline constexpr std::array<uint8_t, 4> kProxyBlobTag{'Q', 'z', 'P', 'X'};

// Owned proxies by ticket id. Ids come from an atomic counter (the first is 1, 0 is
// never handed out); the map is guarded by one mutex. Any thread.
class ProxyRegistry {
public:
    // Stores the proxy and returns its 12-byte blob; empty for a null proxy.
    std::vector<uint8_t> registerProxy(std::unique_ptr<ProxyBase> proxy);
    // Removes and returns the proxy of the blob; null when the blob is not valid or its
    // id is unknown (never registered, already taken or discarded).
    std::unique_ptr<ProxyBase> takeProxy(const std::vector<uint8_t>& blob);
    void discardProxy(const std::vector<uint8_t>& blob) { takeProxy(blob); }
    void clearProxies();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, std::unique_ptr<ProxyBase>> proxies_;
    std::atomic<uint64_t> counter_{1};
};

// The process-wide registry.
ProxyRegistry& proxyRegistry();

// The same operations on the process-wide registry.
std::vector<uint8_t> registerProxy(std::unique_ptr<ProxyBase> proxy);
std::unique_ptr<ProxyBase> takeProxy(const std::vector<uint8_t>& blob);
void discardProxy(const std::vector<uint8_t>& blob);
void clearProxies();

// The blob's id when it is exactly 12 bytes, ends with the tag and its id is not 0.
bool readProxyBlob(const uint8_t* data, size_t size, uint64_t& id);
bool readProxyBlob(const std::vector<uint8_t>& blob, uint64_t& id);

// ---- Redeemed proxies -----------------------------------------------------------------

// Redeemed proxies by graphics-system object id, and the object ids of light proxies in
// the order they were stored. Used on the graphics-system thread, so unlocked; emptied on
// another thread only while no listener call runs (clearSharedProxies).
using SharedProxyMap = std::map<HostId, std::unique_ptr<ProxyBase>>;
SharedProxyMap& sharedProxyMap();
std::vector<HostId>& pendingLightProxies();
// Empties both and releases their storage.
void clearSharedProxies();

// The material proxy stored under the object id, or null.
const ProxyMaterial* findMaterialProxy(const HostId& object);
// The light proxy stored under the object id, or null.
const ProxyLight* findLightProxy(const HostId& object);

}  // namespace Qz
