/*
 * Backs the simulated host's document objects with a handle-keyed map guarded by one mutex, and
 * hands them out through four host interfaces. Access and Pbr are owned by the store and live as
 * long as it does. Image and Encoder are created anew by each queryInterface call and delete
 * themselves when their own count reaches zero. Every interface adds to and subtracts from the
 * store's shared reference counter, so outstandingReferences shows what the module still holds. An
 * image is copied into an Image by open, copied again into an Encoder by attach, and only then
 * encoded to PNG with stb_image_write, whose implementation is compiled into this file.
 */
#include "tools/simulated_host/host_objects.h"

#include <functional>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace simulated_host {

namespace host = platform::host;
using host::ObjectHandle;

// The interfaces that live as long as the store; each reference is counted.
class HostObjects::Access final : public host::ObjectAccess {
public:
    // Keeps no count of its own and is never deleted on release, because the store owns it through
    // access_; only the store-wide counter moves.
    explicit Access(HostObjects& store) : store_(store) {}
    void addRef() override { ++store_.references_; }
    void release() override { --store_.references_; }

    // An unknown handle gives type 0.
    int32_t objectType(ObjectHandle handle) override {
        auto object = store_.object(handle);
        return object ? object->type : 0;
    }
    bool objectName(ObjectHandle handle, std::u16string& name) override {
        auto object = store_.object(handle);
        if (!object)
            return false;
        name = object->name;
        return true;
    }
    // Returns false both for an unknown handle and for an object that has no UUID.
    bool objectUuid(ObjectHandle handle, host::ObjectUuid& uuid) override {
        auto object = store_.object(handle);
        if (!object || !object->uuid)
            return false;
        uuid = *object->uuid;
        return true;
    }
    // A linear scan in handle order that formats each stored UUID and compares the text exactly,
    // so the first match wins and text in any other form finds nothing (0).
    ObjectHandle objectByUuid(const std::u16string& text) override {
        std::lock_guard lock(store_.mutex_);
        for (const auto& [handle, object] : store_.objects_)
            if (object.uuid && host::formatObjectUuid(*object.uuid) == text)
                return handle;
        return 0;
    }
    // Because add gives each object an internal index equal to its handle, a hit returns that same
    // number; an unknown index gives 0.
    ObjectHandle objectByInternalIndex(uint32_t index) override {
        std::lock_guard lock(store_.mutex_);
        auto it = store_.byIndex_.find(index);
        return it == store_.byIndex_.end() ? 0 : it->second;
    }
    // The key is the pair (tag, type), so the same tag with another type is a miss; data is left
    // untouched on any failure.
    bool taggedData(ObjectHandle handle, int32_t tag, int32_t type,
                    std::vector<uint8_t>& data) override {
        std::lock_guard lock(store_.mutex_);
        auto it = store_.objects_.find(handle);
        if (it == store_.objects_.end())
            return false;
        auto found = it->second.tagged.find({tag, type});
        if (found == it->second.tagged.end())
            return false;
        data = found->second;
        return true;
    }
    // Gives 0 both for an unknown material and for a family with no record.
    ObjectHandle shaderRecord(ObjectHandle material, int32_t family) override {
        std::lock_guard lock(store_.mutex_);
        auto it = store_.objects_.find(material);
        if (it == store_.objects_.end())
            return 0;
        auto found = it->second.shaders.find(family);
        return found == it->second.shaders.end() ? 0 : found->second;
    }
    // On the way in, item.kind is the kind the caller expects; a stored field of another kind
    // fails and leaves item untouched, while a match overwrites the whole item.
    bool recordField(ObjectHandle record, int32_t index, host::RecordItem& item) override {
        std::lock_guard lock(store_.mutex_);
        auto it = store_.objects_.find(record);
        if (it == store_.objects_.end())
            return false;
        auto found = it->second.fields.find(index);
        if (found == it->second.fields.end() || found->second.kind != item.kind)
            return false;
        item = found->second;
        return true;
    }

private:
    HostObjects& store_;
};

class HostObjects::Pbr final : public host::OpenPbrMaterials {
public:
    // Same lifetime rules as Access: owned by the store, counted only on the store-wide counter.
    explicit Pbr(HostObjects& store) : store_(store) {}
    void addRef() override { ++store_.references_; }
    void release() override { --store_.references_; }
    bool isOpenPbr(ObjectHandle material) override {
        auto object = store_.object(material);
        return object && object->openPbr;
    }
    // Returns false for an unknown handle and for a material that has no OpenPBR record.
    bool read(ObjectHandle material, host::OpenPbrData& data) override {
        auto object = store_.object(material);
        if (!object || !object->openPbr)
            return false;
        data = *object->openPbr;
        return true;
    }

private:
    HostObjects& store_;
};

// Interfaces with state: one per query, gone with their last reference.
class HostObjects::Image final : public host::ImageObject {
public:
    // The constructor takes the first reference on both counters (count_ starts at 1), matching
    // the single reference that queryInterface hands out.
    explicit Image(HostObjects& store) : store_(store) { ++store_.references_; }
    void addRef() override {
        ++count_;
        ++store_.references_;
    }
    // The store counter is decremented before the delete, because no member may be touched after
    // delete this.
    void release() override {
        --store_.references_;
        if (--count_ == 0)
            delete this;
    }
    // Copies the image at open time, so later changes to the store are not seen. An unknown handle
    // or an object without an image leaves image_ empty and returns false.
    bool open(ObjectHandle handle) override {
        image_ = store_.imageOf(handle);
        return image_.has_value();
    }
    const std::optional<HostImage>& image() const { return image_; }

private:
    HostObjects& store_;
    int32_t count_ = 1;
    std::optional<HostImage> image_;
};

class HostObjects::Encoder final : public host::ImageEncoder {
public:
    explicit Encoder(HostObjects& store) : store_(store) { ++store_.references_; }
    void addRef() override {
        ++count_;
        ++store_.references_;
    }
    void release() override {
        --store_.references_;
        if (--count_ == 0)
            delete this;
    }
    // An Image whose open never succeeded has no image and is refused as well.
    bool attach(host::ImageObject& image) override {
        // Only images of this store can be attached.
        auto* own = dynamic_cast<Image*>(&image);
        if (!own || !own->image())
            return false;
        image_ = own->image();
        return true;
    }
    // Only PNG is produced. Rows must be tightly packed: a 2×3 RGB image needs exactly 2*3*3 = 18
    // bytes and a stride of 2*3 = 6, and any other size is refused.
    bool encode(int32_t format, std::vector<uint8_t>& bytes) override {
        if (!image_ || format != host::kImageFormatPng || store_.fails("encode"))
            return false;
        const HostImage& image = *image_;
        if (image.width <= 0 || image.height <= 0 || image.channels < 1 || image.channels > 4 ||
            image.pixels.size() !=
                size_t(image.width) * size_t(image.height) * size_t(image.channels))
            return false;
        int length = 0;
        // stb allocates the returned buffer; it is copied into bytes and then freed with
        // STBIW_FREE, the allocator stb uses.
        unsigned char* png =
            stbi_write_png_to_mem(image.pixels.data(), image.width * image.channels, image.width,
                                  image.height, image.channels, &length);
        if (!png)
            return false;
        bytes.assign(png, png + length);
        STBIW_FREE(png);
        return true;
    }

private:
    HostObjects& store_;
    int32_t count_ = 1;
    std::optional<HostImage> image_;
};

// Access and Pbr are built once here; references on them are only taken in queryInterface.
HostObjects::HostObjects()
    : access_(std::make_unique<Access>(*this)), pbr_(std::make_unique<Pbr>(*this)) {}

HostObjects::~HostObjects() = default;

// next_ starts at 1, so handles run 1, 2, 3, … and 0, never a handle, serves as "none" in the
// lookups. Any internalIndex set by the caller is overwritten.
ObjectHandle HostObjects::add(HostObject object) {
    std::lock_guard lock(mutex_);
    const ObjectHandle handle = next_++;
    object.internalIndex = static_cast<uint32_t>(handle);
    byIndex_[object.internalIndex] = handle;
    objects_[handle] = std::move(object);
    return handle;
}

// change runs while mutex_ is held, so it must not call store methods that lock; std::mutex is not
// recursive and would deadlock.
bool HostObjects::update(ObjectHandle handle, const std::function<void(HostObject&)>& change) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end())
        return false;
    change(it->second);
    return true;
}

// Returns a copy, so callers never hold a reference into the map.
std::optional<HostObject> HostObjects::object(ObjectHandle handle) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end())
        return std::nullopt;
    return it->second;
}

uint32_t HostObjects::internalIndex(ObjectHandle handle) const {
    auto found = object(handle);
    return found ? found->internalIndex : 0;
}

std::optional<HostImage> HostObjects::imageOf(ObjectHandle handle) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end())
        return std::nullopt;
    return it->second.image;
}

// Field 2 always holds the kind, replacing any field 2 the caller passed. The record is added even
// when the material is unknown; the update then fails, and the unattached record's handle is still
// returned.
ObjectHandle HostObjects::addShader(ObjectHandle material, int32_t family, int32_t kind,
                                    std::map<int32_t, host::RecordItem> fields) {
    HostObject record;
    record.fields = std::move(fields);
    record.fields[2] = {host::kItemInt, kind};
    const ObjectHandle handle = add(std::move(record));
    update(material, [&](HostObject& object) { object.shaders[family] = handle; });
    return handle;
}

ObjectHandle HostObjects::addImage(HostImage image) {
    HostObject object;
    object.image = std::move(image);
    return add(std::move(object));
}

ObjectHandle HostObjects::addMaterial(std::u16string name,
                                      std::optional<platform::vgs::HostId> proxy) {
    HostObject object;
    object.type = host::kObjectMaterial;
    object.name = std::move(name);
    object.proxy = proxy;
    return add(std::move(object));
}

ObjectHandle HostObjects::addLight(std::u16string name, std::optional<host::ObjectUuid> uuid,
                                   std::optional<platform::vgs::HostId> proxy) {
    HostObject object;
    object.type = host::kObjectLight;
    object.name = std::move(name);
    object.uuid = uuid;
    object.proxy = proxy;
    return add(std::move(object));
}

// Proxies are gathered under the lock and the listener is called after it is released, so the
// listener can read the store through its interfaces without deadlocking. An event is kept only
// when the listener names the asked handle as outputObject and gives non-empty bytes; an empty
// listener yields no events. With only = {7}, just objects whose proxy is 7 are asked.
std::vector<platform::vgs::ProxyObjectEvent> HostObjects::describeProxies(
    const host::ProxyObjectListener& listener, const std::set<platform::vgs::HostId>* only) {
    std::vector<std::pair<ObjectHandle, platform::vgs::HostId>> proxies;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, object] : objects_)
            if (object.proxy && (!only || only->count(*object.proxy)))
                proxies.emplace_back(handle, *object.proxy);
    }
    std::vector<platform::vgs::ProxyObjectEvent> events;
    for (const auto& [handle, proxy] : proxies) {
        host::ProxyObjectArgs args;
        args.objects = {handle};
        if (listener)
            listener(args);
        if (args.outputObject == handle && !args.outputParameters.empty())
            events.push_back({proxy, std::move(args.outputParameters)});
    }
    return events;
}

// Access and Pbr get their reference here, while Image and Encoder already count one from their
// constructors. A failing part or an unknown id returns null and takes no reference.
host::Interface* HostObjects::queryInterface(const host::InterfaceId& id) {
    host::Interface* found = nullptr;
    if (id == host::kObjectAccessId && !fails("ObjectAccess"))
        found = access_.get();
    else if (id == host::kOpenPbrId && !fails("OpenPbr"))
        found = pbr_.get();
    else if (id == host::kImageObjectId && !fails("ImageObject"))
        return new Image(*this);
    else if (id == host::kImageEncoderId && !fails("ImageEncoder"))
        return new Encoder(*this);
    if (found)
        found->addRef();
    return found;
}

// Any string is accepted; only the names tested by fails have an effect.
void HostObjects::setFailing(const std::string& part, bool failing) {
    std::lock_guard lock(mutex_);
    if (failing)
        failing_.insert(part);
    else
        failing_.erase(part);
}

bool HostObjects::fails(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return failing_.count(part) != 0;
}

}  // namespace simulated_host
