// The object observer's share of the process-wide proxy collections: both are emptied
// when the observer goes, and the light proxies still queued at a change-block end are
// dropped from the queue. All on the graphics-system thread.
#include "vectorworks/object_observer.h"
#include "vectorworks/proxy.h"

namespace Qz {

void QzObjectObserver::dropSharedProxies() {
    clearSharedProxies();
}

void QzObjectObserver::releasePendingLightProxies() {
    std::vector<HostId>().swap(pendingLightProxies());
}

}  // namespace Qz
