/*
 * Checks DeleteMessage, GetMessage and SetMessage against golden byte sequences built from the
 * Python struct snippets beside them: a header of three little-endian int32 and one uint64, then
 * each message's body. Each round trip reads the bytes back through both a memory input and a
 * plain stream input, expects every byte consumed, and re-serialises to the same bytes. Damaged
 * input is checked for how it fails: a corrupt count sets the stream's fail state, and a bad scene
 * hash throws std::runtime_error. SetMessage reading is also checked against the scene pool's
 * in-use count, which must end where it started.
 */
#include "ms/scene_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "ms/pool.h"
#include "ms/transform.h"
#include "ms/wire.h"
#include "mu/streams.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::consumedAll;
using test::Input;
using test::inputName;
using test::makeInput;
using test::written;
using test::operator+;

// Version 126, session 7, message 3, timestamp 0x0102030405060708:
//   hdr = struct.pack('<iiiQ', 126, 7, 3, 0x0102030405060708)
const Bytes kHeader = {0x7e, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00,
                       0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

// Gives a message the header values that kHeader encodes; the version field is not set here, so
// the 126 in the golden bytes comes from the message itself.
template <class M>
void setHeader(M& m) {
    m.session_id = 7;
    m.message_id = 3;
    m.timestamp = 0x0102030405060708ull;
}

Bytes serialized(const Message& m) {
    return written([&](std::ostream& os) { m.serialize(os); });
}

TEST(DeleteMessage, WritesItsGoldenBytesAndReadsThemBack) {
    DeleteMessage m;
    setHeader(m);
    m.entities = {Identifier("/a", 7)};
    m.materials = {Identifier("mat", 5)};
    // python3: s = lambda t: struct.pack('<I', len(t)) + t + b'\0' * ((4 - len(t) % 4) % 4)
    //   pack('<I',1) + s(b'/a') + pack('<i',7) + pack('<I',1) + s(b'mat') + pack('<i',5)
    //   + pack('<I',0)
    const Bytes golden =
        kHeader + Bytes{0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x2f, 0x61, 0x00, 0x00,
                        0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                        0x6d, 0x61, 0x74, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(serialized(m), golden);
    // CounterStream takes the same writes and only counts them; after flush its size must equal
    // the golden length, so a size pass and the real write agree.
    mu::CounterStream counter;
    m.serialize(counter);
    counter.flush();
    EXPECT_EQ(counter.size(), int64_t(golden.size()));

    for (Input input : {Input::Memory, Input::Plain}) {
        auto in = makeInput(input, golden);
        DeleteMessage back;
        // A stale entry in instances must be dropped by reading, since the golden bytes carry an
        // empty instance list.
        back.instances = {Identifier("stale", 1)};
        back.deserialize(*in);
        EXPECT_TRUE(consumedAll(*in)) << inputName(input);
        ASSERT_EQ(back.entities.size(), 1u);
        EXPECT_EQ(back.entities[0].name, "/a");
        EXPECT_EQ(back.entities[0].id, 7);
        ASSERT_EQ(back.materials.size(), 1u);
        EXPECT_EQ(back.materials[0].name, "mat");
        EXPECT_TRUE(back.instances.empty());
        EXPECT_EQ(serialized(back), golden);
    }
}

TEST(DeleteMessage, EmptyListsMakeThirtyTwoBytesAndCorruptCountsFailTheStream) {
    // 20 header bytes plus three 4-byte zero counts (entities, materials, instances).
    const Bytes empty = serialized(DeleteMessage());
    EXPECT_EQ(empty.size(), 32u);

    DeleteMessage m;
    m.instances = {Identifier("/i", -1)};
    Bytes bytes = serialized(m);
    // Offset 28 comes after the header and the two empty counts of 4 bytes each; overwriting the
    // two low bytes turns the count of 1 into 65535.
    bytes[28] = 0xFF;  // the instance count, far beyond the bytes left
    bytes[29] = 0xFF;
    for (Input input : {Input::Memory, Input::Plain}) {
        auto in = makeInput(input, bytes);
        DeleteMessage back;
        back.deserialize(*in);
        EXPECT_TRUE(in->fail()) << inputName(input);
        // No partial list is kept when the count cannot be met.
        EXPECT_TRUE(back.instances.empty());
    }
}

TEST(GetMessage, DefaultWritesAllFlagsCanonicalSettingsAndDefaultRefineOptions) {
    GetMessage m;
    setHeader(m);
    // pack('<I', 0xFFFFFFFF) + pack('<if', 0, 1.0) + pack('<Iif', 0, 255, 1.0)
    const Bytes golden =
        kHeader + Bytes{0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f,
                        0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f};
    EXPECT_EQ(serialized(m), golden);

    GetMessage changed;
    changed.flags = 0x5;
    changed.scene_settings = {2, 0.001f};
    changed.refine_settings.flags = 0x2;  // split: the vertex limit goes on the wire too
    changed.refine_settings.split_vertex_limit = 65000;
    const Bytes bytes = serialized(changed);
    for (Input input : {Input::Memory, Input::Plain}) {
        auto in = makeInput(input, bytes);
        GetMessage back;
        back.deserialize(*in);
        EXPECT_TRUE(consumedAll(*in)) << inputName(input);
        EXPECT_EQ(back.flags, 0x5u);
        EXPECT_EQ(back.scene_settings, changed.scene_settings);
        EXPECT_EQ(back.refine_settings, changed.refine_settings);
    }
}

TEST(SetMessage, DefaultCarriesTheEmptyScene) {
    SetMessage m;
    setHeader(m);
    // A default SetMessage already holds a scene, so it can be serialised without one being
    // attached.
    ASSERT_TRUE(m.scene);
    // pack('<QIif', 0, 1, 0, 1.0)
    const Bytes emptyScene = {0, 0, 0, 0, 0, 0, 0,    0,    1,    0,
                              0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f};
    EXPECT_EQ(serialized(m), kHeader + emptyScene);
}

TEST(SetMessage, ReadingReplacesTheSceneAndReturnsTheOldOneToItsPool) {
    auto shared = Scene::create();
    auto t = Transform::create("/a");
    t->updateDataFlags();
    shared->entities.push_back(t);
    // The message holds the given scene object itself, not a copy.
    SetMessage sent(shared);
    EXPECT_EQ(sent.scene, shared);
    const Bytes bytes = serialized(sent);

    SetMessage m;
    // A weak pointer watches the default scene, so the test can see that it is released once
    // reading replaces it.
    std::weak_ptr<Scene> old = m.scene;
    const int32_t scenes = ObjectPool<Scene>::instance().inUseCount();
    auto in = makeInput(Input::Memory, bytes);
    m.deserialize(*in);
    EXPECT_TRUE(consumedAll(*in));
    EXPECT_TRUE(old.expired());
    // The new scene comes from the pool and the old one goes back, so the in-use count ends where
    // it started.
    EXPECT_EQ(ObjectPool<Scene>::instance().inUseCount(), scenes);
    ASSERT_EQ(m.scene->entities.size(), 1u);
    EXPECT_EQ(m.scene->entities[0]->path, "/a");

    // A damaged scene throws and leaves the message's scene as it was.
    Bytes damaged = bytes;
    damaged[20] ^= 1;  // the stored hash
    const auto before = m.scene;
    auto bad = makeInput(Input::Plain, damaged);
    // Reading the damaged bytes throws before the message's scene is swapped, and the pool count
    // shows that the partly read scene was returned too.
    EXPECT_THROW(m.deserialize(*bad), std::runtime_error);
    EXPECT_EQ(m.scene, before);
    EXPECT_EQ(ObjectPool<Scene>::instance().inUseCount(), scenes);
}

}  // namespace
}  // namespace ms
