/*
 * Tests how EntityManager tracks changes, using a table of named entity variants in which each
 * variant differs from its base only in the order of its bytes. Each case runs a script of calls
 * on a fresh manager. After every call it checks the dirty transforms, the dirty geometries and
 * the deletions the manager reports. Other tests cover the order ids that records assign, the
 * forms of erase, how the deletion list is kept, stale sweeps, and the background checksum tasks.
 * Those task tests use ProbeGeometry, whose checksum function can hold a task at a Gate, count
 * running tasks or throw, with failures read from debug output captured by DebugCapture.
 */
#include "ms/entity_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ms/mesh.h"
#include "ms/transform.h"
#include "mu/debug.h"

namespace ms {
namespace {

using namespace std::chrono_literals;
using EntityList = std::vector<std::shared_ptr<Entity>>;

// Components are in x, y, z, w order, so the identity rotation has w = 1 last.
constexpr mu::quatf kIdentity = {0, 0, 0, 1};
constexpr mu::quatf kHalfTurnZ = {0, 0, 1, 0};  // same word sum as the identity

// Scale is fixed at one, so transform variants differ only in the position and rotation they are
// given.
std::shared_ptr<Transform> makeTransform(const std::string& path, mu::float3 position,
                                         mu::quatf rotation = kIdentity) {
    auto t = Transform::create(path);
    t->position = position;
    t->rotation = rotation;
    t->scale = {1, 1, 1};
    return t;
}

// Every face is a triangle: indices.size() / 3 entries are taken from counts, which holds two, so
// {0, 1, 2} gives one face of 3. gridMesh passes no indices and fills its counts itself.
std::shared_ptr<Mesh> makeMesh(const std::string& path, std::vector<mu::float3> points,
                               std::vector<int32_t> indices, mu::float3 position = {0, 0, 0},
                               mu::quatf rotation = kIdentity) {
    auto m = Mesh::create(path);
    m->position = position;
    m->rotation = rotation;
    m->scale = {1, 1, 1};
    m->points.assign(points.data(), points.data() + points.size());
    m->indices.assign(indices.data(), indices.data() + indices.size());
    const int32_t counts[] = {3, 3};
    m->face_vertex_counts.assign(counts, counts + indices.size() / 3);
    return m;
}

// The entity variants of the table. The variants of each path differ only in the order of
// their bytes, so the plain word sums of the checksums cannot tell them apart (checked in
// OrderOnlyVariantsHaveEqualChecksums).
const std::vector<mu::float3> kTriangle = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
// Holds the same values 1, 2, 3 as kTriangle with the first two points' x and y exchanged, so the
// points change but the set of their coordinate words does not.
const std::vector<mu::float3> kTriangleSwapped = {{0, 1, 0}, {2, 0, 0}, {0, 0, 3}};  // x <-> y

// The map is built once, and each call runs its factory for a new entity, so an add never shares
// an object with an earlier add. An unknown name makes at() throw std::out_of_range.
std::shared_ptr<Entity> variant(const std::string& name) {
    static const std::map<std::string, std::function<std::shared_ptr<Entity>()>> variants = {
        {"t",
         [] {
             return makeTransform("/t", {1, 2, 3});
         }},
        {"t swapped",
         [] {
             // Position x and y exchanged against "t": the same words in another order.
             return makeTransform("/t", {2, 1, 3});
         }},
        {"t half turn",
         [] {
             // Same position as "t", but the rotation holds the identity's words with the last two
             // exchanged.
             return makeTransform("/t", {1, 2, 3}, kHalfTurnZ);
         }},
        {"u",
         [] {
             // A second path, used where a case needs more than one transform.
             return makeTransform("/u", {5, 5, 5});
         }},
        // Flag words that do not tell the content: references without HasReference, and
        // Unchanged left set.
        {"t ref xy",
         [] {
             auto t = makeTransform("/t", {1, 2, 3});
             // "/xy" and "/yx" hold the same characters in another order, and no flag marks that a
             // reference is present.
             t->reference = "/xy";
             return t;
         }},
        {"t ref yx",
         [] {
             auto t = makeTransform("/t", {1, 2, 3});
             t->reference = "/yx";
             return t;
         }},
        {"t unchanged",
         [] {
             auto t = makeTransform("/t", {1, 2, 3});
             // The Unchanged flag is set on a transform that is new to the manager; the cases
             // expect it to be reported dirty anyway.
             t->data_flags |= Transform::Unchanged;
             return t;
         }},
        {"t swapped unchanged",
         [] {
             auto t = makeTransform("/t", {2, 1, 3});
             t->data_flags |= Transform::Unchanged;
             return t;
         }},
        {"m",
         [] {
             return makeMesh("/m", kTriangle, {0, 1, 2});
         }},
        {"m flipped",
         [] {
             // Same points, with the winding of the one triangle reversed.
             return makeMesh("/m", kTriangle, {0, 2, 1});
         }},
        {"m swapped",
         [] {
             return makeMesh("/m", kTriangleSwapped, {0, 1, 2});
         }},
        {"m moved",
         [] {
             // Geometry identical to "m"; only the position moves, to z = 7.
             return makeMesh("/m", kTriangle, {0, 1, 2}, {0, 0, 7});
         }},
        {"m half turn",
         [] {
             // Geometry and position as in "m"; the rotation differs only in word order.
             return makeMesh("/m", kTriangle, {0, 1, 2}, {0, 0, 0}, kHalfTurnZ);
         }},
    };
    return variants.at(name)();
}

// Confirms the premise of the table: every order-only variant has the same checksum as its base.
// Any change the cases expect for these variants therefore cannot be seen through these checksums.
TEST(EntityManagerVariants, OrderOnlyVariantsHaveEqualChecksums) {
    for (const char* name : {"t swapped", "t half turn"})
        EXPECT_EQ(variant(name)->transformChecksum(), variant("t")->transformChecksum()) << name;
    EXPECT_EQ(variant("t ref yx")->transformChecksum(), variant("t ref xy")->transformChecksum());
    EXPECT_EQ(variant("t swapped unchanged")->transformChecksum(),
              variant("t unchanged")->transformChecksum());
    for (const char* name : {"m flipped", "m swapped"})
        EXPECT_EQ(variant(name)->geometryChecksum(), variant("m")->geometryChecksum()) << name;
    // The half-turn mesh matches "m" on the transform checksum, not the geometry one, since only
    // its rotation differs.
    EXPECT_EQ(variant("m half turn")->transformChecksum(), variant("m")->transformChecksum());
}

// Paths joined by single spaces, or "" for an empty list, so a Step's expected strings compare
// directly. Lists come out in the manager's order, which the cases show as path order.
std::string pathsOf(const EntityList& list) {
    std::string s;
    for (const auto& e : list) s += (s.empty() ? "" : " ") + e->path;
    return s;
}

// Same joining for deletions; an erase by external id alone contributes an empty name.
std::string namesOf(const std::vector<Identifier>& list) {
    std::string s;
    for (const auto& i : list) s += (s.empty() ? "" : " ") + i.name;
    return s;
}

// One value for each manager call that apply can make.
enum class Act { Add, Send, Erase, Touch, EraseStale, Clear, AlwaysDirty, DirtyAll };

// One call on the manager, then what it reports: dirty transforms, dirty geometries and
// deletions, as paths in order. Send stands for a successful transfer: clearDirtyFlags.
struct Step {
    Act act;
    // Variant name for Add, path for Erase and Touch; ignored by every other act.
    const char* arg;
    const char* trans;
    const char* geom;
    const char* deleted;
};

struct Case {
    // Used in the scoped trace so a failure names its case and step.
    const char* name;
    std::vector<Step> steps;
};

// Erase is expected to succeed, so every path a case erases must be known to the manager at that
// step.
void apply(EntityManager& manager, const Step& step) {
    switch (step.act) {
        case Act::Add:
            manager.add(variant(step.arg));
            break;
        case Act::Send:
            manager.clearDirtyFlags();
            break;
        case Act::Erase:
            // Constructing a std::string picks the by-path form among erase's overloads;
            // EraseForms shows it also takes an id, an Identifier and an entity pointer.
            EXPECT_TRUE(manager.erase(std::string(step.arg)));
            break;
        case Act::Touch:
            manager.touch(step.arg);
            break;
        case Act::EraseStale:
            manager.eraseStaleEntities();
            break;
        case Act::Clear:
            manager.clear();
            break;
        case Act::AlwaysDirty:
            manager.setAlwaysMarkDirty(true);
            break;
        case Act::DirtyAll:
            manager.makeDirtyAll();
            break;
    }
}

// Each step lists the full state after the call, not only what it added. For example, in the erase
// case, after /t, /m and /u are erased the deletions read "/t /m /u". Adding "m" then drops /m
// from them and reports it as a new geometry, leaving "/t /u". Adding "t" leaves "/u", and a Send
// forgets all of it.
const Case kCases[] = {
    {"new entities are dirty, unchanged re-adds are not",
     {{Act::Add, "t", "/t", "", ""},
      {Act::Add, "m", "/t", "/m", ""},
      {Act::Add, "t", "/t", "/m", ""},  // a flag already set stays set
      {Act::Send, "", "", "", ""},
      {Act::Add, "t", "", "", ""},
      {Act::Add, "m", "", "", ""}}},
    {"order-only transform edits",
     {{Act::Add, "t", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t swapped", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t half turn", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t half turn", "", "", ""}}},
    {"a transform's edits show whatever its flag word says",
     {{Act::Add, "t ref xy", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t ref yx", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t unchanged", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t swapped unchanged", "/t", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t swapped unchanged", "", "", ""}}},
    {"order-only geometry edits send the whole mesh",
     {{Act::Add, "m", "", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "m flipped", "", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "m swapped", "", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "m swapped", "", "", ""}}},
    {"a mesh that only moved is sent as a transform",
     {{Act::Add, "m", "", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "m moved", "/m", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "m", "/m", "", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "m half turn", "/m", "", ""}}},
    {"erase, then re-add before the send cancels the deletion",
     {{Act::Add, "t", "/t", "", ""},
      {Act::Add, "m", "/t", "/m", ""},
      {Act::Add, "u", "/t /u", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Erase, "/t", "", "", "/t"},
      {Act::Erase, "/m", "", "", "/t /m"},
      {Act::Erase, "/u", "", "", "/t /m /u"},
      {Act::Add, "m", "", "/m", "/t /u"},
      {Act::Add, "t", "/t", "/m", "/u"},
      {Act::Send, "", "", "", ""},
      {Act::Erase, "/t", "", "", "/t"},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t", "/t", "", ""}}},
    {"clear forgets records and deletions",
     {{Act::Add, "t", "/t", "", ""},
      {Act::Add, "m", "/t", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Erase, "/t", "", "", "/t"},
      {Act::Clear, "", "", "", ""},
      {Act::Add, "m", "", "/m", ""}}},
    {"the stale sweep deletes what was neither added nor touched",
     {{Act::Add, "t", "/t", "", ""},
      {Act::Add, "u", "/t /u", "", ""},
      {Act::Add, "m", "/t /u", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Touch, "/t", "", "", ""},
      {Act::Add, "m moved", "/m", "", ""},
      {Act::EraseStale, "", "/m", "", "/u"},
      {Act::Send, "", "", "", ""},
      {Act::EraseStale, "", "", "", "/m /t"}}},
    {"always mark dirty marks unchanged re-adds",
     {{Act::Add, "t", "/t", "", ""},
      {Act::Add, "m", "/t", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::AlwaysDirty, "", "", "", ""},
      {Act::Add, "t", "/t", "", ""},
      {Act::Add, "m", "/t", "/m", ""}}},
    {"everything marked dirty is sent once, then only what changed",
     {{Act::Add, "u", "/u", "", ""},
      {Act::Add, "m", "/u", "/m", ""},
      {Act::Add, "t", "/t /u", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::DirtyAll, "", "/t /u", "/m", ""},
      {Act::Send, "", "", "", ""},
      {Act::Add, "m moved", "/m", "", ""},
      {Act::Erase, "/u", "/m", "", "/u"},
      {Act::Send, "", "", "", ""},
      {Act::Add, "t half turn", "/t", "", ""}}},
};

// Each case gets its own manager, so records, ids and the always-dirty setting never carry from
// one case to the next.
TEST(EntityManager, ReportsDirtyAndDeletedAfterEachStep) {
    for (const Case& c : kCases) {
        EntityManager manager;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i));
            apply(manager, step);
            EXPECT_EQ(pathsOf(manager.getDirtyTransforms()), step.trans);
            EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), step.geom);
            EXPECT_EQ(namesOf(manager.getDeleted()), step.deleted);
        }
    }
}

TEST(EntityManager, IdsFollowFirstAddsAndSurviveClear) {
    EntityManager manager;
    auto a = makeTransform("/a", {0, 0, 0});
    auto b = makeMesh("/b", kTriangle, {0, 1, 2});
    manager.add(a);
    manager.add(b);
    // Orders start at 1 and count new records in the order they are created.
    EXPECT_EQ(a->order, 1);
    EXPECT_EQ(b->order, 2);
    auto a2 = makeTransform("/a", {1, 0, 0});
    manager.add(a2);
    // A re-add of a known path writes the record's existing order into the new entity.
    EXPECT_EQ(a2->order, 1);
    manager.erase(std::string("/a"));
    manager.add(a2);  // a new record after the erase
    // The erase dropped the record, so the same path now gets the next number, 3.
    EXPECT_EQ(a2->order, 3);
    manager.clear();
    EXPECT_TRUE(manager.empty());
    auto c = makeTransform("/c", {0, 0, 0});
    manager.add(c);
    // Clearing does not reset the counter: the first record after it gets 4.
    EXPECT_EQ(c->order, 4);
}

TEST(EntityManager, FlagsSetThroughTheRecordAreReportedUntilTheSend) {
    EntityManager manager;
    manager.add(variant("t"));
    manager.add(variant("m"));
    manager.clearDirtyFlags();
    // getOrCreateRecord on a known path returns that path's record, and flags written there show
    // in the dirty lists just as the manager's own do.
    manager.getOrCreateRecord("/t").dirty_trans = true;
    manager.getOrCreateRecord("/m").dirty_geom = true;
    EXPECT_EQ(manager.getDirtyTransforms().size(), 1u);
    EXPECT_EQ(manager.getDirtyGeometries().size(), 1u);
    manager.clearDirtyFlags();
    EXPECT_TRUE(manager.getDirtyTransforms().empty());
    EXPECT_TRUE(manager.getDirtyGeometries().empty());
}

TEST(EntityManager, MovedMeshIsListedAsSeparateTransform) {
    EntityManager manager;
    manager.add(variant("m"));
    // Lets the first add's checksum task finish before the flags are cleared, so its result cannot
    // be reported after the clear.
    manager.waitTasks();
    manager.clearDirtyFlags();
    auto moved = makeMesh("/m", kTriangle, {0, 1, 2}, {0, 0, 7});
    moved->external_id = 12;
    manager.add(moved);
    const EntityList transforms = manager.getDirtyTransforms();
    ASSERT_EQ(transforms.size(), 1u);
    // The reported transform is a separate object, not the mesh that was added. It carries the
    // mesh's path, external id, new position and the record's order.
    EXPECT_NE(transforms[0], moved);
    EXPECT_EQ(transforms[0]->getType(), EntityType::Transform);
    const auto& t = static_cast<const Transform&>(*transforms[0]);
    EXPECT_EQ(t.path, "/m");
    EXPECT_EQ(t.external_id, 12);
    EXPECT_EQ(t.position.z, 7.0f);
    EXPECT_EQ(t.order, 1);
}

TEST(EntityManager, EraseForms) {
    EntityManager manager;
    auto a = makeTransform("/a", {0, 0, 0});
    auto b = makeTransform("/b", {0, 0, 0});
    a->external_id = 7;
    b->external_id = 8;
    manager.add(a);
    manager.add(b);

    // Each failed erase, whether by unknown id or name, by an Identifier matching nothing, or by a
    // null pointer, returns false and records no deletion.
    EXPECT_FALSE(manager.erase(-1));
    EXPECT_FALSE(manager.erase(std::string("/none")));
    EXPECT_FALSE(manager.erase(Identifier("/none", -1)));
    EXPECT_FALSE(manager.erase(Identifier("/none", 99)));
    EXPECT_FALSE(manager.erase(std::shared_ptr<Entity>()));
    EXPECT_TRUE(manager.getDeleted().empty());

    // Unknown name, known external id: the given identifier is recorded unchanged.
    EXPECT_TRUE(manager.erase(Identifier("/renamed", 7)));
    EXPECT_TRUE(manager.erase(8));
    const std::vector<Identifier>& deleted = manager.getDeleted();
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].name, "/renamed");
    EXPECT_EQ(deleted[0].id, 7);
    // Erasing by external id alone records that id with an empty name.
    EXPECT_EQ(deleted[1].name, "");
    EXPECT_EQ(deleted[1].id, 8);
    EXPECT_TRUE(manager.empty());

    auto c = makeTransform("/c", {0, 0, 0});
    c->external_id = 9;
    manager.add(c);
    // Erasing by entity records both its path and its external id.
    EXPECT_TRUE(manager.erase(std::shared_ptr<Entity>(c)));
    EXPECT_EQ(manager.getDeleted().back().name, "/c");
    EXPECT_EQ(manager.getDeleted().back().id, 9);

    // By path the deletion carries no external id, even when the entity had one.
    manager.add(c);
    EXPECT_TRUE(manager.erase(std::string("/c")));
    EXPECT_EQ(manager.getDeleted().back().name, "/c");
    EXPECT_EQ(manager.getDeleted().back().id, -1);
}

TEST(EntityManager, ClearEntitiesKeepsDeletionsAndClearDeletedKeepsEntities) {
    EntityManager manager;
    manager.add(variant("t"));
    manager.add(variant("m"));
    manager.add(variant("u"));
    manager.erase(std::string("/u"));
    manager.clearDeleted();
    EXPECT_TRUE(manager.getDeleted().empty());
    // clearDeleted leaves the entities in place; both remaining entities are still listed, in path
    // order.
    EXPECT_EQ(pathsOf(manager.getAllEntities()), "/m /t");
    manager.erase(std::string("/t"));
    manager.clearEntities();
    EXPECT_TRUE(manager.empty());
    // clearEntities removes every entity but keeps the deletion erased before it.
    EXPECT_EQ(namesOf(manager.getDeleted()), "/t");
}

TEST(EntityManager, ReAddingAfterManyErasuresKeepsTheOthersInOrder) {
    EntityManager manager;
    constexpr int kCount = 2000;
    for (int i = 0; i < kCount; ++i) manager.add(makeTransform("/e" + std::to_string(i), {}));
    for (int i = 0; i < kCount; ++i) manager.erase("/e" + std::to_string(i));
    // Every one of the 2000 erases is recorded, in erase order.
    ASSERT_EQ(manager.getDeleted().size(), size_t(kCount));
    // Re-add from the back, every other one; the rest stay deleted in erase order.
    for (int i = kCount - 2; i >= 0; i -= 2)
        manager.add(makeTransform("/e" + std::to_string(i), {}));
    const std::vector<Identifier>& deleted = manager.getDeleted();
    // The re-add of each even path cancelled its deletion, leaving the odd paths in erase order:
    // deleted[k] is /e(2k+1), so k = 0 gives /e1.
    ASSERT_EQ(deleted.size(), size_t(kCount / 2));
    for (int k = 0; k < kCount / 2; ++k)
        EXPECT_EQ(deleted[k].name, "/e" + std::to_string(2 * k + 1));
    // The list stays consistent when more erasures and cancellations follow a read.
    manager.erase(std::string("/e0"));
    manager.add(makeTransform("/e1", {}));
    // Re-adding /e1 cancels the first entry, so /e3 now leads, and /e0, erased last, ends the
    // list.
    EXPECT_EQ(manager.getDeleted().front().name, "/e3");
    EXPECT_EQ(manager.getDeleted().back().name, "/e0");
}

TEST(EntityManager, EntityWithoutGeometryReplacingAMeshIsSent) {
    EntityManager manager;
    manager.add(makeMesh("/x", kTriangle, {0, 1, 2}));
    manager.waitTasks();
    manager.clearDirtyFlags();
    manager.add(makeTransform("/x", {0, 0, 0}));  // same transform as the mesh had
    // A plain transform replacing a mesh is reported dirty even though its transform matches the
    // mesh's.
    EXPECT_EQ(pathsOf(manager.getDirtyTransforms()), "/x");
}

TEST(EntityManager, StaleEntitiesAreThoseNotSeenThisCycle) {
    EntityManager manager;
    manager.add(variant("t"));
    manager.add(variant("u"));
    manager.clearDirtyFlags();
    manager.touch("/u");
    // Touching a path the manager does not know adds no record: only /t and /u are listed
    // afterwards.
    manager.touch("/absent");
    // Only /u was touched since the flags were cleared. Listing stale entities does not remove
    // them.
    EXPECT_EQ(pathsOf(manager.getStaleEntities()), "/t");
    EXPECT_EQ(pathsOf(manager.getAllEntities()), "/t /u");
    manager.makeDirtyAll();
    EXPECT_EQ(pathsOf(manager.getDirtyTransforms()), "/t /u");
}

// A geometry entity whose checksum is computed by a test function, to hold a task open,
// count running tasks or fail.
class ProbeGeometry : public Transform {
public:
    std::function<uint64_t()> checksum;

    static std::shared_ptr<ProbeGeometry> make(const std::string& path,
                                               std::function<uint64_t()> checksum) {
        auto e = std::make_shared<ProbeGeometry>();
        e->path = path;
        e->checksum = std::move(checksum);
        return e;
    }
    bool isGeometry() const override { return true; }
    uint64_t geometryChecksum() const override { return checksum(); }
};

// A closed gate that a test opens once.
struct Gate {
    std::promise<void> promise;
    // Declared after promise, so the promise exists when get_future is called in this initializer.
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
    void pass() const { future.wait(); }
};

TEST(EntityManagerTasks, ChangeFoundByRunningTaskSurvivesClearDirtyFlags) {
    EntityManager manager;
    manager.add(ProbeGeometry::make("/p", [] { return uint64_t(1); }));
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/p");
    manager.clearDirtyFlags();

    Gate gate;
    // The checksum captures gate by reference; the gate outlives the manager's use of it only
    // because the test opens it before returning.
    manager.add(ProbeGeometry::make("/p", [&] {
        gate.pass();
        return uint64_t(2);
    }));
    // The task is still held at the gate, so the clear runs before its result, 2, is known.
    manager.clearDirtyFlags();  // the task is still held at the gate
    gate.open();
    // The change found after the clear is still reported: clearing flags does not discard a result
    // that had not yet arrived.
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/p");
}

TEST(EntityManagerTasks, EraseAndClearWaitForTheRecordsTask) {
    for (const bool use_clear : {false, true}) {
        EntityManager manager;
        Gate gate;
        std::atomic<bool> finished{false};
        manager.add(ProbeGeometry::make("/p", [&] {
            gate.pass();
            finished = true;
            return uint64_t(1);
        }));
        // Opens the gate after a delay, so an erase or clear that returned without waiting for the
        // task would see finished still false.
        std::thread opener([&] {
            std::this_thread::sleep_for(20ms);
            gate.open();
        });
        if (use_clear)
            manager.clear();
        else
            EXPECT_TRUE(manager.erase(std::string("/p")));
        EXPECT_TRUE(finished) << (use_clear ? "clear" : "erase");
        // Joined after the check and before the gate and the flag go out of scope.
        opener.join();
    }
}

TEST(EntityManagerTasks, TasksRunOnABoundedPool) {
    constexpr int kConcurrency = 2;
    EntityManager manager(kConcurrency);
    std::atomic<int> running{0}, peak{0};
    for (int i = 0; i < 12; ++i) {
        manager.add(ProbeGeometry::make("/p" + std::to_string(i), [&] {
            // On a failed exchange, seen is refreshed to the current peak, and the loop stops once
            // peak is at least now, so peak ends as the highest count of tasks running at once.
            const int now = ++running;
            int seen = peak;
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --running;
            return uint64_t(1);
        }));
    }
    // All 12 entities are reported, so every task has delivered its result by the time the list is
    // read.
    EXPECT_EQ(manager.getDirtyGeometries().size(), 12u);
    EXPECT_GE(peak.load(), 1);
    EXPECT_LE(peak.load(), kConcurrency);
}

class DebugCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the debug sink for this test and keeps the old one for TearDown. The mutex is
        // there because tasks may write from worker threads while the test reads.
        previous_ = mu::SetDebugOutput([this](std::string_view text) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += text;
        });
    }
    void TearDown() override { mu::SetDebugOutput(previous_); }
    std::string captured() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mu::DebugOutput previous_;
    std::mutex mutex_;
    std::string text_;
};

uint64_t failingChecksum() {
    // Stands for a task failing; tests look for this message in the captured output.
    throw std::runtime_error("no memory for the sum");
}

TEST_F(DebugCapture, FailedTaskIsReportedAndLeavesTheEntityDirty) {
    EntityManager manager;
    manager.add(ProbeGeometry::make("/p", [] { return uint64_t(5); }));
    manager.waitTasks();
    manager.clearDirtyFlags();

    manager.add(ProbeGeometry::make("/p", failingChecksum));
    // A failed task leaves the entity dirty, to be sent whole, and its failure is written to debug
    // output with the path and the message.
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/p");
    EXPECT_NE(captured().find("/p"), std::string::npos);
    EXPECT_NE(captured().find("no memory for the sum"), std::string::npos);

    // The failure left nothing known: the next result is a change even if it matches the
    // sums stored before the failure.
    manager.clearDirtyFlags();
    // Returns the same sum, 5, as before the failure, yet it is reported as a change.
    manager.add(ProbeGeometry::make("/p", [] { return uint64_t(5); }));
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/p");
}

TEST_F(DebugCapture, DestroyingWithAFailedTaskPendingDoesNotThrow) {
    {
        // The scope ends while the failing task is pending, so the destructor meets the failure;
        // the test expects it reported, not thrown.
        EntityManager manager;
        manager.add(ProbeGeometry::make("/q", failingChecksum));
    }
    EXPECT_NE(captured().find("/q"), std::string::npos);
}

// A record's own waitTask: it rethrows a failed task once and leaves the entity to be sent
// whole; a record without a task returns at once.
TEST_F(DebugCapture, RecordWaitTaskRethrowsAFailedTaskOnce) {
    EntityManager manager;
    manager.add(ProbeGeometry::make("/p", [] { return uint64_t(5); }));
    manager.add(variant("t"));
    manager.waitTasks();
    manager.clearDirtyFlags();

    manager.add(ProbeGeometry::make("/p", failingChecksum));
    // The record of the entity just added, whose failing task has not yet been collected.
    EntityManagerRecord& failed = manager.getOrCreateRecord("/p");
    try {
        failed.waitTask();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no memory for the sum");
    }
    // Collecting the task empties it, whether it succeeded or failed.
    EXPECT_FALSE(failed.task.valid());
    EXPECT_TRUE(failed.dirty_geom);
    // The failure is thrown only once; a second wait finds no task and returns.
    EXPECT_NO_THROW(failed.waitTask());

    EntityManagerRecord& plain = manager.getOrCreateRecord("/t");
    EXPECT_FALSE(plain.task.valid());
    EXPECT_NO_THROW(plain.waitTask());
    // Waiting on a record with no task changes none of its flags.
    EXPECT_FALSE(plain.dirty_trans);

    // The manager sends the entity whole; the failure was the record's to report.
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/p");
    EXPECT_EQ(pathsOf(manager.getDirtyTransforms()), "");
    // Nothing is written to debug output, because the record's caller received the failure.
    EXPECT_EQ(captured(), "");
    // Nothing is known of /p: the old sums count as a change.
    manager.clearDirtyFlags();
    manager.add(ProbeGeometry::make("/p", [] { return uint64_t(5); }));
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/p");
}

// A task collected by its record counts for the manager: the change is reported even when
// the flags were cleared while it ran, and the manager's own collections, erase and
// destruction pass over the emptied task. With one thread for the tasks no worker runs
// them, so the record computes the sums itself.
TEST(EntityManagerTasks, ResultCollectedByTheRecordIsReported) {
    // Runs the same checks with a concurrency of 1 and of 0.
    for (const int concurrency : {1, 0}) {
        SCOPED_TRACE(concurrency);
        EntityManager manager(concurrency);
        manager.add(ProbeGeometry::make("/p", [] { return uint64_t(1); }));
        manager.add(ProbeGeometry::make("/q", [] { return uint64_t(1); }));
        manager.waitTasks();
        manager.clearDirtyFlags();

        manager.add(ProbeGeometry::make("/p", [] { return uint64_t(2); }));
        manager.add(ProbeGeometry::make("/q", [] { return uint64_t(2); }));
        EntityManagerRecord& p = manager.getOrCreateRecord("/p");
        EntityManagerRecord& q = manager.getOrCreateRecord("/q");
        // The flags are cleared while both tasks may still be pending.
        manager.clearDirtyFlags();
        p.waitTask();
        q.waitTask();
        EXPECT_FALSE(p.task.valid());
        EXPECT_TRUE(p.dirty_geom);
        // The record's waitTask stored the new sum, 2, and marked the change despite the earlier
        // clear.
        EXPECT_EQ(p.checksum_geom, 2u);
        // Erasing a record whose task was already collected succeeds and records the deletion.
        EXPECT_TRUE(manager.erase(std::string("/q")));
        EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/p");
        EXPECT_EQ(namesOf(manager.getDeleted()), "/q");
    }
}

// A task collected through its own get, as a caller holding the record may do, applies its
// result as waitTask does: a reshaped mesh is reported as changed with its sums refreshed,
// a moved one as a transform, and the emptied task refuses a second collect.
TEST(EntityManagerTasks, TaskCollectedThroughItsGetIsReported) {
    const std::vector<mu::float3> reshaped = {{1, 0, 0}, {0, 2, 0}, {0, 0, 4}};
    for (const int concurrency : {1, 0}) {
        SCOPED_TRACE(concurrency);
        EntityManager manager(concurrency);
        manager.add(makeMesh("/m", kTriangle, {0, 1, 2}));
        manager.add(makeMesh("/n", kTriangle, {0, 1, 2}));
        manager.waitTasks();
        manager.clearDirtyFlags();
        EntityManagerRecord& m = manager.getOrCreateRecord("/m");
        EntityManagerRecord& n = manager.getOrCreateRecord("/n");
        // The sum stored for kTriangle, kept to show that the reshaped mesh refreshes it.
        const uint64_t before = m.checksum_geom;

        const std::shared_ptr<Mesh> changed = makeMesh("/m", reshaped, {0, 1, 2});
        manager.add(changed);
        manager.add(makeMesh("/n", kTriangle, {0, 1, 2}, {0, 0, 7}));
        // Collecting through get directly, rather than through waitTask.
        m.task.get();
        n.task.get();
        EXPECT_FALSE(m.task.valid());
        EXPECT_THROW(m.task.get(), std::future_error);
        EXPECT_NE(m.checksum_geom, before);
        // The refreshed sum equals the entity's own geometry checksum.
        EXPECT_EQ(m.checksum_geom, changed->geometryChecksum());
        EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/m");
        // /n changed only in position, so it appears among transforms and not among geometries.
        EXPECT_EQ(pathsOf(manager.getDirtyTransforms()), "/n");
    }
}

// A flat grid of (n + 1)² points at height lift, with each cell split into two triangles. Here i
// is a cell's lower-left corner, i + 1 is to its right, i + n + 1 above it and i + n + 2 diagonal;
// for n = 1 the indices are {0, 1, 3, 0, 3, 2}.
std::shared_ptr<Mesh> gridMesh(const std::string& path, int n, float lift) {
    std::vector<mu::float3> points;
    std::vector<int32_t> indices;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) points.push_back({float(x), float(y), lift});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int32_t i = y * (n + 1) + x;
            indices.insert(indices.end(), {i, i + 1, i + n + 2, i, i + n + 2, i + n + 1});
        }
    // No indices go to makeMesh so it takes no face counts; every one of the 2n² triangles is then
    // given a count of 3.
    auto m = makeMesh(path, points, {});
    m->indices.assign(indices.data(), indices.data() + indices.size());
    m->face_vertex_counts.resize(indices.size() / 3);
    std::fill(m->face_vertex_counts.begin(), m->face_vertex_counts.end(), 3);
    return m;
}

TEST(EntityManagerTasks, ManyMeshesFromSeveralThreads) {
    constexpr int kThreads = 4, kPerThread = 24;
    EntityManager manager;
    // One list per thread, so the threads never push to a shared vector.
    std::vector<std::vector<std::shared_ptr<Entity>>> added(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/e" + std::to_string(i);
                std::shared_ptr<Entity> e;
                if (i % 3 == 0)
                    e = makeTransform(path, {float(i), 0, 0});
                else
                    e = gridMesh(path, 24, float(i));
                manager.add(e);
                added[t].push_back(e);
            }
        });
    for (auto& thread : threads) thread.join();

    std::vector<int32_t> orders;
    for (const auto& list : added)
        for (const auto& e : list) orders.push_back(static_cast<const Transform&>(*e).order);
    std::sort(orders.begin(), orders.end());
    // Sorted orders run 1 to 96 with no gaps or repeats, so concurrent adds gave each record a
    // distinct id.
    for (size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(orders[i], int32_t(i + 1));
    // With i % 3 == 0 making transforms, each thread adds 8 transforms and 16 meshes: 64 meshes
    // and 32 transforms in all.
    EXPECT_EQ(manager.getDirtyGeometries().size(), size_t(kThreads * kPerThread * 2 / 3));
    EXPECT_EQ(manager.getDirtyTransforms().size(), size_t(kThreads * kPerThread / 3));

    // Unchanged re-adds report nothing; one lifted mesh is the only change.
    manager.clearDirtyFlags();
    // Re-adds the meshes with i % 3 == 1 unchanged, except /t2/e4, which is lifted by 0.5.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 1; i < kPerThread; i += 3)
            manager.add(gridMesh("/t" + std::to_string(t) + "/e" + std::to_string(i), 24,
                                 float(i) + (t == 2 && i == 4 ? 0.5f : 0.0f)));
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/t2/e4");
    EXPECT_EQ(pathsOf(manager.getDirtyTransforms()), "");
}

TEST(EntityManagerTasks, DigestReadsBorrowedArraysWithoutDetaching) {
    auto source = makeMesh("/m", kTriangle, {0, 1, 2});
    // A clone that shares the source's point storage, as the pointer check below confirms.
    auto borrowed = std::static_pointer_cast<Mesh>(source->clone(false));
    // Read through a const view, so taking the pointer cannot make the borrowed mesh detach its
    // array.
    const mu::float3* view = std::as_const(borrowed->points).data();
    ASSERT_EQ(view, std::as_const(source->points).data());
    EntityManager manager;
    manager.add(borrowed);
    EXPECT_EQ(pathsOf(manager.getDirtyGeometries()), "/m");
    // After the digest was computed the borrowed mesh still points at the shared storage, so
    // reading it did not detach it.
    EXPECT_EQ(std::as_const(borrowed->points).data(), view);
}

}  // namespace
}  // namespace ms
