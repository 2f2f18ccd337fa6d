/*
 * Hands out 12-byte blobs for owned proxies and redeems them. registerProxy stores a proxy under a
 * fresh nonzero id and writes that id into bytes 0 to 7, followed by the four tag bytes. takeProxy
 * parses a blob back through readProxyBlob and moves the proxy out of the map, so each blob
 * redeems at most once. The map is guarded by the mutex, while ids come from an atomic counter
 * without the lock, and the free functions forward to one function-local static registry. Redeemed
 * proxies live in a second, unlocked map by object id, whose lookups downcast by dynamic type.
 */
#include "vectorworks/proxy.h"

#include <algorithm>

namespace Qz {

std::vector<uint8_t> ProxyRegistry::registerProxy(std::unique_ptr<ProxyBase> proxy) {
    if (!proxy)
        return {};
    // fetch_add returns the previous value, so the first call yields 1 and leaves the counter at
    // 2.
    uint64_t id = counter_.fetch_add(1);
    while (id == 0) id = counter_.fetch_add(1);  // after a wrap
    // The blob starts zero-filled at its full size, so the id and tag writes below fill every
    // byte.
    std::vector<uint8_t> blob(kProxyBlobSize);
    // Little-endian regardless of host byte order: id 258 gives bytes 0x02, 0x01 and then six
    // zeros.
    for (size_t i = 0; i < 8; ++i) blob[i] = uint8_t(id >> (8 * i));
    std::copy(kProxyBlobTag.begin(), kProxyBlobTag.end(), blob.begin() + 8);
    // The lock covers only the map insert, because the id is already unique to this call.
    std::lock_guard lock(mutex_);
    proxies_[id] = std::move(proxy);
    return blob;
}

std::unique_ptr<ProxyBase> ProxyRegistry::takeProxy(const std::vector<uint8_t>& blob) {
    uint64_t id = 0;
    if (!readProxyBlob(blob, id))
        return nullptr;
    std::lock_guard lock(mutex_);
    auto it = proxies_.find(id);
    if (it == proxies_.end())
        return nullptr;
    // The proxy is moved out before erase so the caller owns it, and the map never keeps an empty
    // entry.
    std::unique_ptr<ProxyBase> proxy = std::move(it->second);
    proxies_.erase(it);
    return proxy;
}

void ProxyRegistry::clearProxies() {
    // The proxies are swapped out under the lock and destroyed when old leaves scope after the
    // lock is released, so proxy destructors never run while the mutex is held.
    std::map<uint64_t, std::unique_ptr<ProxyBase>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(proxies_);
    }
}

size_t ProxyRegistry::size() const {
    std::lock_guard lock(mutex_);
    return proxies_.size();
}

ProxyRegistry& proxyRegistry() {
    static ProxyRegistry registry;
    return registry;
}

std::vector<uint8_t> registerProxy(std::unique_ptr<ProxyBase> proxy) {
    return proxyRegistry().registerProxy(std::move(proxy));
}

std::unique_ptr<ProxyBase> takeProxy(const std::vector<uint8_t>& blob) {
    return proxyRegistry().takeProxy(blob);
}

void discardProxy(const std::vector<uint8_t>& blob) {
    proxyRegistry().discardProxy(blob);
}

void clearProxies() {
    proxyRegistry().clearProxies();
}

bool readProxyBlob(const uint8_t* data, size_t size, uint64_t& id) {
    // Short-circuit order matters: bytes 8 to 11 are compared only after data is known to be
    // non-null and exactly 12 bytes long.
    if (!data || size != kProxyBlobSize ||
        !std::equal(kProxyBlobTag.begin(), kProxyBlobTag.end(), data + 8))
        return false;
    uint64_t value = 0;
    // The inverse of the write in registerProxy: byte i supplies bits 8*i to 8*i+7.
    for (size_t i = 0; i < 8; ++i) value |= uint64_t(data[i]) << (8 * i);
    // registerProxy never issues 0, so a blob carrying it is rejected.
    if (value == 0)
        return false;
    id = value;
    return true;
}

bool readProxyBlob(const std::vector<uint8_t>& blob, uint64_t& id) {
    return readProxyBlob(blob.data(), blob.size(), id);
}

SharedProxyMap& sharedProxyMap() {
    static SharedProxyMap map;
    return map;
}

std::vector<HostId>& pendingLightProxies() {
    static std::vector<HostId> ids;
    return ids;
}

void clearSharedProxies() {
    // Swapping with empty temporaries releases the storage, which clear() would keep as vector
    // capacity.
    SharedProxyMap().swap(sharedProxyMap());
    std::vector<HostId>().swap(pendingLightProxies());
}

const ProxyMaterial* findMaterialProxy(const HostId& object) {
    auto it = sharedProxyMap().find(object);
    // dynamic_cast yields null for a proxy of another type, so the caller gets null both for an
    // unknown object and for a mismatched kind.
    return it == sharedProxyMap().end() ? nullptr
                                        : dynamic_cast<const ProxyMaterial*>(it->second.get());
}

const ProxyLight* findLightProxy(const HostId& object) {
    auto it = sharedProxyMap().find(object);
    return it == sharedProxyMap().end() ? nullptr
                                        : dynamic_cast<const ProxyLight*>(it->second.get());
}

}  // namespace Qz
