// The demo's live link as a designer runs it: module, simulated host and stand-in
// renderer in this process.
#include "tools/demo/link_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tools/demo/step_report.h"

namespace {

using namespace std::chrono_literals;
using platform::vgs::HostId;

// Values of the test's own for every variable a session changes: the session points them
// at its run while it is open and must give them back when it ends.
class SessionVariables {
public:
    SessionVariables() {
        for (const auto& [name, value] : values_) variables_.set(name, value);
    }
    void expectPutBack() const {
        for (const auto& [name, value] : values_)
            EXPECT_STREQ(std::getenv(name), value.c_str()) << name;
    }

private:
    link_test::TempFolder temporary_;  // TMPDIR names a folder: the session makes its own in it
    const std::pair<const char*, std::string> values_[7] = {
        {platform::kSharedMemoryPrefixVariable, ""},
        {platform::registryRootVariable, "/before/registry"},
        {platform::localAppDataVariable, "/before/appdata"},
        {"TMPDIR", temporary_.str()},
        {"VANTREL_UPDATE_URL", "https://127.0.0.1:2/update"},
        {"VANTREL_ANALYTICS_URL", "https://127.0.0.1:2/analytics"},
        {"VANTREL_GA_URL", "https://127.0.0.1:2/ga"},
    };
    link_test::ScopedEnvironment variables_;
};

// A start the renderer refuses fails with the module's own message, which the module
// posts through its worker as a host request. Each session gives the environment back.
TEST(LinkSession, ARefusedStartReportsTheModulesMessage) {
    const SessionVariables variables;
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
        {
            demo::LinkSession session;
            std::string error;
            ASSERT_TRUE(session.open(options, {}, error)) << error;
            EXPECT_FALSE(session.start(error));
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(session.started());
        }
        variables.expectPutBack();
    }
}

// A square of two triangles (tessellation 1) and a tetrahedron of four (tessellation 2);
// objects 1 and 2 place the square in red, object 3 the tetrahedron in blue.
simulated_host::GraphicsScene smallDocument() {
    simulated_host::GraphicsScene scene;
    scene.materials = {{{1, 1}, {}, "Red", {1, 0, 0, 1}}, {{1, 2}, {}, "Blue", {0, 0, 1, 1}}};
    platform::vgs::SubPart square;
    square.positions = {{0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}};
    square.normals.assign(4, {0, 0, 1});
    square.triangles = {{0, 1, 2}, {0, 2, 3}};
    platform::vgs::SubPart tetrahedron;
    tetrahedron.positions = {{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {0, 0, 1000}};
    tetrahedron.normals.assign(4, {0, 0, 1});
    tetrahedron.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    scene.tessellations = {{{2, 1}, {square}}, {{2, 2}, {tetrahedron}}};
    for (uint64_t n = 1; n <= 3; ++n) {
        simulated_host::SceneObject object;
        object.id = {3, n};
        object.tessellation = {2, n < 3 ? 1u : 2u};
        object.transform[3][0] = 2000.0 * double(n);
        object.slots = {{{1, n < 3 ? 1u : 2u}}};
        scene.objects.push_back(object);
    }
    return scene;
}

struct Counts {
    size_t instances, placedMeshes, unplacedMeshes;
    uint64_t placedTriangles, placedMeshTriangles, unplacedMeshTriangles;
    size_t materials;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "instances " << c.instances << ", meshes " << c.placedMeshes << "+"
              << c.unplacedMeshes << ", placed triangles " << c.placedTriangles
              << ", unique triangles " << c.placedMeshTriangles << "+" << c.unplacedMeshTriangles
              << ", materials " << c.materials;
}

Counts countsOf(demo::LinkSession& session) {
    const demo::RendererCounts c = demo::countScene(*session.renderer().sceneServer().scene());
    return {c.instances,           c.placedMeshes,          c.unplacedMeshes, c.placedTriangles,
            c.placedMeshTriangles, c.unplacedMeshTriangles, c.materials};
}

// The counts of the demo's table follow the document through its edits; the renderer's
// transfers are told apart into scene transfers and open-model requests.
TEST(LinkSession, TheTablesCountsFollowTheDocument) {
    const SessionVariables variables;
    demo::LinkSession session;
    std::string error;
    ASSERT_TRUE(session.open({LINK_DEMO_MODULE, LINK_DEMO_RESOURCES, LINK_DEMO_STANDIN},
                             smallDocument(), error))
        << error;
    ASSERT_TRUE(session.start(error)) << error;

    // Meshes: the red square and the blue tetrahedron, and one hidden one-triangle carrier
    // for each of the three materials (red, blue and the module's "No Material").
    // Placed: 2 + 2 + 4 triangles.
    const Counts started{3, 2, 3, 8, 6, 3, 3};
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         countsOf(session) != started && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(countsOf(session), started);
    const demo::LinkSession::Transfers first = session.transfers();
    EXPECT_GE(first.scene, 1u);
    EXPECT_GE(first.openRequests, 1u);

    struct Edit {
        const char* what;
        std::function<bool()> apply;
        Counts after;
    };
    const Edit edits[] = {
        // Object 2 turns blue: the square in blue is a mesh of its own.
        {"re-material",
         [&] {
             return session.host().setObjectMaterials({3, 2}, {{{1, 2}}});
         },
         {3, 3, 3, 8, 8, 3, 3}},
        // Object 3 goes, and with it the only use of the tetrahedron.
        {"delete",
         [&] {
             return session.host().deleteObject({3, 3});
         },
         {2, 2, 3, 4, 4, 3, 3}},
    };
    for (const Edit& edit : edits) {
        const demo::LinkSession::Transfers before = session.transfers();
        ASSERT_TRUE(edit.apply()) << edit.what;
        ASSERT_TRUE(session.waitForSceneTransfers(before.scene + 1, 60s)) << edit.what;
        EXPECT_EQ(countsOf(session), edit.after) << edit.what;
        // One transfer carries the edit; the module asks the renderer to open the document
        // before it.
        const demo::LinkSession::Transfers after = session.transfers();
        EXPECT_EQ(after.scene, before.scene + 1) << edit.what;
        EXPECT_GT(after.openRequests, before.openRequests) << edit.what;
    }
    EXPECT_TRUE(session.renderer().sceneServer().orderViolations().empty());
    EXPECT_TRUE(session.stop(error)) << error;
}

}  // namespace
