// The proxy observer: redeems the blobs of proxy-object events into sharedProxyMap
// (modify, 20) and forgets an object's proxy (remove, 21). Graphics-system thread.
#pragma once

#include "platform/graphics_events.h"
#include "vectorworks/qz_observer.h"

namespace Qz {

class QzProxyObserver : public IQzObserver {
public:
    void onEvent(platform::host::Operation& operation) override;

    // Takes the proxy of the event's blob from the registry: a material proxy is stored
    // under the object id, a light proxy too and its id is queued in
    // pendingLightProxies; any other proxy is dropped. A blob that redeems nothing is
    // traced.
    static void storeProxy(const platform::vgs::ProxyObjectEvent& event);
    static void removeProxy(const platform::vgs::ProxyObjectEvent& event);
};

}  // namespace Qz
