/*
 * Checks what an AssetManager reports as dirty and as deleted after each call it receives.
 * Builders make one material and one texture plus variants that differ only in name or in byte
 * order, and the first test confirms that the checksums cannot tell these variants apart. A table
 * of steps then drives a fresh manager through each case and compares the space-joined names of
 * dirty assets and deletions after every step. Further tests cover lookups, failure returns, stale
 * assets and adds from several threads at once.
 */
#include "ms/asset_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ms/material.h"
#include "ms/texture.h"

namespace ms {
namespace {

// Every material variant is built here, so variants differ only in the name and in the colour
// handed in; the shader and the glossiness stay the same.
std::shared_ptr<Material> makeMaterial(int32_t id, std::string name, mu::float3 color) {
    auto m = Material::create();
    m->id = id;
    m->name = std::move(name);
    m->shader = "Standard";
    m->setProperty(MaterialProperty("_Color", color));
    m->setProperty(MaterialProperty("_Glossiness", 0.5f));
    return m;
}

// A 2 x 1 RGBA8 texture (format 0x34: four channels of one byte).
std::shared_ptr<Texture> makeTexture(std::vector<char> pixels) {
    // Id 2 and the name "Bricks" are fixed, so both texture variants are the same asset to the
    // manager and differ only in their pixel bytes.
    auto t = Texture::create();
    t->id = 2;
    t->name = "Bricks";
    t->format = TextureFormat(0x34);
    t->width = 2;
    t->height = 1;
    // Eight bytes fill 2 x 1 pixels of four one-byte channels.
    t->data.assign(pixels.data(), pixels.data() + pixels.size());
    return t;
}

// Variants of the same asset differ only in names or in the order of their bytes, so the
// word sums of the checksums cannot tell them apart (checked in the first test).
std::shared_ptr<Asset> variant(const std::string& name) {
    // The map is built once, on the first call, but each lambda creates a new asset on every call,
    // so no two calls ever share an object. at() throws std::out_of_range for a name that is not
    // in the table.
    static const std::map<std::string, std::function<std::shared_ptr<Asset>()>> variants = {
        {"wood1",
         [] {
             return makeMaterial(1, "Wood1", {0.2f, 0.4f, 0.6f});
         }},
        {"wood2",
         [] {
             // It has the same id as Wood1 under another name. The "renames" case expects it to be
             // reported dirty although its checksum is equal.
             return makeMaterial(1, "Wood2", {0.2f, 0.4f, 0.6f});
         }},
        {"wood1 swapped",
         [] {
             // The red and green components are swapped. The checksum stays the same as Wood1's,
             // yet the table expects Wood1 to be reported dirty again after this add.
             return makeMaterial(1, "Wood1", {0.4f, 0.2f, 0.6f});
         }},
        {"bricks",
         [] {
             return makeTexture({1, 2, 3, 4, 5, 6, 7, 8});
         }},
        {"bricks swapped",
         [] {
             return makeTexture({5, 6, 7, 8, 1, 2, 3, 4});
         }},
        {"plain",
         [] {
             auto m = Material::create();  // index 0, no shader, nothing else: checksum 0
             m->id = 3;
             m->name = "Plain";
             return m;
         }},
    };
    return variants.at(name)();
}

// The equal checksums shown here mean the dirty reports for these variants in kCases cannot rest
// on the checksum alone.
TEST(AssetManagerVariants, OrderOnlyVariantsHaveEqualChecksums) {
    for (const char* name : {"wood2", "wood1 swapped"})
        EXPECT_EQ(variant(name)->checksum(), variant("wood1")->checksum()) << name;
    EXPECT_EQ(variant("bricks swapped")->checksum(), variant("bricks")->checksum());
    EXPECT_EQ(variant("plain")->checksum(), 0u);
}

// Names are joined with single spaces, and an empty list gives "", which matches the empty strings
// in the Step rows.
std::string namesOf(const std::vector<std::shared_ptr<Asset>>& list) {
    std::string s;
    for (const auto& a : list) s += (s.empty() ? "" : " ") + a->name;
    return s;
}

std::string namesOf(const std::vector<Identifier>& list) {
    std::string s;
    for (const auto& i : list) s += (s.empty() ? "" : " ") + i.name;
    return s;
}

// Each value maps to exactly one manager call in apply.
enum class Act {
    Add,
    Send,
    Erase,
    MarkDirty,
    NoMarkDirty,
    EraseStale,
    Clear,
    AlwaysDirty,
    DirtyAll
};

// One call, then the names of the dirty assets (ascending id) and of the deletions.
// Send stands for a successful transfer: clearDirtyFlags. MarkDirty expects true,
// NoMarkDirty false.
struct Step {
    Act act;
    // For Add this is a variant name. For Erase, MarkDirty and NoMarkDirty it is a decimal id. The
    // other acts ignore it.
    const char* arg;
    const char* dirty;
    const char* deleted;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Erase and the two MarkDirty acts parse arg with std::stoi, which throws on an empty or
// non-numeric string. Those rows must therefore always carry an id.
void apply(AssetManager& manager, const Step& step) {
    switch (step.act) {
        case Act::Add:
            EXPECT_TRUE(manager.add(variant(step.arg)));
            break;
        case Act::Send:
            manager.clearDirtyFlags();
            break;
        case Act::Erase:
            EXPECT_TRUE(manager.erase(std::stoi(step.arg)));
            break;
        case Act::MarkDirty:
            EXPECT_TRUE(manager.markDirty(std::stoi(step.arg)));
            break;
        case Act::NoMarkDirty:
            EXPECT_FALSE(manager.markDirty(std::stoi(step.arg)));
            break;
        case Act::EraseStale:
            manager.eraseStaleAssets();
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

// Each case runs on a fresh manager, and the expectations after a step describe the state left by
// all the steps before it. In the erase case, erasing ids 1 and 2 lists both as deleted. Re-adding
// wood1 takes Wood1 off the deletions and marks it dirty, while Bricks stays deleted. After the
// send, bricks comes back dirty as a new record.
const Case kCases[] = {
    {"new assets are dirty, unchanged re-adds are not",
     {{Act::Add, "bricks", "Bricks", ""},
      {Act::Add, "wood1", "Wood1 Bricks", ""},
      {Act::Send, "", "", ""},
      {Act::Add, "wood1", "", ""},
      {Act::Add, "bricks", "", ""}}},
    // A new record has nothing to compare with, so it is sent even when its checksum is 0.
    {"a new asset whose checksum is 0 is sent",
     {{Act::Add, "plain", "Plain", ""}, {Act::Send, "", "", ""}, {Act::Add, "plain", "", ""}}},
    {"renames and order-only edits",
     {{Act::Add, "wood1", "Wood1", ""},
      {Act::Send, "", "", ""},
      {Act::Add, "wood2", "Wood2", ""},
      {Act::Send, "", "", ""},
      {Act::Add, "wood1", "Wood1", ""},
      {Act::Send, "", "", ""},
      {Act::Add, "wood1 swapped", "Wood1", ""},
      {Act::Add, "bricks", "Wood1 Bricks", ""},
      {Act::Send, "", "", ""},
      {Act::Add, "bricks swapped", "Bricks", ""},
      {Act::Send, "", "", ""},
      {Act::Add, "bricks swapped", "", ""}}},
    {"erase, then re-add before the send cancels the deletion",
     {{Act::Add, "wood1", "Wood1", ""},
      {Act::Add, "bricks", "Wood1 Bricks", ""},
      {Act::Send, "", "", ""},
      {Act::Erase, "1", "", "Wood1"},
      {Act::Erase, "2", "", "Wood1 Bricks"},
      {Act::Add, "wood1", "Wood1", "Bricks"},
      {Act::Send, "", "", ""},
      {Act::Add, "bricks", "Bricks", ""}}},
    {"markDirty marks once per cycle and does not count as seen",
     {{Act::Add, "wood1", "Wood1", ""},
      {Act::Send, "", "", ""},
      {Act::MarkDirty, "1", "Wood1", ""},
      {Act::NoMarkDirty, "1", "Wood1", ""},
      {Act::NoMarkDirty, "9", "Wood1", ""},
      {Act::Send, "", "", ""},
      {Act::MarkDirty, "1", "Wood1", ""},
      {Act::EraseStale, "", "", "Wood1"}}},
    {"always mark dirty marks unchanged re-adds",
     {{Act::Add, "wood1", "Wood1", ""},
      {Act::Send, "", "", ""},
      {Act::AlwaysDirty, "", "", ""},
      {Act::Add, "wood1", "Wood1", ""}}},
    {"clear forgets records and deletions",
     {{Act::Add, "wood1", "Wood1", ""},
      {Act::Add, "bricks", "Wood1 Bricks", ""},
      {Act::Erase, "1", "Bricks", "Wood1"},
      {Act::Clear, "", "", ""},
      {Act::Add, "bricks", "Bricks", ""}}},
    {"everything marked dirty is sent once, then only what changed",
     {{Act::Add, "wood1", "Wood1", ""},
      {Act::Add, "bricks", "Wood1 Bricks", ""},
      {Act::Send, "", "", ""},
      {Act::DirtyAll, "", "Wood1 Bricks", ""},
      {Act::Send, "", "", ""},
      {Act::Add, "bricks swapped", "Bricks", ""},
      {Act::Erase, "1", "Bricks", "Wood1"},
      {Act::Send, "", "", ""},
      {Act::MarkDirty, "2", "Bricks", ""}}},
};

// The trace names the case and the step index, so a failing expectation points straight at its
// row.
TEST(AssetManager, ReportsDirtyAndDeletedAfterEachStep) {
    for (const Case& c : kCases) {
        AssetManager manager;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i));
            apply(manager, step);
            EXPECT_EQ(namesOf(manager.getDirtyAssets()), step.dirty);
            EXPECT_EQ(namesOf(manager.getDeleted()), step.deleted);
        }
    }
}

TEST(AssetManager, LookupsAndFailures) {
    AssetManager manager;
    // A null asset is refused and erasing an unknown id returns false, and the manager stays empty
    // after both.
    EXPECT_FALSE(manager.add(nullptr));
    EXPECT_FALSE(manager.erase(1));
    EXPECT_TRUE(manager.empty());
    const auto wood = variant("wood1");
    manager.add(wood);
    manager.add(variant("bricks"));
    EXPECT_EQ(manager.find(1), wood);
    EXPECT_EQ(manager.find(5), nullptr);
    // Clearing the flags starts a new cycle. Only bricks is added again, so Wood1 is the one asset
    // not seen in this cycle.
    manager.clearDirtyFlags();
    manager.add(variant("bricks"));
    EXPECT_EQ(namesOf(manager.getStaleAssets()), "Wood1");
    // Stale assets are still records: getAllAssets lists both, in ascending id.
    EXPECT_EQ(namesOf(manager.getAllAssets()), "Wood1 Bricks");
    manager.makeDirtyAll();
    EXPECT_EQ(namesOf(manager.getDirtyAssets()), "Wood1 Bricks");
    EXPECT_TRUE(manager.erase(1));
    // The deletion is recorded with the erased asset's id.
    EXPECT_EQ(manager.getDeleted().front().id, 1);
}

// Each thread uses ids t*100 + i, which gives 0..49, 100..149, 200..249 and 300..349. No two adds
// share an id, so all 200 must come out as separate dirty records; an insert lost under concurrent
// adds would lower the count.
TEST(AssetManager, ConcurrentAddsEachGetARecord) {
    AssetManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                manager.add(makeMaterial(t * 100 + i, "m", {float(i), 0, 0}));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(manager.getDirtyAssets().size(), 200u);
}

}  // namespace
}  // namespace ms
