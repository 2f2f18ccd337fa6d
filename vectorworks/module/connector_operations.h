// The sync-client operations backed by the renderer connector: one process-wide
// QzPlugin::QzSyncClient, created by a successful connect and replaced by the next one.
// Each operation holds the client it started with until it ends. A connect or destroy
// takes the client from later operations, stops its requests, so that an operation
// holding it ends after the request it is in, and deletes it once none holds it; an
// operation whose client was replaced meanwhile fails (a flush is not delivered, opening
// the model finds no client). An operation of a stopped link's call
// (vectorworks::CallGate) finds no client, neither its own nor a newer link's. Nothing
// thrown by the connector leaves an operation.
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
