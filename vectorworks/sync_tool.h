// The module's one tool extension and the work of its entry points. The tool hands the
// host its event sink, which carries all behaviour.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace QzVantrelForVectorWorks {

inline constexpr platform::host::InterfaceId kExtensionGroupId =
    platform::host::parseInterfaceId("{A90DECBC-4893-48EE-A1B2-CE20E371972C}");
inline constexpr platform::host::InterfaceId kToolInterfaceId =
    platform::host::parseInterfaceId("{92CADE2C-9DA8-4364-8C9E-F00708C431C1}");

// The reply of action -4 when no tool was made and of every action -5 for the tool.
inline constexpr int32_t kReplyNoObject = 12;

class QzSyncTool final : public platform::host::ExtensionTool {
public:
    explicit QzSyncTool(platform::host::HostCallback callback) : callback_(callback) {}
    ~QzSyncTool() = default;

    // References are counted for the host; the module deletes the tool on action -5.
    void addRef() override { ++references_; }
    void release() override { --references_; }

    const platform::host::ToolDefinition& definition() const override;
    std::u16string resourceIdentifier() override;
    int32_t toolOption() override { return 1; }
    platform::host::ToolEventSink* createEventSink(void* context) override;

private:
    platform::host::HostCallback callback_;
    std::atomic<int32_t> references_{0};
    std::u16string resourceId_;
};

// plugin_module_main: binds the host SDK layer again, then handles the action:
// -3 registers the tool under the extension group; -4 creates the tool when asked for
// its interface id (reply 12 when none was made); -5 deletes a tool handed back under
// that id and clears the pointer (reply 12 either way); anything else replies 0.
int32_t moduleMain(int32_t action, void* moduleInfo, const platform::host::InterfaceId* iid,
                   void** ioInterface, platform::host::HostCallback callback);
// plugin_module_ver: the host SDK version, 3200.
int32_t moduleVersion();
// plugin_module_deinit: releases the host interfaces.
void moduleDeinit();

}  // namespace QzVantrelForVectorWorks
