/*
 * Turns proxy-object events into entries of the shared proxy map. onEvent filters by the
 * observer's event mask and sends modify events to storeProxy and remove events to removeProxy.
 * storeProxy redeems the event's parameter blob from the registry, which removes the proxy there,
 * and moves material and light proxies into the map under the event's object id, queuing light ids
 * as well. A failed redemption is traced with the blob length and the current map size.
 */
#include "vectorworks/proxy_observer.h"

#include <string>

#include "mu/text.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/proxy.h"

namespace Qz {
namespace {

// Decimal text of the value as UTF-16, for the trace details.
std::u16string number(uint64_t value) {
    return mu::ConvertUtf8ToWide(std::to_string(value));
}

std::u16string flag(bool value) {
    return value ? u"1" : u"0";
}

}  // namespace

void QzProxyObserver::onEvent(platform::host::Operation& operation) {
    // Events whose bit is clear in the mask, or that carry no payload, are dropped without any
    // effect.
    if (!isEventEnabled(*this, operation.type) || !operation.data)
        return;
    // Both handled event types are read with the same payload layout.
    const auto& event = *static_cast<const platform::vgs::ProxyObjectEvent*>(operation.data);
    if (operation.type == platform::vgs::kProxyObjectModify)
        storeProxy(event);
    else if (operation.type == platform::vgs::kProxyObjectRemove)
        removeProxy(event);
}

void QzProxyObserver::storeProxy(const platform::vgs::ProxyObjectEvent& event) {
    // The length is taken before redeeming, so the traces report the bytes that were received.
    const size_t n = event.parameters.size();
    // Redeeming removes the proxy from the registry, so a second event with the same blob finds
    // nothing and is traced as missing.
    std::unique_ptr<ProxyBase> proxy = takeProxy(event.parameters);
    const std::u16string id = vectorworks::formatIdPair(event.object.w0, event.object.w1);
    if (!proxy) {
        vectorworks::writeTraceEvent(0, "PROXY_DECODE_MISSING",
                                     u"proxy=" + id + u" parameterBytes=" + number(n) +
                                         u" storedProxyCount=" + number(sharedProxyMap().size()));
        return;
    }
    // Both the dynamic type and the kind field must match; any other proxy, such as a symbol
    // proxy, matches neither branch and is destroyed when proxy leaves scope.
    if (auto* material = dynamic_cast<ProxyMaterial*>(proxy.get());
        material && proxy->kind == kProxyMaterialKind) {
        vectorworks::writeTraceEvent(0, "PROXY_MATERIAL_STORE",
                                     u"proxy=" + id + u" parameterBytes=" + number(n) +
                                         u" openPbr=" + flag(material->openPbr) +
                                         u" diffuseColor=" +
                                         vectorworks::formatColor(material->color) +
                                         u" useDiffuseColor=" + flag(material->useDiffuseColor) +
                                         u" useDiffuseAlpha=" + flag(material->useDiffuseAlpha));
        // operator[] replaces, and so destroys, any proxy already stored for this object.
        sharedProxyMap()[event.object] = std::move(proxy);
    } else if (dynamic_cast<ProxyLight*>(proxy.get()) && proxy->kind == kProxyLightKind) {
        sharedProxyMap()[event.object] = std::move(proxy);
        // A light modified twice is queued twice, while the map keeps only its newest proxy.
        pendingLightProxies().push_back(event.object);
    }
}

void QzProxyObserver::removeProxy(const platform::vgs::ProxyObjectEvent& event) {
    // Erasing an absent id does nothing, and the pending light queue is left as it is, so it can
    // hold ids that are no longer in the map.
    sharedProxyMap().erase(event.object);
}

}  // namespace Qz
