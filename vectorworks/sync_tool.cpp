/*
 * Supplies the tool's fixed definition, its resource identifier and one new event sink per host
 * request, and carries out the module's entry points. moduleMain binds the host SDK layer again on
 * every call with the callback it receives, so later host_sdk lookups use that callback. A tool
 * made on a create action is deleted only on a release action that hands it back.
 */
#include "vectorworks/sync_tool.h"

#include <new>

#include "vectorworks/host_sdk.h"
#include "vectorworks/sync_tool_event_sink.h"

namespace QzVantrelForVectorWorks {

namespace host_sdk = vectorworks::host_sdk;
using namespace platform::host;

const ToolDefinition& QzSyncTool::definition() const {
    // Built once in a function-local static and returned by reference, so every tool instance and
    // caller shares the same definition object.
    static const ToolDefinition definition = [] {
        ToolDefinition d;
        d.kind = 1;
        d.message = {host_sdk::kStringFile, u"tool_message"};
        d.options = {0, 1, 900};
        d.title = {host_sdk::kStringFile, u"tool_title"};
        d.category = {host_sdk::kStringFile, u"tool_category"};
        d.help = {host_sdk::kStringFile, u"tool_help"};
        d.flags = 16;
        d.iconPath = host_sdk::kResourceId + u"/Images/Qz_light.png";
        d.placement = {2, 10};
        return d;
    }();
    return definition;
}

// Refreshes the member from the SDK constant on each call and returns a copy of it.
std::u16string QzSyncTool::resourceIdentifier() {
    resourceId_ = host_sdk::kResourceId;
    return resourceId_;
}

ToolEventSink* QzSyncTool::createEventSink(void* context) {
    // A failed allocation or a throwing sink constructor yields nullptr, so no exception crosses
    // into the host.
    try {
        return new QzSyncTool_EventSink(context);
    } catch (...) {
        return nullptr;
    }
}

int32_t moduleMain(int32_t action, void* moduleInfo, const InterfaceId* iid, void** ioInterface,
                   HostCallback callback) {
    int32_t reply = 0;
    host_sdk::bind(callback);
    // All three must hold: a non-null iid, a match with the tool's id and a non-null out pointer.
    // Otherwise create and release do nothing and reply 0.
    const bool forTool = iid && *iid == kToolInterfaceId && ioInterface;
    switch (action) {
        case kActionRegister:
            if (HostMain* host = host_sdk::main())
                host->registerExtension(kExtensionGroupId, kToolInterfaceId, true);
            break;
        case kActionCreate:
            if (forTool) {
                // nothrow new turns an allocation failure into reply 12 instead of an exception.
                auto* tool = new (std::nothrow) QzSyncTool(callback);
                *ioInterface = tool ? static_cast<ExtensionTool*>(tool) : nullptr;
                if (!tool)
                    reply = kReplyNoObject;
            }
            break;
        case kActionRelease:
            if (forTool) {
                auto* held = static_cast<ExtensionTool*>(*ioInterface);
                // A pointer that is not this module's tool is left in place, though the reply is
                // still 12.
                if (auto* tool = dynamic_cast<QzSyncTool*>(held)) {
                    delete tool;
                    *ioInterface = nullptr;
                }
                reply = kReplyNoObject;
            }
            break;
        default:
            break;
    }
    return reply;
}

int32_t moduleVersion() {
    return kHostSdkVersion;
}

void moduleDeinit() {
    host_sdk::release();
}

}  // namespace QzVantrelForVectorWorks
