/*
 * Light events go through a QzLightObserver, and the tests check three things: the sync-client
 * calls it makes, the light count and light types that telemetry reports, and the profile files it
 * writes beside the document. LightRecorder sits in front of the sync-client float operations, so
 * a test can compare exact float values while the base recorder keeps the text lines.
 * LightObserverTest gives each test a named document and an observer with the add, remove and
 * modify events turned on. It also empties the shared proxy map and the pending light proxies
 * before and after each test. LightNameTest puts host light objects behind proxies, and light
 * names come from those proxies only if the proxy events are stored before the light add that
 * names them.
 */
#include "vectorworks/light_observer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "QzPlugin/qz_sync_client.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/recording_sync_client.h"
#include "vectorworks/module/connector_operations.h"
#include "vectorworks/proxy.h"
#include "vectorworks/proxy_observer.h"
#include "vectorworks/proxy_readers.h"

namespace link_test {
namespace {

namespace fs = std::filesystem;
using platform::host::Operation;
using platform::vgs::HostId;
using platform::vgs::LightEvent;
using Lines = std::vector<std::string>;

// Recording sync client that also keeps every light float value exactly, by
// "<light> <key>".
class LightRecorder : public test_support::RecordingSyncClient {
public:
    // Each wrapper captures the operation in place when this constructor runs and calls it after
    // recording, so the base recorder's lines are still written.
    LightRecorder() {
        auto& ops = vectorworks::syncClientOps();
        auto floats = ops.setLightFloats;
        ops.setLightFloats = [this, floats](const std::u16string& name, const std::u16string& key,
                                            const float* values, int32_t count) {
            // assign replaces any earlier values for the same key, so values() returns those of
            // the last call; a count of zero stores an empty vector.
            values_[utf8(name) + " " + utf8(key)].assign(values, values + count);
            floats(name, key, values, count);
        };
        auto single = ops.setLightFloat;
        ops.setLightFloat = [this, single](const std::u16string& name, const std::u16string& key,
                                           float value) {
            // A single float is stored as a one-element vector, so values() reads both kinds of
            // call the same way.
            values_[utf8(name) + " " + utf8(key)] = {value};
            single(name, key, value);
        };
    }
    // Returns an empty vector when no call has set that light and key.
    std::vector<float> values(const std::string& lightKey) const {
        auto it = values_.find(lightKey);
        return it == values_.end() ? std::vector<float>{} : it->second;
    }

private:
    std::map<std::string, std::vector<float>> values_;
};

class LightObserverTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The document's file name, House.vwx, also names the asset folder that assetFolder()
        // returns.
        host.setDocument(
            simulated_host::describeDocument("file /tmp/House.vwx\nlayer D design perspective\n"));
        // A type left disabled is ignored by onEvent, as the mask checks in
        // OtherKindsNullParametersResetAndTheEventMask show.
        for (int32_t type :
             {platform::vgs::kLightAdd, platform::vgs::kLightRemove, platform::vgs::kLightModify})
            Qz::setEventEnabled(observer, type, true);
        // The proxy map and the pending list are shared by every observer, so they are cleared on
        // both sides of each test to keep proxies from leaking between tests.
        clearProxies();
    }
    void TearDown() override {
        clearProxies();
        HostTest::TearDown();
    }
    static void clearProxies() {
        Qz::sharedProxyMap().clear();
        Qz::pendingLightProxies().clear();
    }
    // The event is handed over by address as the operation's data; a null pointer is allowed and
    // is ignored.
    void play(int32_t type, const LightEvent* event) {
        Operation operation;
        operation.type = type;
        operation.data = event;
        observer.onEvent(operation);
    }
    void modify(const LightEvent& event) { play(platform::vgs::kLightModify, &event); }
    // The telemetry's light count, as the send-light event carries it.
    int lightNumber() {
        // This relies on sendSyncLight logging an event, because back() is read under the log's
        // mutex and an empty log would have no last element.
        vectorworks::getPluginContext().telemetry()->sendSyncLight();
        std::lock_guard lock(kitLog->mutex);
        return kitLog->events.back().second["value_number"].get<int>();
    }
    fs::path assetFolder() const { return folder.path() / "user" / "VoDARivoro" / "House.vwx"; }

    // Every test in this fixture uses this observer, apart from the loop in
    // EachLightGetsItsOwnNameWhateverOrderTheProxiesComeIn, which makes a fresh one for each case.
    Qz::QzLightObserver observer;
};

// The values every light starts with, then the type of a point light.
Lines pointLightLines(const std::string& name, const std::string& display,
                      const std::string& rest) {
    // The type line is fixed at 0 here, so this helper fits only point lights; profile lights send
    // their type later, after the transform.
    return {"addLight " + name,
            "setLightString " + name + " id " + name,
            "setLightString " + name + " group_id 0",
            "setLightString " + name + " path Lights/" + name,
            "setLightInt " + name + " type 0",
            "setLightString " + name + " light_name " + display,
            rest};
}

// Worked example: the position (1000, 2000, 300) times 0.1 is (100, 200, 30), and exchanging x and
// y gives the translation (200, 100, 30); the colour 0.5 times 255 is 127.5 and 0.25 times 255 is
// 63.75.
TEST_F(LightObserverTest, APointLightIsRecreatedAtEachModifyAndRemovedOnce) {
    LightRecorder client;
    const platform::vgs::PointLightParameters point{{1000, 2000, 300}, {1, 0.5, 0.25}, 75.5};
    // The renderer name joins the two parts of the id with an underscore, so {12, 7} becomes
    // "12_7"; the proxy id is left empty.
    const LightEvent light{{12, 7}, platform::vgs::kPointLight, &point, {}};

    modify(light);
    // Colour times 255; the position scaled by 0.1 with x and y exchanged (by hand).
    Lines expected = pointLightLines("12_7", "point", "setLightFloat 12_7 brightness 75.5");
    expected.push_back("setLightFloats 12_7 light_color 255 127.5 63.75");
    expected.push_back("setLightFloats 12_7 transform 1 0 0 0 0 1 0 0 0 0 1 0 200 100 30 1");
    EXPECT_EQ(client.calls(), expected);
    EXPECT_EQ(lightNumber(), 1);

    client.clear();
    // A modify of a light already exported removes it and adds it again, and the count stays at 1
    // rather than growing.
    modify(light);  // the old renderer light goes first
    expected.insert(expected.begin(), "removeLight 12_7");
    EXPECT_EQ(client.calls(), expected);
    EXPECT_EQ(lightNumber(), 1);

    client.clear();
    play(platform::vgs::kLightRemove, &light);
    // The first remove forgets the light, so the second finds nothing exported and sends no call.
    play(platform::vgs::kLightRemove, &light);  // no longer exported: nothing
    EXPECT_EQ(client.calls(), Lines{"removeLight 12_7"});
    EXPECT_EQ(lightNumber(), 0);
    EXPECT_TRUE(observer.exportedLights().empty());
}

// Here the cone parameter is 0.5 and the brightness 40; the renderer gets the whole cone, twice
// the stored angle.
TEST_F(LightObserverTest, ASpotLightIsOrientedAlongItsDirectionWithItsWholeCone) {
    LightRecorder client;
    const platform::vgs::SpotLightParameters spot{
        {1000, 2000, 300}, {1, 0, 0}, {0.2, 0.4, 0.6}, 99, 0.5, 40};
    const LightEvent light{{3, 4}, platform::vgs::kSpotLight, &spot, {}};
    modify(light);

    const Lines calls = client.calls();
    // After the six common lines come brightness, colour, transform and cone angle. Only the
    // prefixes of the last three are checked here, because their exact values are compared as
    // floats through the recorder.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + 7),
              (Lines{"addLight 3_4", "setLightString 3_4 id 3_4", "setLightString 3_4 group_id 0",
                     "setLightString 3_4 path Lights/3_4", "setLightInt 3_4 type 1",
                     "setLightString 3_4 light_name spot", "setLightFloat 3_4 brightness 40"}));
    EXPECT_EQ(calls[7].rfind("setLightFloats 3_4 light_color", 0), 0u);
    EXPECT_EQ(calls[8].rfind("setLightFloats 3_4 transform", 0), 0u);
    EXPECT_EQ(calls[9].rfind("setLightFloat 3_4 light_cone_angle", 0), 0u);
    // 0.2, 0.4, 0.6 times 255 narrowed to float.
    EXPECT_EQ(client.values("3_4 light_color"), (std::vector<float>{51.0f, 102.0f, 153.0f}));
    // Twice 0.5 rad in degrees, as float (python3: struct round trip of 57.29577951308232).
    EXPECT_EQ(client.values("3_4 light_cone_angle"), std::vector<float>{57.295780181884766f});
    // Rotation turning (0, 0, -1) into (1, 0, 0): columns (0, 0, 1), (0, 1, 0), (-1, 0, 0);
    // each column with its first two rows exchanged; translation (200, 100, 30).
    const float expectedTransform[16] = {0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 0, 0, 200, 100, 30, 1};
    // The rotation is computed in float, so each entry is compared within 1e-6 rather than
    // exactly.
    const auto transform = client.values("3_4 transform");
    ASSERT_EQ(transform.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(transform[i], expectedTransform[i], 1e-6) << i;
}

// Each entry gives a direction and the first twelve matrix entries expected back; the translation
// is checked on its own for every direction.
TEST(LightTransforms, SpotOrientationsAndTheProfileMatrix) {
    const double c = std::sqrt(0.5);
    const struct {
        platform::vgs::Point3 direction;
        std::array<double, 12> columns;  // three rotation columns of four, rows 0 and 1 exchanged
    } spots[] = {
        // Straight down: no rotation.
        {{0, 0, -1}, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},
        {{1, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 0, 0}},
        {{5, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 0, 0}},  // the length does not matter
        // 45 degrees about x: columns (1, 0, 0), (0, c, c), (0, -c, c).
        {{0, 1, -1}, {0, 1, 0, 0, c, 0, c, 0, -c, 0, c, 0}},
        // Straight up: a half turn.
        {{0, 0, 2}, {}},
    };
    for (const auto& s : spots) {
        // The position (1000, -2000, 300) times 0.1 is (100, -200, 30), and exchanging x and y
        // gives the translation (-200, 100, 30) checked below.
        const auto m = Qz::spotLightOrientation({1000, -2000, 300}, s.direction);
        const std::array<float, 4> translation{-200, 100, 30, 1};
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m[12 + i], translation[i]);
        // No single rotation is expected for straight up, because any half turn does it; only the
        // third column and the orthogonality of the first two are checked.
        if (s.direction.z > 0) {
            // Any half turn that takes (0, 0, -1) to (0, 0, 1): the third column after
            // the exchange is (0, 0, -1), the others an orthonormal pair.
            EXPECT_NEAR(m[8], 0, 1e-6);
            EXPECT_NEAR(m[9], 0, 1e-6);
            EXPECT_NEAR(m[10], -1, 1e-6);
            // The dot product of the first two columns must be zero; their lengths are not
            // checked.
            EXPECT_NEAR(m[0] * m[4] + m[1] * m[5] + m[2] * m[6], 0, 1e-6);
            continue;
        }
        for (size_t i = 0; i < 12; ++i)
            EXPECT_NEAR(m[i], s.columns[i], 1e-6)
                << i << " of " << s.direction.x << "," << s.direction.y << "," << s.direction.z;
    }

    // Rows (1 2 3 4), (5 6 7 8), (9 10 11 12), (1000 2000 300 1), mapped by hand.
    const platform::vgs::Matrix4 host{
        {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1000, 2000, 300, 1}}};
    // Worked from the host rows: row 1 (5, 6, 7, 8) comes first as (6, 5, 7, 8), then row 0 as (2,
    // 1, 3, 4). Row 2 has its first three entries negated and exchanged, giving (-10, -9, -11,
    // 12). The translation (1000, 2000, 300) times 0.1 and exchanged gives (200, 100, 30).
    const vectorworks::Matrix16 expected{6, 5, 7, 8, 2, 1, 3, 4, -10, -9, -11, 12, 200, 100, 30, 1};
    EXPECT_EQ(Qz::toRendererLightMatrix(host), expected);
    // (-10, 20, 0) times 0.1 is (-1, 2, 0), and exchanging x and y gives the translation (2, -1,
    // 0) under an identity rotation.
    EXPECT_EQ(Qz::pointLightTransform({-10, 20, 0}),
              (vectorworks::Matrix16{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, -1, 0, 1}));
    EXPECT_EQ(Qz::rendererLightName({12, 7}), u"12_7");
    // The first id part is printed as an unsigned 64-bit decimal, so all bits set gives the full
    // twenty-digit value.
    EXPECT_EQ(Qz::rendererLightName({~0ULL, 0}), u"18446744073709551615_0");
}

TEST_F(LightObserverTest, ProfilesAreWrittenOncePerTextAndNamedAsTemplates) {
    LightRecorder client;
    const std::string profile =
        "IESNA:LM-63-2002\n[TEST] desk\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n";
    // The 64-bit FNV-1a of the profile bytes, from a python3 loop over the bytes.
    const std::string file = "5223364363801934704.ies";
    const platform::vgs::ProfileLightParameters withProfile{
        {1, 1, 1},
        {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1000, 2000, 300, 1}}},
        profile,
        12};
    // This copy differs only in having an empty profile text, so it shows what happens to a
    // profile light with nothing to write.
    platform::vgs::ProfileLightParameters without = withProfile;
    without.profile.clear();
    const LightEvent a{{1, 1}, platform::vgs::kProfileLight, &withProfile, {}};
    const LightEvent b{{1, 2}, platform::vgs::kProfileLight, &withProfile, {}};
    const LightEvent c{{1, 3}, platform::vgs::kProfileLight, &without, {}};
    modify(a);
    const std::string path = (assetFolder() / file).string();
    EXPECT_EQ(
        client.calls(),
        (Lines{"addLight 1_1", "setLightString 1_1 id 1_1", "setLightString 1_1 group_id 0",
               "setLightString 1_1 path Lights/1_1", "setLightString 1_1 light_name custom",
               "setLightFloat 1_1 brightness 12", "setLightFloats 1_1 light_color 255 255 255",
               "setLightFloats 1_1 transform 6 5 7 8 2 1 3 4 -10 -9 -11 12 200 100 30 1",
               "setLightInt 1_1 type 1", "setLightString 1_1 light_template " + path}));
    // The file holds the profile text byte for byte.
    EXPECT_EQ(readText(assetFolder() / file), profile);

    client.clear();
    modify(b);
    modify(c);
    const Lines calls = client.calls();
    // Light b's calls come first and follow the ten-line pattern of a, so index 9 is its template
    // line; the same text gives the same file name.
    EXPECT_EQ(calls[9], "setLightString 1_2 light_template " + path);  // the same file
    // With an empty profile no template is named and the type sent is 3 instead of 1.
    EXPECT_EQ(calls.back(), "setLightInt 1_3 type 3");                 // no profile, no file
    // Three profile lights share one text, so the asset folder holds a single file.
    EXPECT_EQ(std::distance(fs::directory_iterator(assetFolder()), fs::directory_iterator()), 1);
    // All three profile lights count, including the one without a profile text.
    EXPECT_EQ(lightNumber(), 3);
}

TEST_F(LightObserverTest, AProfileWhoseFileCannotBeWrittenIsNotNamed) {
    LightRecorder client;
    const platform::vgs::ProfileLightParameters profile{
        {1, 1, 1},
        {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        "IESNA91\nTILT=NONE\n",
        1};
    const LightEvent light{{2, 2}, platform::vgs::kProfileLight, &profile, {}};
    // The file's place is taken by a folder: it cannot be opened.
    fs::create_directories(assetFolder() / "10728042149418856341.ies");
    modify(light);
    // No asset folder at all: the document has no name the host can tell.
    host.setFailing("fileName");
    modify(light);
    for (const std::string& line : client.calls())
        EXPECT_EQ(line.find("light_template"), std::string::npos) << line;
    // The type is still 1 although no template is named, so the type follows whether a profile
    // text is present, not whether its file was written.
    EXPECT_EQ(client.calls().back(), "setLightInt 2_2 type 1");
}

TEST_F(LightObserverTest, OtherKindsNullParametersResetAndTheEventMask) {
    LightRecorder client;
    const platform::vgs::PointLightParameters point{{0, 0, 0}, {0, 0, 0}, 1};
    const LightEvent kind3{{5, 3}, 3, &point, {}};
    const LightEvent kind5{{5, 5}, 5, &point, {}};
    // Kinds 3 and 5 produce no calls but are counted; modifying kind3 a second time leaves the
    // count at 2, so lights are counted once per id.
    modify(kind3);
    modify(kind5);
    modify(kind3);  // counted but never sent, not even removed
    EXPECT_TRUE(client.calls().empty());
    EXPECT_EQ(lightNumber(), 2);

    const LightEvent p{{6, 1}, platform::vgs::kPointLight, &point, {}};
    const LightEvent pNull{{6, 1}, platform::vgs::kPointLight, nullptr, {}};
    modify(p);
    client.clear();
    // Null parameters remove the exported light and add nothing.
    modify(pNull);  // removes the old light and adds nothing
    EXPECT_EQ(client.calls(), Lines{"removeLight 6_1"});

    // After reset the light counts as unexported, so the next modify sends addLight with no
    // removeLight before it.
    observer.reset();  // forgets the exported lights: the next modify removes nothing
    client.clear();
    modify(p);
    EXPECT_EQ(client.calls().front(), "addLight 6_1");
    EXPECT_EQ(lightNumber(), 1);

    client.clear();
    Qz::setEventEnabled(observer, platform::vgs::kLightModify, false);
    modify(p);
    // A type 32 above kLightModify is ignored, so it does not wrap onto the modify bit.
    play(platform::vgs::kLightModify + 32, &p);
    Qz::setEventEnabled(observer, platform::vgs::kLightModify, true);
    // A modify whose event pointer is null makes no call.
    play(platform::vgs::kLightModify, nullptr);
    EXPECT_TRUE(client.calls().empty());

    // The host light types seen, in first-seen order.
    const platform::vgs::SpotLightParameters spot{};
    // A spot with default parameters is enough to record its type. Kinds 3 and 5 do not appear in
    // the list, while the point lights added earlier come first.
    modify({{7, 1}, platform::vgs::kSpotLight, &spot, {}});
    vectorworks::getPluginContext().telemetry()->sendStatistics();
    std::lock_guard lock(kitLog->mutex);
    EXPECT_EQ(kitLog->events.back().second["dcclight_type"], nlohmann::json({"point", "spot"}));
}

// Point, spot and profile lights as the renderer receives them: through the connector
// to the stand-in renderer, in the lights document of the send-lights command.
TEST_F(LightObserverTest, LightsReachTheRendererInTheLightsDocument) {
    QzPlugin::test::StandinInstall install;
    ASSERT_TRUE(QzPlugin::setInstallFolder(QzPlugin::fromUtf8(install.folder()).c_str()));
    vectorworks::installConnectorOperations(vectorworks::syncClientOps());
    const std::string document = (folder.path() / "House.vwx").string();
    int32_t connected = -1;
    host.runOnMain(
        [&] { connected = vectorworks::connectSyncClient(mu::ConvertUtf8ToWide(document)); },
        std::chrono::minutes(3));
    ASSERT_EQ(connected, 0);

    const platform::vgs::PointLightParameters point{{1000, 2000, 300}, {1, 0.5, 0.25}, 75.5};
    // The spot points straight down, so it has no rotation. Its position (-10, 20, 30) times 0.1
    // and exchanged gives (2, -1, 3). The profile's empty text gives it type 3.
    const platform::vgs::SpotLightParameters spot{{-10, 20, 30}, {0, 0, -1}, {0, 0, 1}, 0, 0.5, 40};
    const platform::vgs::ProfileLightParameters profile{
        {0, 1, 0}, {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1000, 2000, 300, 1}}}, "", 12};
    modify({{12, 7}, platform::vgs::kPointLight, &point, {}});
    modify({{12, 8}, platform::vgs::kSpotLight, &spot, {}});
    modify({{12, 9}, platform::vgs::kProfileLight, &profile, {}});
    vectorworks::sendLights();
    vectorworks::destroySyncClient();

    const auto exchanges = QzPlugin::test::exchangesOf(install, 14, 1);
    ASSERT_EQ(exchanges.size(), 1u);
    const auto lights =
        nlohmann::json::parse(exchanges[0]["strings"][0].get<std::string>()).at("lights");
    std::map<std::string, nlohmann::json> byId;
    // Lights are keyed by id, so the order of the lights in the document does not matter to the
    // comparison.
    for (const auto& light : lights) byId[light.at("id").get<std::string>()] = light;
    // Worked out by hand: colours times 255, positions scaled by 0.1 with x and y
    // exchanged, the spot's cone 2 x 0.5 rad in degrees as float (57.295780181884766),
    // the profile matrix mapped row by row.
    const nlohmann::json expected = {
        {"12_7",
         {{"brightness", 75.5},
          {"group_id", "0"},
          {"id", "12_7"},
          {"light_color", {255.0, 127.5, 63.75}},
          {"light_name", "point"},
          {"path", "Lights/12_7"},
          {"transform", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 200, 100, 30, 1}},
          {"type", 0}}},
        {"12_8",
         {{"brightness", 40.0},
          {"group_id", "0"},
          {"id", "12_8"},
          {"light_color", {0.0, 0.0, 255.0}},
          {"light_cone_angle", 57.295780181884766},
          {"light_name", "spot"},
          {"path", "Lights/12_8"},
          {"transform", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 2, -1, 3, 1}},
          {"type", 1}}},
        {"12_9",
         {{"brightness", 12.0},
          {"group_id", "0"},
          {"id", "12_9"},
          {"light_color", {0.0, 255.0, 0.0}},
          {"light_name", "custom"},
          {"path", "Lights/12_9"},
          {"transform", {6, 5, 7, 8, 2, 1, 3, 4, -10, -9, -11, 12, 200, 100, 30, 1}},
          {"type", 3}}}};
    EXPECT_EQ(nlohmann::json(byId), expected);
}

// Lights of the host document behind their light proxies, as the host's proxy-object
// listener reads them.
class LightNameTest : public LightObserverTest {
protected:
    // id is the light's host id, proxy is the proxy that stands for it, and name is the display
    // name of the proxy's host object.
    struct Light {
        HostId id;
        HostId proxy;
        std::u16string name;
    };
    void SetUp() override {
        LightObserverTest::SetUp();
        // Each host object gets a UUID filled with its own byte (1, 2, 3), so no two are alike.
        uint8_t n = 1;
        for (const Light& light : lights) {
            platform::host::ObjectUuid uuid{};
            uuid.fill(n++);
            host.objects().addLight(light.name, uuid, light.proxy);
        }
    }
    // The host asks for the lights' proxies (each blob redeems once), then delivers the
    // proxy-object events of those given, in the given order.
    void deliverProxies(const std::vector<size_t>& order) {
        // Exactly three proxy events are expected, one for each light; storeProxy then keeps them
        // in the order the test chooses.
        const auto events =
            host.objects().describeProxies([](platform::host::ProxyObjectArgs& args) {
                uint64_t counter = 0;
                Qz::readProxyObjects(args, counter);
            });
        ASSERT_EQ(events.size(), 3u);
        for (size_t i : order) Qz::QzProxyObserver::storeProxy(events[i]);
    }
    // The add carries no parameters, only the light id and, when nameProxy is set, the id of its
    // proxy.
    void add(const Light& light, bool nameProxy = true) {
        const LightEvent event{light.id, platform::vgs::kSpotLight, nullptr,
                               nameProxy ? light.proxy : HostId{}};
        play(platform::vgs::kLightAdd, &event);
    }

    const std::vector<Light> lights = {{{1, 1}, {90, 1}, u"Desk lamp"},
                                       {{1, 2}, {90, 2}, u"Ceiling \u00dc"},
                                       {{1, 3}, {90, 3}, u"Porch"}};
};

TEST_F(LightNameTest, EachLightGetsItsOwnNameWhateverOrderTheProxiesComeIn) {
    const std::vector<std::vector<size_t>> proxyOrders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    const std::vector<std::vector<size_t>> addOrders = {{0, 1, 2}, {2, 0, 1}};
    const std::map<HostId, std::u16string> expected = {
        {{1, 1}, u"Desk lamp"}, {{1, 2}, u"Ceiling \u00dc"}, {{1, 3}, u"Porch"}};
    for (const auto& proxyOrder : proxyOrders) {
        for (const auto& addOrder : addOrders) {
            // Each combination starts from empty shared proxies and a fresh observer, so the
            // results of one case cannot reach the next.
            clearProxies();
            deliverProxies(proxyOrder);
            Qz::QzLightObserver fresh;
            Qz::setEventEnabled(fresh, platform::vgs::kLightAdd, true);
            for (size_t i : addOrder) {
                const LightEvent event{lights[i].id, platform::vgs::kSpotLight, nullptr,
                                       lights[i].proxy};
                // The three zeros are the operation's other fields; only the type and the event
                // pointer matter here.
                Operation operation{platform::vgs::kLightAdd, 0, 0, 0, &event};
                fresh.onEvent(operation);
            }
            EXPECT_EQ(fresh.lightNames(), expected)
                << "proxies " << proxyOrder[0] << proxyOrder[1] << proxyOrder[2] << " adds "
                << addOrder[0] << addOrder[1] << addOrder[2];
            // Every stored proxy is claimed by its own light, so none is left pending.
            EXPECT_TRUE(Qz::pendingLightProxies().empty());
        }
    }

    // The name reaches the renderer with the light.
    LightRecorder client;
    const platform::vgs::SpotLightParameters spot{};
    clearProxies();
    deliverProxies({2, 1, 0});
    add(lights[1]);
    modify({lights[1].id, platform::vgs::kSpotLight, &spot, {}});
    // Index 5 is the light_name line of the common prefix; the name arrives as UTF-8.
    EXPECT_EQ(client.calls()[5], "setLightString 1_2 light_name Ceiling \xC3\x9C");
}

TEST_F(LightNameTest, WithoutANamedProxyTheLastDeliveredOneStandsForTheLight) {
    deliverProxies({0, 1});
    // Proxies 0 and 1 were delivered, and the unnamed add takes proxy 1, the last delivered; proxy
    // 0 stays pending.
    add(lights[2], false);  // takes proxy 1, the last delivered
    EXPECT_EQ(observer.lightNames().at({1, 3}), u"Ceiling \u00dc");
    EXPECT_EQ(Qz::pendingLightProxies(), std::vector<HostId>{lights[0].proxy});

    // A named proxy that was never delivered, and nothing pending: the name stays.
    clearProxies();
    // The named proxy is neither stored nor pending, so the name taken above stays; the unnamed
    // add after it also finds nothing and changes nothing.
    add(lights[2]);
    add(lights[2], false);
    EXPECT_EQ(observer.lightNames().at({1, 3}), u"Ceiling \u00dc");

    // A proxy whose host object is gone leaves the name too, and is used up.
    deliverProxies({2});
    // Resetting the UUID makes the third host object missing, so its stored proxy yields no name.
    host.objects().update(3, [](simulated_host::HostObject& light) { light.uuid.reset(); });
    add(lights[2]);
    EXPECT_EQ(observer.lightNames().at({1, 3}), u"Ceiling \u00dc");
    EXPECT_TRUE(Qz::pendingLightProxies().empty());
}

}  // namespace
}  // namespace link_test
