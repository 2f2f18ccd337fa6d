// The demo's live link as a designer runs it: module, simulated host and stand-in
// renderer in this process.
#include "tools/demo/link_session.h"

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "tests/support/temp_folder.h"

namespace {

// A start the renderer refuses fails with the module's own message, which the module
// posts through its worker as a host request.
TEST(LinkSession, ARefusedStartReportsTheModulesMessage) {
    // The session points these at its own folder; they are put back for the other tests.
    link_test::ScopedEnvironment prefix(platform::kSharedMemoryPrefixVariable, nullptr);
    link_test::ScopedEnvironment registry(platform::registryRootVariable, nullptr);
    link_test::ScopedEnvironment appData(platform::localAppDataVariable, nullptr);
    link_test::ScopedEnvironment temporary("TMPDIR", nullptr);
    struct Case {
        standin::Scenario scenario;
        std::string error;  // the texts of the module's string file
    };
    const Case cases[] = {
        {standin::Scenario::Busy,
         "start failed: Va Dirozo is busy with another document. Please try again later."},
        {standin::Scenario::Refuse, "start failed: The link was refused in Va Dirozo."},
    };
    for (const Case& c : cases) {
        demo::LinkSessionOptions options{LINK_DEMO_MODULE, LINK_DEMO_RESOURCES, LINK_DEMO_STANDIN};
        options.scenario = c.scenario;
        demo::LinkSession session;
        std::string error;
        ASSERT_TRUE(session.open(options, {}, error)) << error;
        EXPECT_FALSE(session.start(error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(session.started());
    }
}

}  // namespace
