/*
 * Unit tests cover the material helpers: colour-to-hex texts, image byte counts, copying a modify
 * event into a record, OpenPBR thresholds and unique names. The fixture tests then feed material
 * add and modify events to an object observer. Proxies are placed in the shared proxy map under
 * the proxy id given at add time. The tests check the ordered sync-client calls the observer makes
 * and the trace lines it writes, which the fixture captures from the debug output. Each modify
 * test clears the recorder after its add, so only the modify's calls are compared.
 */
#include "vectorworks/material_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mu/debug.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/recording_sync_client.h"
#include "vectorworks/object_observer.h"

namespace link_test {
namespace {

namespace vgs = platform::vgs;
using Qz::HostId;
using Lines = std::vector<std::string>;

// Both colours of a case are equal, so whichever colour each hex function reads, the expected text
// is the same.
TEST(MaterialRecord, ColourTextsTruncateAndKeepTheLowEightBits) {
    struct Case {
        Qz::Rgba color, emission;
        std::u16string hex, clamped;
    };
    // By hand: 0.5 x 255 = 127.5 -> 127 (7F); 2 x 255 = 510 -> 0x1FE -> FE; -0.5 x 255 =
    // -127.5 -> -127 -> low byte 0x81.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Third case traced: 2 x 255 = 510 gives FE and -0.5 gives 81 in the plain text. Clamped, 2
    // gives FF and -0.5 gives 00. Blue 0.2 x 255 = 51 gives 33 in both.
    const Case cases[] = {
        {{1, 0.5, 0, 1}, {1, 0.5, 0, 1}, u"#FF7F00", u"#FF7F00"},
        {{1, 1, 1, 1}, {1, 1, 1, 1}, u"#FFFFFF", u"#FFFFFF"},
        {{2, -0.5, 0.2, 1}, {2, -0.5, 0.2, 1}, u"#FE8133", u"#FF0033"},
        {{nan, 1e300, 0, 1}, {nan, 1e300, 0, 1}, u"#000000", u"#00FF00"},
    };
    for (const Case& c : cases) {
        Qz::MaterialRecord record;
        record.color = c.color;
        record.emissionColor = c.emission;
        // The plain text keeps only the low byte of the truncated product. The clamped text first
        // limits each channel, so NaN becomes 00 and 1e300 becomes FF.
        EXPECT_EQ(Qz::colorToHex(record), c.hex);
        EXPECT_EQ(Qz::colorToHexClamped(record), c.clamped);
    }
}

// A case is refused for an unknown pixel type, a null pointer, a non-positive dimension, or a
// product that overflows; only then is it expected to report 0 bytes.
TEST(MaterialRecord, ImageByteSizeRefusesWhatCannotBeCopied) {
    const uint8_t pixel = 0;
    struct Case {
        vgs::Image image;
        bool valid;
        uint64_t bytes;
    };
    // 4 x 3 x 4 values at one byte each give 48 bytes; pixel type 1 counts four bytes per value, 4
    // x 48 = 192.
    const Case cases[] = {
        {{4, 3, 4, 0, &pixel}, true, 48},
        {{4, 3, 4, 1, &pixel}, true, 192},  // four bytes per value
        {{4, 3, 4, 2, &pixel}, false, 0},
        {{4, 3, 4, 0, nullptr}, false, 0},
        {{0, 3, 4, 0, &pixel}, false, 0},
        {{4, -3, 4, 0, &pixel}, false, 0},
        {{4, 3, 0, 0, &pixel}, false, 0},
        // 2^31-1 squared x 2^31-1 x 4 overflows 64 bits.
        {{2147483647, 2147483647, 2147483647, 1, &pixel}, false, 0},
    };
    // bytes starts at 0 for every case, so a refused case expecting 0 holds whether the call
    // leaves it alone or resets it.
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(Qz::imageByteSize(c.image, bytes), c.valid) << c.image.width;
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(MaterialRecord, EventCopiesColourImagesAndKeepsAlphaWhenTheEventHasNone) {
    const std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6};
    vgs::MaterialModifyEvent event;
    event.material = {4, 2};
    event.color = {0.1, 0.2, 0.3, -1};
    event.diffuse = {2, 1, 3, 0, pixels.data()};
    event.mask = {2, 1, 3, 7, pixels.data()};  // unknown pixel type: not copied
    event.normalStrength = 0.25;

    Qz::MaterialRecord record;
    // A stale width of 9 shows that an uncopyable mask clears the record's previous mask instead
    // of keeping it.
    record.mask.width = 9;
    Qz::copyMaterialEvent(record, event);
    EXPECT_EQ(record.id, (HostId{4, 2}));
    EXPECT_EQ(record.color, (Qz::Rgba{0.1, 0.2, 0.3, 0}));  // no proxy: the alpha stays 0
    EXPECT_EQ(record.diffuse.pixels, pixels);
    EXPECT_EQ(record.diffuse.width, 2);
    EXPECT_EQ(record.mask.width, 0);
    EXPECT_TRUE(record.mask.pixels.empty());
    EXPECT_EQ(record.normalStrength, 0.25);

    // The proxy is applied before the event is copied. The event's alpha of -1 then leaves the
    // proxy's 0.625 in place instead of setting it.
    Qz::ProxyMaterial proxy;
    proxy.useDiffuseAlpha = true;
    proxy.color[3] = 0.625;
    Qz::MaterialRecord withProxy;
    Qz::applyMaterialProxy(withProxy, proxy);
    Qz::copyMaterialEvent(withProxy, event);
    EXPECT_EQ(withProxy.color[3], 0.625);
}

// The cases pin three rules. Opacity below 1 marks the material transparent. A specular weight or
// a metalness above 2^-23 makes it reflective. The index of refraction is clamped to 0..3, so 5
// gives 3 and -1 gives 0.
TEST(MaterialRecord, OpenPbrThresholdsAndClamps) {
    struct Case {
        const char* what;
        float opacity, specularWeight, metalness, ior;
        bool transparent, reflective;
        float refraction;
    };
    // The last case also uses opacity 1.5: it is not transparent, and the checked alpha stays at
    // or below 1.
    const Case cases[] = {
        {"opaque", 1, 1, 0, 1.5f, false, true, 1.5f},
        {"just transparent", 0.9999f, 0, 0, 1.5f, true, false, 1.5f},
        // 2^-23 itself is not above the threshold; a metalness just above it is.
        {"metal at the threshold", 1, 0, 1.1920929e-7f, 5, false, false, 3},
        {"metal above it", 1.5f, 0, 2.4e-7f, -1, false, true, 0},
    };
    for (const Case& c : cases) {
        Qz::ProxyMaterial proxy;
        proxy.openPbr = true;
        proxy.opacity = c.opacity;
        proxy.specularWeight = c.specularWeight;
        proxy.metalness = c.metalness;
        proxy.indexOfRefraction = c.ior;
        Qz::MaterialRecord record;
        Qz::applyOpenPbrProxy(record, proxy);
        EXPECT_EQ(record.transparent, c.transparent) << c.what;
        EXPECT_EQ(record.reflective, c.reflective) << c.what;
        EXPECT_EQ(record.refraction, c.refraction) << c.what;
        EXPECT_LE(record.color[3], 1.0) << c.what;
    }
}

// Suffixes start at _2 and count up past every taken name: Brick_2 is taken, so Brick gets
// Brick_3. A free name comes back unchanged.
TEST(MaterialRecord, CollidingNamesGetNumberedSuffixes) {
    const std::vector<std::u16string> taken{u"Brick", u"Brick_2", u"Glass"};
    auto isTaken = [&](const std::u16string& name) {
        return std::find(taken.begin(), taken.end(), name) != taken.end();
    };
    EXPECT_EQ(Qz::uniqueMaterialName(u"Oak", isTaken), u"Oak");
    EXPECT_EQ(Qz::uniqueMaterialName(u"Glass", isTaken), u"Glass_2");
    EXPECT_EQ(Qz::uniqueMaterialName(u"Brick", isTaken), u"Brick_3");
}

// ---- Material modify through the object observer -------------------------------------

// An object observer with events 12 and 14 enabled, recording sync-client calls and its
// trace lines, in a document saved as /tmp/House.vwx (asset folder under the test's user
// folder).
class MaterialModifyTest : public HostTest {
protected:
    // Every debug text goes into debug under debugMutex, the same lock traces() takes to read it.
    MaterialModifyTest() {
        folders.temporaryFolder = folder.path().string();
        previousOutput = mu::SetDebugOutput([this](std::string_view text) {
            std::lock_guard lock(debugMutex);
            debug += text;
        });
    }
    ~MaterialModifyTest() override {
        // The trail's file side is done before the test's folder goes.
        vectorworks::flushTraceLog();
        mu::SetDebugOutput(previousOutput);
    }

    // The document comes first, then the recorder, then the observer. Only material add and modify
    // events are enabled on the observer.
    void SetUp() override {
        HostTest::SetUp();
        host.setDocument(
            simulated_host::describeDocument("file /tmp/House.vwx\nlayer D design perspective\n"));
        recorder.emplace();
        observer = std::make_unique<Qz::QzObjectObserver>();
        Qz::setEventEnabled(*observer, vgs::kMaterialAdd, true);
        Qz::setEventEnabled(*observer, vgs::kMaterialModify, true);
    }
    // The observer and recorder are released in the reverse of the order SetUp made them.
    void TearDown() override {
        observer.reset();  // also empties the shared proxy map
        recorder.reset();
        HostTest::TearDown();
    }

    // Only the data pointer goes into the operation, so the event must live until onEvent returns;
    // every caller passes a local.
    void play(int32_t type, const void* data) {
        platform::host::Operation operation;
        operation.type = type;
        operation.data = data;
        observer->onEvent(operation);
    }
    void addMaterial(HostId id, HostId proxy, std::string name) {
        const vgs::MaterialAddEvent event{id, proxy, std::move(name)};
        play(vgs::kMaterialAdd, &event);
    }
    void modify(const vgs::MaterialModifyEvent& event) { play(vgs::kMaterialModify, &event); }
    // Assigning replaces any proxy already stored under the id. The map is shared, so entries stay
    // until the observer is reset.
    static void storeProxy(HostId proxyId, std::unique_ptr<Qz::ProxyBase> proxy) {
        Qz::sharedProxyMap()[proxyId] = std::move(proxy);
    }

    // The asset-folder path of a file, as UTF-8.
    std::string asset(const std::string& file) const {
        return (folder.path() / "user" / "VoDARivoro" / "House.vwx" / file).string();
    }
    // "EVENT text" of this observer's trace lines whose event starts with the prefix.
    Lines traces(const std::string& prefix) {
        // Spaces on both sides stop session 1 from matching a line of session 12.
        const std::string tag = " session=" + std::to_string(observer->session()) + " ";
        std::lock_guard lock(debugMutex);
        Lines lines;
        size_t start = 0;
        // Lines are split at each CRLF, and any text after the last one is not read. The offset
        // event + 7 skips the seven characters of " event=", so the prefix is compared at the
        // event name.
        for (size_t end; (end = debug.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = debug.substr(start, end - start);
            const size_t event = line.find(" event=");
            if (line.find(tag) != std::string::npos && event != std::string::npos &&
                line.compare(event + 7, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(event + 7));
        }
        return lines;
    }

    // Members are built in declaration order, so the fake folders exist before foldersOverride
    // takes them.
    platform::fakes::FakeKnownFolders folders;
    platform::ScopedOverride<platform::KnownFolders> foldersOverride{folders};
    mu::DebugOutput previousOutput;
    std::mutex debugMutex;
    std::string debug;
    // An optional, so SetUp can construct the recorder after the document is set and TearDown can
    // destroy it before the host fixture ends.
    std::optional<test_support::RecordingSyncClient> recorder;
    std::unique_ptr<Qz::QzObjectObserver> observer;
};

// The proxy is classic: transparent, with a glow and a bump. The expected calls show each set
// value and then an empty string for every texture map without an image.
TEST_F(MaterialModifyTest, ClassicTransparentMaterialParameters) {
    addMaterial({1, 1}, {9, 1}, "Brick");
    auto proxy = std::make_unique<Qz::ProxyMaterial>();
    proxy->transparent = true;
    proxy->refraction = 1.33f;
    proxy->roughness = 0.3f;
    proxy->useDiffuseColor = proxy->useDiffuseAlpha = true;
    proxy->color = {0.1, 0.1, 0.1, 0.25};
    proxy->bump = true;
    proxy->bumpAmount = 0.4f;
    proxy->glow = 12;
    storeProxy({9, 1}, std::move(proxy));
    // The add's calls are dropped here, so the list below starts at the modify's beginMaterial.
    recorder->clear();

    vgs::MaterialModifyEvent event;
    event.material = {1, 1};
    event.color = {1, 0.5, 0, -1};  // no alpha: the proxy's 0.25 stays
    event.normalStrength = 0.5;
    modify(event);

    // Worked out by hand: hex of (1, 0.5, 0); opacity 1 - 0.25; template 1 (transparent).
    EXPECT_EQ(recorder->calls(), (Lines{
                                     "beginMaterial Brick",
                                     "clearMaterial Brick",
                                     "setMaterialString Brick name Brick",
                                     "setMaterialString Brick Diffuse (Color) #FF7F00",
                                     "setMaterialFloat Brick Normal Map (opacity) 0.5",
                                     "setMaterialFloat Brick Specular 0.5",
                                     "setMaterialFloat Brick Opacity  0.75",
                                     "setMaterialFloat Brick Refraction 1.33",
                                     "setMaterialFloat Brick Roughness Map (opacity) 0.3",
                                     "setMaterialInt Brick EmissiveSwitcher 1",
                                     "setMaterialFloat Brick Height Ratio 0.4",
                                     "setMaterialString Brick Diffuse Map ",
                                     "setMaterialString Brick SpecularMap ",
                                     "setMaterialString Brick Normal Map One ",
                                     "setMaterialString Brick OpacityMap ",
                                     "setMaterialString Brick Roughness Map ",
                                     "setMaterialString Brick MetallicMap ",
                                     "setMaterialString Brick Height Map ",
                                     "setMaterialString Brick EmissiveMask ",
                                     "setMaterialType Brick 1",
                                 }));
    // The material stays pending after the calls above, none of which ends the material.
    EXPECT_TRUE(observer->isMaterialPending());
}

// The OpenPBR proxy's own colours and textures take the place of the event's colour and normal
// strength.
TEST_F(MaterialModifyTest, OpenPbrMaterialParametersAndTraces) {
    addMaterial({1, 2}, {9, 2}, "Oak");
    auto proxy = std::make_unique<Qz::ProxyMaterial>();
    proxy->openPbr = true;
    proxy->baseColor = {0.2, 0.4, 0.6, 1};
    proxy->opacity = 0.9999f;
    proxy->metalness = 0.8f;
    proxy->specularWeight = 0.6f;
    proxy->specularRoughness = 0.35f;
    proxy->indexOfRefraction = 1.45f;
    proxy->emission = 2.5f;
    proxy->emissionColor = {1.5, 0.5, -0.2, 1};
    // Slot bytes are written to the asset folder as <material>_<slot>.png, whatever the bytes are.
    // These three slots give the diffuse, normal and emissive map paths below; every other map
    // stays empty.
    proxy->textures[Qz::kSlotDiffuse] = {'J', 'P', 'G'};
    proxy->textures[Qz::kSlotBump] = {4, 5};
    proxy->textures[Qz::kSlotEmissive] = {6};
    storeProxy({9, 2}, std::move(proxy));
    recorder->clear();

    vgs::MaterialModifyEvent event;
    event.material = {1, 2};
    event.color = {0.9, 0.9, 0.9, 1};
    event.normalStrength = 0.7;  // a bump texture sets 0.1
    modify(event);

    // By hand (python3 for the float texts): hex of (0.2, 0.4, 0.6) = #336699; opacity
    // 1 - float(0.9999) = 0.000100017; emission colour clamped to (1, 0.5, 0) = #FF7F00.
    EXPECT_EQ(recorder->calls(),
              (Lines{
                  "beginMaterial Oak",
                  "clearMaterial Oak",
                  "setMaterialString Oak name Oak",
                  "setMaterialString Oak Diffuse (Color) #336699",
                  "setMaterialFloat Oak Normal Map (opacity) 0.1",
                  "setMaterialFloat Oak Specular 0.6",
                  "setMaterialFloat Oak Roughness Map (opacity) 0.35",
                  "setMaterialFloat Oak Roughness Map (opacity) 0.35",
                  "setMaterialFloat Oak Metallic 0.8",
                  "setMaterialFloat Oak Refraction 1.45",
                  "setMaterialFloat Oak Opacity  0.000100017",
                  "setMaterialInt Oak EmissiveSwitcher 1",
                  "setMaterialString Oak Emissive Color #FF7F00",
                  "setMaterialFloat Oak Light 2.5",
                  "setMaterialString Oak Diffuse Map " + asset("Oak_diffuse.png"),
                  "setMaterialString Oak SpecularMap ",
                  "setMaterialString Oak Normal Map One " + asset("Oak_bump.png"),
                  "setMaterialString Oak OpacityMap ",
                  "setMaterialString Oak Roughness Map ",
                  "setMaterialString Oak MetallicMap ",
                  "setMaterialString Oak Height Map ",
                  "setMaterialString Oak EmissiveMask " + asset("Oak_emissive.png"),
                  "setMaterialType Oak 1",
              }));
    // The JPG bytes are stored unchanged, showing the file is not re-encoded despite its .png
    // name.
    EXPECT_EQ(readText(asset("Oak_diffuse.png")), "JPG");  // slot bytes written unchanged

    // An image the event left empty: no bytes are counted, so the hash stays at the FNV-1a offset
    // basis.
    const std::string none =
        "{w=0,h=0,c=0,type=0,ptr=0000000000000000,bytes=0,"
        "hash=14695981039346656037}";
    // The output line's alpha 0.9999 comes from the proxy opacity, while its hex comes from the
    // base colour, not the event's 0.9.
    EXPECT_EQ(
        traces("MATERIAL_"),
        (Lines{
            R"(MATERIAL_ADD material=1/2 proxy=9/2 raw="Oak" qz="Oak")",
            R"(MATERIAL_MODIFY material=1/2 proxy=9/2 qz="Oak" sourceColor={r=0.9,g=0.9,b=0.9,a=1} diffuse=)" +
                none + " mask=" + none + " bump=" + none + " reflection=" + none,
            R"(MATERIAL_OUTPUT material=1/2 proxy=9/2 proxyFound=1 openPbr=1 proxyCount=1 sourceColor={r=0.9,g=0.9,b=0.9,a=1} finalColor={r=0.2,g=0.4,b=0.6,a=0.9999} hex="#336699")",
            R"(MATERIAL_TEXTURE_PATHS qz="Oak" diffuse=")" + asset("Oak_diffuse.png") +
                R"(" mask="" bump=")" + asset("Oak_bump.png") +
                R"(" reflection="" roughness="" metallic="" displacement="" emissive=")" +
                asset("Oak_emissive.png") + "\"",
        }));
}

// A light stored under the material's proxy id is not a material proxy. The trace reports
// proxyFound=0, and no proxy-only parameters or material type follow.
TEST_F(MaterialModifyTest, WithoutAProxyOnlyTheEventValuesAndNoTemplateCode) {
    addMaterial({1, 3}, {9, 3}, "Tile");
    // This fills the proxy map, so proxyCount=1 in the trace even though no material proxy is
    // found.
    Qz::sharedProxyMap()[{9, 3}] = std::make_unique<Qz::ProxyLight>();  // another kind
    recorder->clear();
    const std::vector<uint8_t> mask(2 * 2, 200);
    vgs::MaterialModifyEvent event;
    event.material = {1, 3};
    event.color = {0, 0, 1, -1};
    event.mask = {2, 2, 1, 0, mask.data()};
    event.normalStrength = 3;  // clamped to 1
    modify(event);
    // The 2 x 2 single-channel mask is written as Tile_mask.png and becomes the opacity map. The
    // normal strength of 3 is clamped to 1.
    EXPECT_EQ(recorder->calls(), (Lines{
                                     "beginMaterial Tile",
                                     "clearMaterial Tile",
                                     "setMaterialString Tile name Tile",
                                     "setMaterialString Tile Diffuse (Color) #0000FF",
                                     "setMaterialFloat Tile Normal Map (opacity) 1",
                                     "setMaterialString Tile Diffuse Map ",
                                     "setMaterialString Tile SpecularMap ",
                                     "setMaterialString Tile Normal Map One ",
                                     "setMaterialString Tile OpacityMap " + asset("Tile_mask.png"),
                                     "setMaterialString Tile Roughness Map ",
                                     "setMaterialString Tile MetallicMap ",
                                     "setMaterialString Tile Height Map ",
                                     "setMaterialString Tile EmissiveMask ",
                                 }));
    // The source alpha -1 shows in the trace as given, while the final colour carries 0.
    EXPECT_EQ(traces("MATERIAL_OUTPUT").at(0),
              "MATERIAL_OUTPUT material=1/3 proxy=9/3 proxyFound=0 openPbr=0 proxyCount=1 "
              "sourceColor={r=0,g=0,b=1,a=-1} finalColor={r=0,g=0,b=1,a=0} hex=\"#0000FF\"");
}

// Nothing was added under this id, so the modify makes no sync-client calls. The trace still
// records it, under a name that starts with the MATERIAL_MODIFY prefix.
TEST_F(MaterialModifyTest, UnknownMaterialIsTracedOnly) {
    vgs::MaterialModifyEvent event;
    event.material = {7, 7};
    modify(event);
    EXPECT_TRUE(recorder->calls().empty());
    EXPECT_EQ(traces("MATERIAL_MODIFY"), (Lines{"MATERIAL_MODIFY_MISSING material=7/7"}));
    EXPECT_TRUE(observer->isMaterialPending());
}

// The proxy ids are empty and no proxy is stored, so only the names and diffuse images matter
// here.
TEST_F(MaterialModifyTest, CollidingCleanedNamesKeepTheirOwnMaterialsAndFiles) {
    // Both names clean to "Brick": the second material gets "Brick_2".
    addMaterial({2, 1}, {}, "Brick*");
    addMaterial({2, 2}, {}, "Brick?");
    addMaterial({2, 1}, {}, "Brick*");  // the same material again keeps its name
    const std::vector<uint8_t> red{255, 0, 0}, blue{0, 0, 255};
    vgs::MaterialModifyEvent first, second;
    first.material = {2, 1};
    first.diffuse = {1, 1, 3, 0, red.data()};
    second.material = {2, 2};
    second.diffuse = {1, 1, 3, 0, blue.data()};
    recorder->clear();
    modify(first);
    modify(second);

    // Only beginMaterial lines and diffuse-map lines are kept. The "Brick" prefix also matches
    // "Brick_2", so both materials' maps appear.
    Lines begins;
    for (const std::string& call : recorder->calls())
        if (call.rfind("beginMaterial", 0) == 0 || (call.rfind("setMaterialString Brick", 0) == 0 &&
                                                    call.find("Diffuse Map") != std::string::npos))
            begins.push_back(call);
    EXPECT_EQ(begins, (Lines{
                          "beginMaterial Brick",
                          "setMaterialString Brick Diffuse Map " + asset("Brick_diffuse.png"),
                          "beginMaterial Brick_2",
                          "setMaterialString Brick_2 Diffuse Map " + asset("Brick_2_diffuse.png"),
                      }));
    // Red and blue pixels give different file contents, showing each material wrote its own file
    // instead of sharing one.
    EXPECT_NE(readText(asset("Brick_diffuse.png")), readText(asset("Brick_2_diffuse.png")));
}

}  // namespace
}  // namespace link_test
