// The sync-client operations backed by the renderer connector: one process-wide
// QzPlugin::QzSyncClient, created by a successful connect and replaced by the next one.
// Each operation holds the client it started with until it ends; a connect or destroy
// deletes the old client only once no operation holds it, and an operation whose client
// was replaced meanwhile fails (a flush is not delivered, opening the model finds no
// client). Nothing thrown by the connector leaves an operation.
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
