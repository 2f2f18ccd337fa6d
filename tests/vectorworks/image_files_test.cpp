// The module's images: every image file the module names lies in the resources as the
// host reads them and decodes, in both themes, and no other file lies beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "mu/text.h"
#include "tools/simulated_host/simulated_host.h"

namespace {

TEST(ModuleImages, EveryImageTheModuleNamesExistsAndDecodes) {
    simulated_host::SimulatedHost host({LINK_RESOURCES_DIR, u"/user/"});
    const char* names[] = {
        // tool icon
        "Qz_light.png",
        // mode-bar buttons in the dark and the light theme; settings also with its badge
        "Play_dark.png", "Play_light.png", "Sync_dark.png", "Sync_light.png",
        "Viewport_Connect_dark.png", "Viewport_Connect_light.png", "Light_Sync_dark.png",
        "Light_Sync_light.png", "Setting_dark.png", "Setting_light.png", "Setting_dark_badge.png",
        "Setting_light_badge.png"};
    for (const char* name : names)
        EXPECT_TRUE(
            host.checkImage(u"QzVantrelForVectorWorks/Images/" + mu::ConvertUtf8ToWide(name)))
            << name;
    EXPECT_EQ(host.callsStartingWith("image"), std::vector<std::string>{});

    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(LINK_RESOURCES_DIR) / "QzVantrelForVectorWorks" / "Images"))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>(std::begin(names), std::end(names)))
        << "an image no one names";
}

}  // namespace
