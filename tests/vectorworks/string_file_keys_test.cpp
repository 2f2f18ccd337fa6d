// The module's string file has a text for every key the module looks up.
#include <gtest/gtest.h>

#include "platform/string_file.h"

namespace {

TEST(ModuleStrings, EveryKeyTheModuleUsesHasAText) {
    platform::StringTable table;
    std::string error;
    // LINK_RESOURCES_DIR comes from the build; on failure loadStringFile leaves its reason in
    // error, which the message prints.
    ASSERT_TRUE(platform::loadStringFile(
        std::string(LINK_RESOURCES_DIR) + "/QzVantrelForVectorWorks/Strings/QzSyncTool.vwstrings",
        table, error))
        << error;
    const char* keys[] = {
        // tool definition
        "tool_message", "tool_title", "tool_category", "tool_help",
        // mode-bar help
        "play_button", "play_button_help", "sync_button", "sync_button_on_help",
        "sync_button_off_help", "camera_button", "camera_button_help", "light_button",
        "light_button_help", "setting_button", "setting_button_help",
        // messages
        "no_popup", "file_not_saved", "not_design_layer", "not_perpective_view",
        "layer_not_support", "view_not_support", "qz_not_install", "qz_busy", "qz_update",
        "qz_user_cancel", "qz_unknown_err", "qz_network_err", "qz_version_not_supported"};
    for (const char* key : keys) {
        auto it = table.find(key);
        // ASSERT stops at the first missing key, named in the message.
        ASSERT_NE(it, table.end()) << key;
        EXPECT_FALSE(it->second.empty()) << key;
    }
    // Each key is listed once, so with every key found, an equal size means the table holds no
    // text beyond them.
    EXPECT_EQ(table.size(), std::size(keys)) << "a text no key uses";
}

}  // namespace
