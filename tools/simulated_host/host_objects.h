// The simulated host's document objects behind the object, OpenPBR and image
// interfaces: materials (classic shader records or an OpenPBR record, tagged data),
// image objects (pixels, encoded as PNG on request) and lights with UUIDs. Each object
// may stand behind a graphics-system proxy object; describeProxies asks a proxy-object
// listener for their parameter bytes as the host does before it plays the scene.
// Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/graphics_events.h"
#include "platform/host.h"
#include "platform/host_objects.h"

namespace simulated_host {

struct HostImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 to 4, one byte each
    std::vector<uint8_t> pixels;
};

struct HostObject {
    int32_t type = 0;
    std::u16string name;
    std::optional<platform::host::ObjectUuid> uuid;
    uint32_t internalIndex = 0;
    // Tagged data by (tag, type).
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> tagged;
    // A material's shader records by family (record objects).
    std::map<int32_t, platform::host::ObjectHandle> shaders;
    // A record's fields by index; a read succeeds when the item kind matches.
    std::map<int32_t, platform::host::RecordItem> fields;
    std::optional<platform::host::OpenPbrData> openPbr;
    std::optional<HostImage> image;
    // The graphics-system proxy object that stands for this object, if any.
    std::optional<platform::vgs::HostId> proxy;
};

class HostObjects {
public:
    HostObjects();
    ~HostObjects();
    HostObjects(const HostObjects&) = delete;
    HostObjects& operator=(const HostObjects&) = delete;

    // Adds an object; its handle and internal index are given out in order from 1.
    platform::host::ObjectHandle add(HostObject object);
    // Changes an object in place; false for an unknown handle.
    bool update(platform::host::ObjectHandle handle,
                const std::function<void(HostObject&)>& change);
    std::optional<HostObject> object(platform::host::ObjectHandle handle) const;
    uint32_t internalIndex(platform::host::ObjectHandle handle) const;

    // Shorthands: a shader record of a family and kind with its fields set on a material;
    // an image object; a material with an OpenPBR record; a light.
    platform::host::ObjectHandle addShader(platform::host::ObjectHandle material, int32_t family,
                                           int32_t kind,
                                           std::map<int32_t, platform::host::RecordItem> fields);
    platform::host::ObjectHandle addImage(HostImage image);
    platform::host::ObjectHandle addMaterial(std::u16string name,
                                             std::optional<platform::vgs::HostId> proxy = {});
    platform::host::ObjectHandle addLight(std::u16string name,
                                          std::optional<platform::host::ObjectUuid> uuid,
                                          std::optional<platform::vgs::HostId> proxy = {});

    // Asks the listener, one object at a time, for the parameter bytes of every object
    // with a proxy (with `only`, of the objects behind one of those proxies), and returns
    // them as proxy-object modify events in object order. Objects the listener gave no
    // answer for are left out.
    std::vector<platform::vgs::ProxyObjectEvent> describeProxies(
        const platform::host::ProxyObjectListener& listener,
        const std::set<platform::vgs::HostId>* only = nullptr);

    // The host interface of an id this store provides (object access, OpenPBR, image
    // object, image encoder), with one reference; null for other ids or while failing.
    platform::host::Interface* queryInterface(const platform::host::InterfaceId& id);
    // Makes a part fail: "ObjectAccess", "OpenPbr", "ImageObject", "ImageEncoder",
    // "encode".
    void setFailing(const std::string& part, bool failing = true);
    // References held on handed-out interfaces.
    int32_t outstandingReferences() const { return references_.load(); }

private:
    class Access;
    class Pbr;
    class Image;
    class Encoder;
    friend class Access;
    friend class Pbr;
    friend class Image;
    friend class Encoder;

    bool fails(const std::string& part) const;
    std::optional<HostImage> imageOf(platform::host::ObjectHandle handle) const;

    mutable std::mutex mutex_;
    std::map<platform::host::ObjectHandle, HostObject> objects_;
    std::map<uint32_t, platform::host::ObjectHandle> byIndex_;
    std::set<std::string> failing_;
    platform::host::ObjectHandle next_ = 1;
    std::atomic<int32_t> references_{0};
    std::unique_ptr<Access> access_;
    std::unique_ptr<Pbr> pbr_;
};

}  // namespace simulated_host
