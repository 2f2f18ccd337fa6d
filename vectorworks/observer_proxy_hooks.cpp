// The object observer's share of the process-wide proxy collections. The collections
// are built beside the proxies; until they exist there is nothing to empty.
#include "vectorworks/object_observer.h"

namespace Qz {

void QzObjectObserver::dropSharedProxies() {}

void QzObjectObserver::releasePendingLightProxies() {}

}  // namespace Qz
