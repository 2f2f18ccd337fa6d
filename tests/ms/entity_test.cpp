/*
 * Checks ms::Entity end to end: its wire bytes, the tag-driven factory, entity lists, path
 * helpers, identifier matching, strip and merge, clear, clone and reuse from the pool. Each wire
 * case writes through serialize or writeObjectList and compares against hand-built little-endian
 * bytes. It then reads the same bytes back through both the memory and the plain stream inputs
 * from stream_helpers, so the two read paths must agree. makeEntity is the shared setup: it takes
 * a pooled entity from Entity::createEntity and sets only path and external id. The pool tests
 * depend on the order of release and create.
 */
#include "ms/entity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ms/pool.h"
#include "ms/transform.h"
#include "ms/wire.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::operator+;
using test::Input;
using test::makeInput;
using test::written;

// external_id defaults to -1, the value the wire bytes and the matching cases treat as having no
// external id.
std::shared_ptr<Entity> makeEntity(std::string path, int32_t external_id = -1) {
    std::shared_ptr<Entity> e = Entity::createEntity();
    e->path = std::move(path);
    e->external_id = external_id;
    return e;
}

TEST(Entity, EntityPartOnTheWire) {
    std::shared_ptr<Entity> e = makeEntity("/cam");
    e->id = 7;
    // python3: struct.pack('<iiiI', 0, 7, -1, 4) + b'/cam'
    const Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xff, 0xff,
                            0xff, 0xff, 0x04, 0x00, 0x00, 0x00, 0x2f, 0x63, 0x61, 0x6d};
    // serialize writes the kind tag first (0 for a plain entity), then id, external id and the
    // length-prefixed path, 4 + 4 + 4 + 4 + 4 = 20 bytes for "/cam".
    EXPECT_EQ(written([&](std::ostream& os) { e->serialize(os); }), expected);

    // The entity part reads back without its tag.
    for (Input input : {Input::Memory, Input::Plain}) {
        // The first four bytes are dropped because deserialize reads only the body; Entity::create
        // consumes the tag itself when it picks the kind.
        auto is = makeInput(input, Bytes(expected.begin() + 4, expected.end()));
        std::shared_ptr<Entity> back = Entity::createEntity();
        back->deserialize(*is);
        EXPECT_TRUE(test::consumedAll(*is));
        EXPECT_EQ(back->id, 7);
        EXPECT_EQ(back->external_id, -1);
        EXPECT_EQ(back->path, "/cam");
    }
}

TEST(EntityFactory, BuildsATransformFromItsTag) {
    // python3: struct.pack('<iiiI', 1, 7, -1, 4) + b'/obj' + struct.pack('<I', 0)
    const Bytes bytes = {0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                         0x04, 0x00, 0x00, 0x00, 0x2f, 0x6f, 0x62, 0x6a, 0x00, 0x00, 0x00, 0x00};
    for (Input input : {Input::Memory, Input::Plain}) {
        auto is = makeInput(input, bytes);
        std::shared_ptr<Entity> e = Entity::create(*is);
        EXPECT_TRUE(test::consumedAll(*is));
        ASSERT_EQ(e->getType(), EntityType::Transform);
        auto* t = dynamic_cast<Transform*>(e.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, 7);
        EXPECT_EQ(t->path, "/obj");
        EXPECT_EQ(t->data_flags, 0u);
        EXPECT_TRUE(std::isinf(t->position.x));
    }
}

TEST(EntityFactory, RejectsUnknownAndUnreadableTags) {
    // Tags of kinds not built yet (2, 3, 5, 6) are unknown like 0, 7 and negative ones; a
    // tag that cannot be read whole is unknown too.
    const std::vector<Bytes> cases = {
        {0, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0},
        {5, 0, 0, 0}, {6, 0, 0, 0}, {7, 0, 0, 0}, {0xff, 0xff, 0xff, 0xff},
        {1, 0},       {},
    };
    for (Input input : {Input::Memory, Input::Plain}) {
        for (const Bytes& tag : cases) {
            Bytes bytes = tag;
            // Four-byte tags get a well-formed 16-byte body so any error comes from the tag; the
            // two-byte and empty cases cannot supply a whole tag at all.
            if (tag.size() == 4)  // a plausible body after the tag
                bytes = bytes + Bytes{7, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
            auto is = makeInput(input, bytes);
            try {
                Entity::create(*is);
                // Reached only when create returns normally, and no case here may do so.
                ADD_FAILURE() << "no error for tag bytes of size " << tag.size();
            } catch (const std::runtime_error& e) {
                // Unknown and unreadable tags share one message, so the exact text is compared.
                EXPECT_STREQ(e.what(), "Entity::create() failed");
            }
        }
    }
}

TEST(EntityList, RoundTripAndMalformedLists) {
    std::vector<std::shared_ptr<Entity>> list = {Transform::create("/a"), Transform::create("/b")};
    // Flags are brought up to date before writing; each path then takes 4 bytes after its length
    // word because strings are padded to a multiple of four.
    for (auto& e : list) e->updateDataFlags();
    const Bytes bytes = written([&](std::ostream& os) { writeObjectList(os, list); });
    // count, then two bare transforms of 4 + 4 + 4 + (4 + 4) + 4 bytes each
    ASSERT_EQ(bytes.size(), 4u + 2 * 24);
    for (Input input : {Input::Memory, Input::Plain}) {
        auto is = makeInput(input, bytes);
        // The list starts with three entries that all share one entity, so the check of size 2
        // shows readEntityList replaces the contents instead of appending.
        std::vector<std::shared_ptr<Entity>> back(3, Entity::createEntity());
        readEntityList(*is, back);
        EXPECT_TRUE(test::consumedAll(*is));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0]->getType(), EntityType::Transform);
        EXPECT_EQ(back[1]->path, "/b");

        // A count beyond the bytes present: where the size is known it fails the stream
        // before anything grows and leaves the list empty; elsewhere the tag after the last
        // entity cannot be read, which the factory reports.
        Bytes corrupt = bytes;
        corrupt[0] = 0xff;
        corrupt[3] = 0x7f;
        is = makeInput(input, corrupt);
        // A memory input knows how many bytes remain, so the count is refused up front; a plain
        // stream reads both real entities and then throws on the third tag, which is missing.
        if (input == Input::Memory) {
            readEntityList(*is, back);
            EXPECT_TRUE(is->fail());
            EXPECT_TRUE(back.empty());
        } else {
            EXPECT_THROW(readEntityList(*is, back), std::runtime_error);
        }

        // An unknown tag inside the list is the factory's error.
        corrupt = bytes;
        // Byte 4 is the low byte of the first entity's tag, and 9 names no built kind.
        corrupt[4] = 9;
        is = makeInput(input, corrupt);
        EXPECT_THROW(readEntityList(*is, back), std::runtime_error);
    }
}

// The name is what follows the last '/', and the parent path is what precedes it. isRoot holds
// only when the single '/' is the first character, so "/a/" and "a" are not roots.
TEST(Entity, PathParts) {
    struct Case {
        const char* path;
        const char* name;
        const char* parent;
        bool root;
    };
    const Case cases[] = {
        {"/a/b/c", "c", "/a/b", false},
        {"c", "c", "", false},
        {"/a/", "", "/a", false},
        {"/a", "a", "", true},
        {"a", "a", "", false},
        {"", "", "", false},
        {"/", "", "", true},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Entity> e = makeEntity(c.path);
        EXPECT_EQ(e->getName(), c.name) << c.path;
        EXPECT_EQ(e->getParentPath(), c.parent) << c.path;
        EXPECT_EQ(e->isRoot(), c.root) << c.path;
    }
}

// A match needs equal paths, or equal external ids that are both set. Two -1 ids never match: {-1,
// {"/y", -1}} is false.
TEST(Entity, MatchesByPathOrByBothExternalIds) {
    struct Case {
        int32_t external_id;
        Identifier identifier;
        bool matches;
    };
    const Case cases[] = {
        {-1, {"/x", 5}, true},  {3, {"/x", -1}, true},   {3, {"/y", 3}, true},
        {3, {"/y", -1}, false}, {-1, {"/y", -1}, false}, {3, {"/y", 4}, false},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Entity> e = makeEntity("/x", c.external_id);
        EXPECT_EQ(e->matches(c.identifier), c.matches)
            << c.external_id << " vs " << c.identifier.name << "," << c.identifier.id;
    }
    const Identifier id = makeEntity("/p", 4)->getIdentifier();
    EXPECT_EQ(id.name, "/p");
    EXPECT_EQ(id.id, 4);
}

// strip empties a path equal to the base's path and returns true even when the paths differ; merge
// refills only an empty path.
TEST(Entity, StripEmptiesTheSharedPathAndMergeRestoresIt) {
    std::shared_ptr<Entity> base = makeEntity("/a");
    std::shared_ptr<Entity> e = makeEntity("/a");
    EXPECT_TRUE(e->strip(*base));
    EXPECT_EQ(e->path, "");
    EXPECT_TRUE(e->merge(*base));
    EXPECT_EQ(e->path, "/a");

    std::shared_ptr<Entity> other = makeEntity("/b");
    EXPECT_TRUE(other->strip(*base));
    EXPECT_EQ(other->path, "/b");
    EXPECT_TRUE(other->merge(*base));
    EXPECT_EQ(other->path, "/b");

    // Kinds must match.
    std::shared_ptr<Transform> t = Transform::create("/a");
    // A Transform is another kind, so every pairwise operation refuses it.
    EXPECT_FALSE(e->strip(*t));
    EXPECT_FALSE(e->merge(*t));
    EXPECT_FALSE(e->diff(*e, *t));
    EXPECT_FALSE(e->lerp(*e, *t, 0.5f));
    EXPECT_FALSE(e->compatibleWith(*t));
    EXPECT_TRUE(e->compatibleWith(*base));
}

// Frozen blocks the operations that would write into the entity from other entities. strip still
// empties a matching path.
TEST(Entity, FrozenRefusesMergeDiffLerpAndCompatibilityButNotStrip) {
    std::shared_ptr<Entity> base = makeEntity("/a");
    std::shared_ptr<Entity> e = makeEntity("");
    e->runtime_flags = Entity::Frozen;
    EXPECT_FALSE(e->merge(*base));
    EXPECT_EQ(e->path, "");
    EXPECT_FALSE(e->diff(*base, *base));
    EXPECT_FALSE(e->lerp(*base, *base, 0.5f));
    EXPECT_FALSE(e->compatibleWith(*base));
    e->path = "/a";
    EXPECT_TRUE(e->strip(*base));
    EXPECT_EQ(e->path, "");
}

// 0xF becomes 0xC: clear drops bits 0 and 1 of runtime_flags and keeps the rest, while ids go back
// to -1.
TEST(Entity, ClearKeepsRuntimeFlagsAboveBitOne) {
    std::shared_ptr<Entity> e = makeEntity("/a", 3);
    e->id = 2;
    e->runtime_flags = 0xF;
    e->clear();
    EXPECT_EQ(e->id, -1);
    EXPECT_EQ(e->external_id, -1);
    EXPECT_EQ(e->path, "");
    EXPECT_EQ(e->runtime_flags, 0xCu);
}

// clone gives a separate object whether or not it detaches; the base Entity keeps type Unknown and
// copies every field checked here.
TEST(Entity, CloneCopiesIdsPathAndRuntimeFlags) {
    std::shared_ptr<Entity> e = makeEntity("/a", 3);
    e->id = 2;
    e->runtime_flags = Entity::LerpGeometry | 0x10;
    for (bool detach : {false, true}) {
        std::shared_ptr<Entity> copy = e->clone(detach);
        ASSERT_NE(copy, e);
        EXPECT_EQ(copy->getType(), EntityType::Unknown);
        EXPECT_EQ(copy->id, 2);
        EXPECT_EQ(copy->external_id, 3);
        EXPECT_EQ(copy->path, "/a");
        EXPECT_EQ(copy->runtime_flags, e->runtime_flags);
    }
}

// Releasing the last reference returns the object to the pool, and the next createEntity hands
// back the same address. Unlike clear, the reuse leaves runtime_flags at zero.
TEST(Entity, ReleasedEntityIsClearedBeforeItIsReused) {
    std::shared_ptr<Entity> e = makeEntity("/a", 3);
    e->id = 2;
    e->runtime_flags = Entity::Frozen;
    Entity* raw = e.get();
    e.reset();
    std::shared_ptr<Entity> again = Entity::createEntity();
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->id, -1);
    EXPECT_EQ(again->external_id, -1);
    EXPECT_EQ(again->path, "");
    EXPECT_EQ(again->runtime_flags, 0u);
}

TEST(Identifier, WireBytesAndListRoundTrip) {
    // python3: struct.pack('<I', 4) + b'/x/y' + struct.pack('<i', 12)
    const Bytes one = {0x04, 0x00, 0x00, 0x00, 0x2f, 0x78, 0x2f, 0x79, 0x0c, 0x00, 0x00, 0x00};
    // An Identifier is written as its length-prefixed name followed by its int32 id; "/x/y" needs
    // no padding.
    EXPECT_EQ(written([](std::ostream& os) { Identifier("/x/y", 12).serialize(os); }), one);

    const std::vector<Identifier> list = {{"/x/y", 12}, {"", -1}, {"abc", 3}};
    const Bytes bytes = written([&](std::ostream& os) { writeList(os, list); });
    // count 3, then (4+4+4) + (4+4) + (4+4+4) bytes
    EXPECT_EQ(bytes.size(), 4u + 12 + 8 + 12);
    for (Input input : {Input::Memory, Input::Plain}) {
        auto is = makeInput(input, bytes);
        // Five default entries beforehand show that readList resizes the list to the count it
        // reads.
        std::vector<Identifier> back(5);
        readList(*is, back);
        EXPECT_TRUE(test::consumedAll(*is));
        ASSERT_EQ(back.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(back[i].name, list[i].name);
            EXPECT_EQ(back[i].id, list[i].id);
        }
    }
}

}  // namespace
}  // namespace ms
