/*
 * Checks that FileRegistry::writeValue creates the key under its root folder and stores the value
 * byte for byte, embedded zero included. It also checks that each failure returns its own code,
 * down to a registry with an empty root.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::FileRegistry;
using platform::RegistryRoot;

TEST(RegistryWrite, WritesCreateTheKeyAndReportWhyTheyFail) {
    link_test::TempFolder root;
    FileRegistry store(root.path().string());
    const auto user = RegistryRoot::currentUser;
    EXPECT_EQ(store.writeValue(user, "A\\B", "v", std::string("x\0", 2)), platform::registryOk);
    std::string value;
    EXPECT_EQ(store.queryValue(user, "A\\B", "v", value), platform::registryOk);
    EXPECT_EQ(value, std::string("x\0", 2));

    // Under the root, the current-user key A lives in folder HKEY_CURRENT_USER/A, so this plain
    // file takes the place of key A\file.
    link_test::writeText(root / "HKEY_CURRENT_USER/A/file", "not a key");
    struct Case {
        const char* key;
        const char* name;
        int32_t result;
    } cases[] = {
        {"A\\file", "v", platform::registryAccessDenied},  // a file stands where the key goes
        {"A\\..", "v", platform::registryNotFound},        // a refused key part
        {"A", "../v", platform::registryNotFound},         // a refused value name
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.writeValue(user, c.key, c.name, "x"), c.result) << c.key << c.name;
    EXPECT_EQ(FileRegistry("").writeValue(user, "A", "v", "x"), platform::registryNotFound);
}

}  // namespace
