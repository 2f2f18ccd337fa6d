// The module's exported entry points. Nothing thrown inside the module leaves them.
//
// This unit also builds the plug-in context while the module loads, before the host
// calls any entry point, so that telemetry (client id, analytics kit, super
// properties) is ready first. The connector operations the context needs are
// installed just before it, in the same unit, so their order is fixed. Nothing on
// that path reads the renderer connector's constants.
#include <cstdint>

#include "platform/host.h"
#include "vectorworks/module/connector_operations.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/sync_client.h"
#include "vectorworks/sync_tool.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Every sync-client operation, backed by the connector's one client.
bool installOperations() noexcept {
    try {
        vectorworks::installConnectorOperations(vectorworks::syncClientOps());
        return true;
    } catch (...) {
        return false;
    }
}

vectorworks::PluginContext* referenceContext() noexcept {
    try {
        return &vectorworks::getPluginContext();
    } catch (...) {
        return nullptr;
    }
}

[[maybe_unused]] const bool gConnectorOperations = installOperations();
[[maybe_unused]] vectorworks::PluginContext* const gContext = referenceContext();

}  // namespace

MODULE_EXPORT int32_t plugin_module_main(int32_t action, void* moduleInfo,
                                         const platform::host::InterfaceId* iid, void** ioInterface,
                                         platform::host::HostCallback callback) {
    try {
        return QzVantrelForVectorWorks::moduleMain(action, moduleInfo, iid, ioInterface, callback);
    } catch (...) {
        return action == platform::host::kActionCreate ? QzVantrelForVectorWorks::kReplyNoObject
                                                       : 0;
    }
}

MODULE_EXPORT int32_t plugin_module_ver() {
    return QzVantrelForVectorWorks::moduleVersion();
}

MODULE_EXPORT void plugin_module_deinit() {
    try {
        QzVantrelForVectorWorks::moduleDeinit();
    } catch (...) {
    }
}
