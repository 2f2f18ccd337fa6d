// The sync-client operations backed by the renderer connector: one process-wide
// QzPlugin::QzSyncClient, created by a successful connect and replaced by the next one.
// Nothing thrown by the connector leaves an operation.
#pragma once

#include "vectorworks/sync_client.h"

namespace QzPlugin {
class QzSyncClient;
}

namespace vectorworks {

// Fills every operation of the table with the connector's.
void installConnectorOperations(SyncClientOps& ops);

// The client the installed operations drive; null while there is none.
QzPlugin::QzSyncClient* connectorSyncClient();

}  // namespace vectorworks
