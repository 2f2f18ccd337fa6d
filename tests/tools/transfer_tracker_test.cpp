// The stand-in server's transfer tracker: which step a set message takes, what
// it holds back until the end fence, and which departures from the order of a
// transfer it reports.
#include "tools/standin_renderer/transfer_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ms/animation_clip.h"
#include "ms/constraints.h"
#include "ms/file_asset.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/property_info.h"
#include "ms/scene_message.h"
#include "ms/texture.h"
#include "ms/transform.h"
#include "tools/standin_renderer/request_body.h"

namespace standin {
namespace {

// The set message as the server keeps it: written, then read back by readSet.
std::shared_ptr<ReceivedSet> received(const ms::SetMessage& set) {
    // Serializes the set into a string and parses it back with readSet. stageOf and the tracker
    // then see the same form the server builds from received bytes.
    std::ostringstream out;
    set.serialize(out);
    auto read = readSet(streamOver(out.str()));
    EXPECT_TRUE(read);
    return read;
}

// A set message of one step, as the sender builds it.
std::shared_ptr<ms::SetMessage> setOf(TransferStage stage) {
    // Each case fills only what stageOf needs to pick that stage. Invalid and any other value
    // leave the scene empty, which the first row of the next test maps to Invalid.
    auto set = std::make_shared<ms::SetMessage>();
    ms::Scene& s = *set->scene;
    switch (stage) {
        case TransferStage::Assets:
            s.assets = {ms::FileAsset::create(), ms::Texture::create()};
            break;
        case TransferStage::Texture:
            s.assets = {ms::Texture::create()};
            break;
        case TransferStage::PropertyInfos:
            s.property_infos = {ms::PropertyInfo::create()};
            break;
        case TransferStage::Geometries:
            s.entities = {ms::Mesh::create("/m")};
            break;
        case TransferStage::MaterialsAndTransforms:
            s.assets = {ms::Material::create()};
            s.entities = {ms::Transform::create("/t")};
            break;
        case TransferStage::InstanceMesh:
            s.instance_meshes = {ms::Mesh::create("/i")};
            break;
        case TransferStage::InstanceInfos:
            s.instance_infos = {ms::InstanceInfo::create()};
            break;
        case TransferStage::Animations:
            s.assets = {ms::AnimationClip::create()};
            break;
        default:
            break;
    }
    return set;
}

// Each row builds a scene directly and checks the stage read back. Mixing the contents of two
// steps, or carrying a constraint, yields Invalid even where each part alone has a stage.
TEST(TransferStage, FollowsFromWhatTheSceneCarries) {
    using S = TransferStage;
    const struct {
        const char* name;
        std::function<void(ms::Scene&)> fill;
        TransferStage stage;
    } cases[] = {
        {"nothing", [](ms::Scene&) {}, S::Invalid},
        {"one file asset", [](ms::Scene& s) { s.assets = {ms::FileAsset::create()}; }, S::Assets},
        {"two textures",
         [](ms::Scene& s) {
             // Two textures count as Assets; a single texture alone is the Texture step.
             s.assets = {ms::Texture::create(), ms::Texture::create()};
         },
         S::Assets},
        {"one texture", [](ms::Scene& s) { s.assets = {ms::Texture::create()}; }, S::Texture},
        {"materials alone", [](ms::Scene& s) { s.assets = {ms::Material::create()}; },
         S::MaterialsAndTransforms},
        {"transforms alone", [](ms::Scene& s) { s.entities = {ms::Transform::create("/t")}; },
         S::MaterialsAndTransforms},
        {"meshes", [](ms::Scene& s) { s.entities = {ms::Mesh::create("/m")}; }, S::Geometries},
        {"meshes and a transform",
         [](ms::Scene& s) {
             s.entities = {ms::Mesh::create("/m"), ms::Transform::create("/t")};
         },
         S::Invalid},
        {"meshes and a material",
         [](ms::Scene& s) {
             s.entities = {ms::Mesh::create("/m")};
             s.assets = {ms::Material::create()};
         },
         S::Invalid},
        {"two instance meshes",
         [](ms::Scene& s) {
             s.instance_meshes = {ms::Mesh::create("/a"), ms::Mesh::create("/b")};
         },
         S::Invalid},
        {"property and instance infos",
         [](ms::Scene& s) {
             s.property_infos = {ms::PropertyInfo::create()};
             s.instance_infos = {ms::InstanceInfo::create()};
         },
         S::Invalid},
        {"a constraint",
         [](ms::Scene& s) {
             s.entities = {ms::Transform::create("/t")};
             s.constraints = {ms::AimConstraint::create()};
         },
         S::Invalid},
    };
    // Each scene goes through a real serialize-and-read round trip before stageOf sees it.
    for (const auto& c : cases) {
        ms::SetMessage set;
        c.fill(*set.scene);
        EXPECT_EQ(stageOf(*received(set)), c.stage) << c.name;
    }
    // Walks every stage value from Assets to Animations, so each scene setOf builds must
    // round-trip to its own stage.
    for (int stage = int(S::Assets); stage <= int(S::Animations); ++stage)
        EXPECT_EQ(stageOf(*received(*setOf(TransferStage(stage)))), TransferStage(stage));
}

// One step of a scripted exchange.
struct Step {
    // Refused and RefusedUnidentified drive the tracker's refusal calls and take no message id;
    // the other kinds become messages.
    enum Kind { Begin, Set, Delete, End, Refused, RefusedUnidentified } kind;
    // Read only for Set steps.
    TransferStage stage = TransferStage::Invalid;  // of a set message
    // Defaults to session 1, which the expected violation texts name.
    int32_t session = 1;
};

// Collects what run observed: the tracker's violations and counts, and the sum of the message
// lists accept returned.
struct Outcome {
    std::vector<std::string> violations;
    size_t applied_messages = 0;  // set and delete messages handed out for the model
    TransferCounts counts;
    // Passed to accept for every fence in a run; starts true.
    bool end_ok = true;
};

// Runs the steps with message ids 1, 2, 3 ... in order.
Outcome run(const std::vector<Step>& steps) {
    TransferTracker tracker;
    Outcome out;
    // Incremented before each fence, set or delete, so ids grow by one across sessions, and
    // refusals leave no gap.
    int32_t id = 0;
    for (const Step& step : steps) {
        // Refusals name a session but carry no message, so they bypass accept entirely.
        if (step.kind == Step::Refused) {
            tracker.refused(step.session);
            continue;
        }
        if (step.kind == Step::RefusedUnidentified) {
            tracker.refusedUnidentified();
            continue;
        }
        if (step.kind == Step::Begin || step.kind == Step::End) {
            ms::FenceMessage fence;
            fence.type = step.kind == Step::Begin ? ms::FenceMessage::FenceType::Begin
                                                  : ms::FenceMessage::FenceType::End;
            fence.session_id = step.session;
            fence.message_id = ++id;
            // accept returns the messages it releases for applying. Sets inside a transfer release
            // nothing until its end fence, so their count is added here rather than at each set.
            out.applied_messages += tracker.accept(fence, out.end_ok).size();
        } else if (step.kind == Step::Set) {
            auto set = setOf(step.stage);
            set->session_id = step.session;
            set->message_id = ++id;
            // An Update carries either a set, already round-tripped through readSet, or a delete;
            // here never both.
            out.applied_messages += tracker.accept(Update{received(*set), nullptr}).size();
        } else {
            auto del = std::make_shared<ms::DeleteMessage>();
            del->session_id = step.session;
            del->message_id = ++id;
            out.applied_messages += tracker.accept(Update{nullptr, del}).size();
        }
    }
    // Violations and counts are read once, after every step, so they cover the whole run.
    out.violations = tracker.violations();
    out.counts = tracker.counts();
    return out;
}

Step set(TransferStage stage, int32_t session = 1) {
    return {Step::Set, stage, session};
}
// Shorthands for steps in session 1.
const Step kBegin{Step::Begin}, kEnd{Step::End}, kDelete{Step::Delete}, kRefused{Step::Refused};

// Every stage in order, with Texture and InstanceMesh each sent twice. Repeating those is
// accepted, unlike two Geometries sets in the next test.
TEST(TransferTracker, AFullTransferInOrderIsAppliedWhole) {
    using S = TransferStage;
    const Outcome out =
        run({kBegin, set(S::Assets), set(S::Texture), set(S::Texture), set(S::PropertyInfos),
             set(S::Geometries), set(S::MaterialsAndTransforms), set(S::InstanceMesh),
             set(S::InstanceMesh), set(S::InstanceInfos), set(S::Animations), kDelete, kEnd});
    EXPECT_TRUE(out.violations.empty());
    // Ten sets plus the delete; the two fences add none of their own.
    EXPECT_EQ(out.applied_messages, 11u);
    EXPECT_EQ(out.counts.applied, 1u);
    // end_ok stays true through both fences of a transfer with no refusal.
    EXPECT_TRUE(out.end_ok);
}

// A violation is recorded but does not stop the messages: in most rows every set and delete still
// counts. An end without a begin releases nothing, and a begin inside a transfer discards what
// came before it.
TEST(TransferTracker, ReportsEveryDepartureFromTheOrder) {
    using S = TransferStage;
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> violations;
        size_t applied_messages;
    } cases[] = {
        {"assets after geometries",
         {kBegin, set(S::Geometries), set(S::Assets), kEnd},
         {"session 1: assets after geometries"},
         2},
        {"two geometry sets",
         {kBegin, set(S::Geometries), set(S::Geometries), kEnd},
         {"session 1: geometries after geometries"},
         2},
        {"set after delete",
         {kBegin, kDelete, set(S::Animations), kEnd},
         {"session 1: animations after delete"},
         2},
        {"two deletes", {kBegin, kDelete, kDelete, kEnd}, {"session 1: delete after delete"}, 2},
        {"a set that fits no step",
         {kBegin, set(S::Invalid), kEnd},
         {"session 1: set message that fits no step of a transfer"},
         1},
        {"end without begin", {kEnd}, {"session 1: end fence without a begin fence"}, 0},
        {"begin inside a transfer: the first one is dropped",
         {kBegin, set(S::Geometries), kBegin, set(S::Geometries), kEnd},
         {"session 1: begin fence while a transfer is open"},
         1},
        {"sessions are tracked apart",
         {kBegin,
          {Step::Begin, S::Invalid, 2},
          set(S::Geometries),
          set(S::Geometries, 2),
          {Step::End, S::Invalid, 2},
          kEnd},
         {},
         2},
        {"outside a transfer a set applies at once", {set(S::Geometries), kDelete}, {}, 2},
    };
    for (const auto& c : cases) {
        const Outcome out = run(c.steps);
        EXPECT_EQ(out.violations, c.violations) << c.name;
        EXPECT_EQ(out.applied_messages, c.applied_messages) << c.name;
    }
}

TEST(TransferTracker, ATransferThatStopsBeforeItsEndChangesNothing) {
    using S = TransferStage;
    // Broken off after a refusal, then sent again whole: no violation, only the
    // second transfer is applied.
    Outcome out = run({kBegin, set(S::Geometries), kRefused, kBegin, set(S::Geometries),
                       set(S::MaterialsAndTransforms), kEnd});
    EXPECT_TRUE(out.violations.empty());
    // Both messages come from the second transfer, its Geometries and MaterialsAndTransforms sets;
    // the first transfer's set was dropped with it.
    EXPECT_EQ(out.applied_messages, 2u);
    EXPECT_EQ(out.counts.applied, 1u);
    EXPECT_EQ(out.counts.abandoned, 1u);

    // Never ended: nothing applied.
    out = run({kBegin, set(S::Geometries), kDelete});
    // The delete falls inside the open transfer, so it is held back too; without an end fence
    // neither message is released.
    EXPECT_EQ(out.applied_messages, 0u);
    EXPECT_EQ(out.counts.applied, 0u);

    // An end fence after a refused message is refused and applies nothing.
    out = run({kBegin, set(S::Geometries), kRefused, kEnd});
    // The end fence reports failure through end_ok, and the held set is not released.
    EXPECT_FALSE(out.end_ok);
    EXPECT_EQ(out.applied_messages, 0u);
    EXPECT_EQ(out.violations,
              std::vector<std::string>{"session 1: end fence after a refused message"});
}

TEST(TransferTracker, ARefusalOfNoKnownSessionRefusesEveryOpenTransfer) {
    using S = TransferStage;
    // Both open transfers are refused at their ends; one begun afterwards is not.
    const Outcome out = run({{Step::Begin, S::Invalid, 1},
                             {Step::Begin, S::Invalid, 2},
                             set(S::Geometries, 2),
                             {Step::RefusedUnidentified},
                             {Step::End, S::Invalid, 1},
                             {Step::End, S::Invalid, 2},
                             {Step::Begin, S::Invalid, 3},
                             set(S::Geometries, 3),
                             {Step::End, S::Invalid, 3}});
    // Sessions 1 and 2 were open when the unidentified refusal came; session 3 began after it.
    EXPECT_EQ(out.counts.abandoned, 2u);
    EXPECT_EQ(out.counts.applied, 1u);
    // Only session 3's Geometries set counts; session 2's was dropped with its transfer.
    EXPECT_EQ(out.applied_messages, 1u);
    EXPECT_EQ(out.violations,
              (std::vector<std::string>{"session 1: end fence after a refused message",
                                        "session 2: end fence after a refused message"}));
}

// Drives the tracker directly so the ids can be chosen: begin 10, delete 10, end 12.
TEST(TransferTracker, MessageIdsMustGrowWithinATransfer) {
    TransferTracker tracker;
    bool ok = true;
    // Sets session 3 and the given id on any message type held by a shared pointer.
    const auto message = [](auto m, int32_t id) {
        m->session_id = 3;
        m->message_id = id;
        return m;
    };
    auto begin = message(std::make_shared<ms::FenceMessage>(), 10);
    begin->type = ms::FenceMessage::FenceType::Begin;
    auto end = message(std::make_shared<ms::FenceMessage>(), 12);
    end->type = ms::FenceMessage::FenceType::End;
    tracker.accept(*begin, ok);
    // Repeats the begin fence's id, the one departure here; 12 after 10 at the end is accepted.
    tracker.accept(Update{nullptr, message(std::make_shared<ms::DeleteMessage>(), 10)});
    tracker.accept(*end, ok);
    EXPECT_EQ(tracker.violations(),
              std::vector<std::string>{"session 3: message id 10 does not follow 10"});
    // The id violation does not stop the transfer from being applied.
    EXPECT_EQ(tracker.counts().applied, 1u);
}

}  // namespace
}  // namespace standin
