/*
 * Tests the readers that turn host objects into registered proxies, and the path from those
 * proxies to renderer parameters. The objects are lights, classic shader materials, OpenPBR
 * materials and their images. Each read fills host::ProxyObjectArgs through readProxyObjects,
 * which sets the answered object and a ticket blob in the output parameters. The fixture redeems
 * that ticket at once with takeProxy, so no proxy stays registered after a read. Encoded texture
 * slots are decoded with stb_image to check their width, channels and pixels. The last test plays
 * the host's blobs into a proxy observer and material events into an object observer, then
 * compares the recorded renderer calls.
 */
#include "vectorworks/proxy_readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/recording_sync_client.h"
#include "vectorworks/object_observer.h"
#include "vectorworks/proxy_observer.h"

// Encoded textures are checked with stb_image, a decoder independent of the encoder.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace link_test {
namespace {

namespace host = platform::host;
namespace vgs = platform::vgs;
using Bytes = std::vector<uint8_t>;
using Qz::Rgba;

// Width, height, channels and pixels of a PNG file's bytes; empty when not decodable.
struct Decoded {
    int width = 0, height = 0, channels = 0;
    Bytes pixels;
};
// Asking for 0 channels makes stb_image keep the file's own channel count, so a one-channel grey
// PNG decodes as 1 channel; on failure the struct keeps its zeros and an empty pixel vector.
Decoded decode(const Bytes& png) {
    Decoded d;
    unsigned char* pixels =
        stbi_load_from_memory(png.data(), int(png.size()), &d.width, &d.height, &d.channels, 0);
    if (pixels) {
        d.pixels.assign(pixels, pixels + size_t(d.width) * d.height * d.channels);
        stbi_image_free(pixels);
    }
    return d;
}

// Copies the doubles in native byte order, so three values give 24 bytes, the size the
// tagged-colour cases compare against.
Bytes doubles(std::initializer_list<double> values) {
    Bytes bytes(values.size() * sizeof(double));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}
Bytes int32(int32_t value) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}
// A reference: 8 bytes, then the uint32 internal index.
Bytes reference(uint32_t index) {
    // The first 8 bytes are a non-zero filler; only the index at offset 8 comes from the argument.
    Bytes bytes(12, 0xEE);
    std::memcpy(bytes.data() + 8, &index, 4);
    return bytes;
}

class ProxyReadersTest : public HostTest {
protected:
    simulated_host::HostObjects& objects() { return host.objects(); }

    // Answers the host for the objects; the answer's proxy is redeemed at once.
    std::unique_ptr<Qz::ProxyBase> read(std::vector<host::ObjectHandle> handles) {
        host::ProxyObjectArgs args;
        args.objects = std::move(handles);
        // The counter is shared across reads: each material the reader answers takes its value as
        // its sequence and advances it.
        Qz::readProxyObjects(args, counter);
        answeredObject = args.outputObject;
        // Redeeming the ticket here leaves the registry as it was before the read, which the
        // registry-size check in the classic-material test relies on.
        return Qz::takeProxy(args.outputParameters);
    }
    std::unique_ptr<Qz::ProxyMaterial> readMaterial(host::ObjectHandle material) {
        auto proxy = read({material});
        // If the answer is not a material, proxy still owns it and frees it on return; release
        // happens only after the cast succeeds, to move ownership to the typed pointer.
        auto* typed = dynamic_cast<Qz::ProxyMaterial*>(proxy.get());
        if (!typed)
            return nullptr;
        proxy.release();
        return std::unique_ptr<Qz::ProxyMaterial>(typed);
    }
    // An image object of one grey pixel with the value.
    host::ObjectHandle greyImage(uint8_t value) { return objects().addImage({1, 1, 1, {value}}); }
    // The material is created first and its OpenPBR record attached afterward through update.
    host::ObjectHandle openPbrMaterial(host::OpenPbrData data) {
        const auto material = objects().addMaterial(u"pbr");
        objects().update(material, [&](simulated_host::HostObject& o) { o.openPbr = data; });
        return material;
    }
    void tag(host::ObjectHandle object, int32_t tag, int32_t type, Bytes data) {
        objects().update(object, [&](simulated_host::HostObject& o) {
            // Tagged data is keyed by the pair of tag and type, so an int and a colour under the
            // same tag are kept side by side.
            o.tagged[{tag, type}] = data;
        });
    }

    // Starts at 7, so the first material read gets sequence 7, the next 8, and so on.
    uint64_t counter = 7;
    host::ObjectHandle answeredObject = 0;
};

TEST_F(ProxyReadersTest, LightProxyHoldsTheUuidTextLightsWithoutOneGetNoAnswer) {
    const auto light = objects().addLight(
        u"Spot", host::ObjectUuid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                  0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    auto proxy = read({light});
    ASSERT_NE(dynamic_cast<Qz::ProxyLight*>(proxy.get()), nullptr);
    EXPECT_EQ(proxy->kind, Qz::kProxyLightKind);
    // Bytes in stored order, hyphens before bytes 4, 6, 8 and 10.
    EXPECT_EQ(proxy->uuid, u"00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(answeredObject, light);

    // No UUID: the output keeps what it held, and so does the registry.
    const auto dark = objects().addLight(u"Dark", std::nullopt);
    host::ProxyObjectArgs args;
    args.objects = {dark};
    // Preset output values make an untouched answer observable.
    args.outputObject = 99;
    args.outputParameters = Qz::registerProxy(std::make_unique<Qz::ProxyLight>());
    const Bytes before = args.outputParameters;
    Qz::readProxyObjects(args, counter);
    EXPECT_EQ(args.outputObject, 99u);
    EXPECT_EQ(args.outputParameters, before);
    // The earlier ticket is still redeemable, so the reader neither discarded nor replaced it;
    // taking it here also leaves the registry empty again.
    EXPECT_NE(Qz::takeProxy(before), nullptr);
}

TEST_F(ProxyReadersTest, ClassicMaterialsAreNumberedInOrderAndEachAnswerReplacesTheLast) {
    const auto first = objects().addMaterial(u"a");
    objects().addShader(
        first, host::kShaderReflectivity, 30,
        {{5, {host::kItemReal, 0, false, 0.25}}, {6, {host::kItemReal, 0, false, 0.5}}});
    objects().addShader(first, host::kShaderTransparency, 10,
                        {{4, {host::kItemReal, 0, false, 0.5}}});
    objects().addShader(first, host::kShaderBump, 41, {{6, {host::kItemReal7, 0, false, 0.75}}});
    const auto second = objects().addMaterial(u"b");

    // Reflectivity kind 30 reads fields 5 and 6 as specular and roughness, transparency kind 10
    // reads field 4 as alpha, and bump kind 41 reads the real7 field 6 as the amount.
    auto a = readMaterial(first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sequence, 7u);
    EXPECT_EQ(a->objectType, 97u);
    EXPECT_FALSE(a->openPbr);
    EXPECT_TRUE(a->reflective);
    EXPECT_EQ(a->specular, 0.25f);
    EXPECT_EQ(a->roughness, 0.5f);
    EXPECT_TRUE(a->transparent);
    EXPECT_EQ(a->color[3], 0.5);
    EXPECT_TRUE(a->bump);
    EXPECT_EQ(a->bumpAmount, 0.75f);
    // No texture slots are filled for a classic material, so every slot stays empty.
    for (const Bytes& slot : a->textures) EXPECT_TRUE(slot.empty());

    // Two materials and an image in one call: the answer is the last material; the
    // first one's proxy was discarded when the answer moved on.
    const size_t registered = Qz::proxyRegistry().size();
    auto b = readMaterial(second);
    // The second read takes the next number, 8, and moves the counter to 9.
    EXPECT_EQ(b->sequence, 8u);
    host::ProxyObjectArgs args;
    args.objects = {first, greyImage(1), second};
    // The call handles first (sequence 9), the image, then second (sequence 10); the image takes
    // no number, so the counter ends at 11.
    Qz::readProxyObjects(args, counter);
    EXPECT_EQ(args.outputObject, second);
    // Only the last material's ticket is left, one more than before, because the first one's was
    // discarded when second became the answer.
    EXPECT_EQ(Qz::proxyRegistry().size(), registered + 1);
    auto last = Qz::takeProxy(args.outputParameters);
    EXPECT_EQ(last->sequence, 10u);
    EXPECT_EQ(counter, 11u);
}

TEST_F(ProxyReadersTest, OpenPbrValuesAndTextureSlots) {
    host::OpenPbrData data;
    data.keepObjectColor = true;
    data.baseMetalness = 0.5;
    data.specularWeight = 0.75;
    data.specularRoughness = 0.25;
    data.specularIor = 1.25;
    data.transmissionWeight = 0.125;
    data.geometryOpacity = 0.5;
    data.emissionLuminance = 3;
    data.baseColor = {0.25, 0.5, 0.75};
    data.emissionColor = {1, 0.5, 0};
    // Record index -> image value; 38 is empty, so the emissive slot comes from 37.
    const std::pair<size_t, uint8_t> images[] = {{2, 10},  {6, 11},  {8, 12},  {3, 13},
                                                 {46, 14}, {50, 15}, {44, 16}, {37, 17}};
    // Each listed record index holds the internal index of a one-pixel image whose grey value
    // identifies it, so a decoded pixel shows which index filled which slot.
    for (auto [index, value] : images)
        data.textures[index] = objects().internalIndex(greyImage(value));
    const auto material = openPbrMaterial(data);

    auto proxy = readMaterial(material);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->openPbr);
    EXPECT_TRUE(proxy->keepHostColor);  // no tagged data: the record's flag stays
    EXPECT_EQ(proxy->metalness, 0.5f);
    EXPECT_EQ(proxy->specularWeight, 0.75f);
    EXPECT_EQ(proxy->specularRoughness, 0.25f);
    EXPECT_EQ(proxy->indexOfRefraction, 1.25f);
    EXPECT_EQ(proxy->transmissionWeight, 0.125f);
    EXPECT_EQ(proxy->opacity, 0.5f);
    EXPECT_EQ(proxy->emission, 3.0f);
    // The record's three colour channels come out with alpha 1 added.
    EXPECT_EQ(proxy->baseColor, (Rgba{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(proxy->emissionColor, (Rgba{1, 0.5, 0, 1}));
    // Slots: diffuse, reflection, roughness, metallic, bump, displacement, opacity, emissive.
    const uint8_t expected[Qz::kTextureSlotCount] = {10, 11, 12, 13, 14, 15, 16, 17};
    for (size_t slot = 0; slot < Qz::kTextureSlotCount; ++slot) {
        // Each slot holds a PNG encoded from its one-pixel source, keeping width 1 and a single
        // channel.
        const Decoded d = decode(proxy->textures[slot]);
        EXPECT_EQ(d.width, 1) << slot;
        EXPECT_EQ(d.channels, 1) << slot;
        EXPECT_EQ(d.pixels, Bytes{expected[slot]}) << slot;
    }
}

TEST_F(ProxyReadersTest, TaggedDataDecidesTheBaseColourOnlyWithADiffuseTexture) {
    struct Case {
        const char* what;
        std::optional<Bytes> reference;  // 'PReF' of the material
        std::optional<Bytes> kind;       // 'PbIt' int of the referenced object
        std::optional<Bytes> color;      // 'PbIt' colour of the referenced object
        bool keep;
        Rgba base;
    };
    // The record: keep flag true, base colour (0.1, 0.2, 0.3).
    const Rgba record{0.1, 0.2, 0.3, 1};
    // The material's reference tag points at an item whose int tag picks the base colour: 0 gives
    // white with keep off, 1 keeps the record's colour with keep on, and 2 takes the item's three
    // doubles with keep off. A colour shorter than 24 bytes falls back to white. A missing or
    // short kind, a short reference or a reference to no object leave the record's values.
    const Case cases[] = {
        {"kind 0: white", std::nullopt, int32(0), std::nullopt, false, {1, 1, 1, 1}},
        {"kind 1: host colour", std::nullopt, int32(1), std::nullopt, true, record},
        {"kind 2: its colour",
         std::nullopt,
         int32(2),
         doubles({0.5, 0.25, 0.125}),
         false,
         {0.5, 0.25, 0.125, 1}},
        {"kind 2, colour too short: white",
         std::nullopt,
         int32(2),
         Bytes(23, 0),
         false,
         {1, 1, 1, 1}},
        {"no kind", std::nullopt, std::nullopt, std::nullopt, true, record},
        {"kind too short", std::nullopt, Bytes{0, 0, 0}, std::nullopt, true, record},
        // Longer than 2 bytes but without the index: nothing is read past the data.
        {"reference too short", Bytes(11, 0), int32(0), std::nullopt, true, record},
        {"reference to nothing", reference(123456), int32(0), std::nullopt, true, record},
    };
    for (const Case& c : cases) {
        // Every case builds a fresh item and fresh materials, so no tag from an earlier case
        // carries over.
        const auto item = objects().addMaterial(u"item");
        if (c.kind)
            tag(item, Qz::kTagPbrItem, host::kTaggedInt, *c.kind);
        if (c.color)
            tag(item, Qz::kTagPbrItem, host::kTaggedColor, *c.color);
        host::OpenPbrData data;
        data.keepObjectColor = true;
        data.baseColor = {0.1, 0.2, 0.3};
        // Record index 2 is the diffuse texture, whose presence makes the reader consult the
        // tagged data.
        data.textures[2] = objects().internalIndex(greyImage(1));
        const auto material = openPbrMaterial(data);
        tag(material, Qz::kTagReference, host::kTaggedReference,
            c.reference ? *c.reference : reference(objects().internalIndex(item)));

        auto proxy = readMaterial(material);
        ASSERT_NE(proxy, nullptr) << c.what;
        EXPECT_EQ(proxy->keepHostColor, c.keep) << c.what;
        EXPECT_EQ(proxy->baseColor, c.base) << c.what;

        // Without a diffuse texture the tagged data is not looked at.
        data.textures[2] = 0;
        const auto plain = openPbrMaterial(data);
        tag(plain, Qz::kTagReference, host::kTaggedReference,
            reference(objects().internalIndex(item)));
        auto untouched = readMaterial(plain);
        // Same item and tags, but the record's flag and colour come through as they are.
        EXPECT_TRUE(untouched->keepHostColor) << c.what;
        EXPECT_EQ(untouched->baseColor, record) << c.what;
    }
}

TEST_F(ProxyReadersTest, MissingHostPartsFallBackOrLeaveSlotsEmpty) {
    host::OpenPbrData data;
    data.textures[2] = objects().internalIndex(greyImage(5));
    data.textures[6] = 99999;  // no such object
    const auto material = openPbrMaterial(data);

    // With image encoding failing, the material is still read as OpenPBR, but its diffuse slot
    // stays empty.
    objects().setFailing("encode");
    auto noImages = readMaterial(material);
    ASSERT_NE(noImages, nullptr);
    EXPECT_TRUE(noImages->openPbr);
    EXPECT_TRUE(noImages->textures[Qz::kSlotDiffuse].empty());
    objects().setFailing("encode", false);

    // When the OpenPBR read fails, the reader falls back to the classic shaders, so the
    // transparency shader added here makes the proxy transparent with openPbr false.
    objects().setFailing("OpenPbr");
    objects().addShader(material, host::kShaderTransparency, 12, {});
    auto classic = readMaterial(material);
    ASSERT_NE(classic, nullptr);
    EXPECT_FALSE(classic->openPbr);
    EXPECT_TRUE(classic->transparent);
    objects().setFailing("OpenPbr", false);

    objects().setFailing("ObjectAccess");
    // Without object access there is no answer at all, so there is no ticket to redeem.
    EXPECT_EQ(read({material}), nullptr);
    objects().setFailing("ObjectAccess", false);
    // After each failing path, no host reference taken during the reads is left unreleased.
    EXPECT_EQ(objects().outstandingReferences(), 0);
}

// From host objects to renderer parameters: the host asks the proxy-object listener
// for each proxy object, plays the blobs as proxy-object events, then the material events.
TEST_F(ProxyReadersTest, HostMaterialsReachTheRendererThroughTheirProxies) {
    // The document's file name, House.vwx, becomes a directory in the texture path checked below.
    host.setDocument(
        simulated_host::describeDocument("file /tmp/House.vwx\nlayer D design perspective\n"));
    test_support::RecordingSyncClient recorder;
    Qz::QzProxyObserver proxies;
    Qz::setEventEnabled(proxies, vgs::kProxyObjectModify, true);
    auto observer = std::make_unique<Qz::QzObjectObserver>();
    Qz::setEventEnabled(*observer, vgs::kMaterialAdd, true);
    Qz::setEventEnabled(*observer, vgs::kMaterialModify, true);

    // A classic glass (transparency kind 13) and an OpenPBR wood with a 2x1 RGB texture.
    const auto glass = objects().addMaterial(u"Glass", vgs::HostId{9, 1});
    objects().addShader(glass, host::kShaderTransparency, 13,
                        {{4, {host::kItemReal, 0, false, 0.25}},
                         {5, {host::kItemReal, 0, false, 1.5}},
                         {6, {host::kItemInt, 0}},
                         {7, {host::kItemInt, 0}},
                         {8, {host::kItemInt, 255}},
                         {9, {host::kItemReal, 0, false, 0.5}}});
    host::OpenPbrData wood;
    wood.baseColor = {0.5, 0.25, 0};
    wood.textures[2] = objects().internalIndex(objects().addImage({2, 1, 3, {1, 2, 3, 4, 5, 6}}));
    const auto woodMaterial = objects().addMaterial(u"Wood", vgs::HostId{9, 2});
    objects().update(woodMaterial, [&](simulated_host::HostObject& o) { o.openPbr = wood; });

    uint64_t sinkCounter = 0;
    // describeProxies calls the reader once per proxy object and returns the resulting blobs as
    // events; the glass and the wood give two.
    const auto events = objects().describeProxies(
        [&](host::ProxyObjectArgs& args) { Qz::readProxyObjects(args, sinkCounter); });
    ASSERT_EQ(events.size(), 2u);
    auto play = [](Qz::IQzObserver& target, int32_t type, const void* data) {
        host::Operation operation;
        operation.type = type;
        operation.data = data;
        target.onEvent(operation);
    };
    // The proxy events are played first, so both proxies are stored before the material events
    // arrive with host ids {9, 1} and {9, 2}, the ids the materials were created with.
    for (const auto& event : events) play(proxies, vgs::kProxyObjectModify, &event);
    const vgs::MaterialAddEvent addGlass{{1, 1}, {9, 1}, "Glass"}, addWood{{1, 2}, {9, 2}, "Wood"};
    play(*observer, vgs::kMaterialAdd, &addGlass);
    play(*observer, vgs::kMaterialAdd, &addWood);
    vgs::MaterialModifyEvent modifyGlass, modifyWood;
    modifyGlass.material = {1, 1};
    modifyGlass.color = {0.5, 0.5, 0.5, -1};
    modifyGlass.normalStrength = 0.25;
    modifyWood.material = {1, 2};
    modifyWood.color = {1, 1, 1, 1};
    modifyWood.normalStrength = 0.25;
    // Clearing here drops the add events' calls, so only the two modify events' calls are
    // compared.
    recorder.clear();
    play(*observer, vgs::kMaterialModify, &modifyGlass);
    play(*observer, vgs::kMaterialModify, &modifyWood);

    // The diffuse texture is written as a PNG under the user folder, in a directory named after
    // the document, with the material name and slot in the file name.
    const std::string wood_diffuse =
        (folder.path() / "user" / "VoDARivoro" / "House.vwx" / "Wood_diffuse.png").string();
    // Glass: alpha 0.25 from the shader, opacity 0.75, refraction 1.5, roughness 0.5,
    // default specular 0.5, template 1. Wood: base colour (0.5, 0.25, 0) = #7F3F00;
    // specular weight 1 makes it reflective, but only the OpenPBR branch is used.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{
                                    "beginMaterial Glass",
                                    "clearMaterial Glass",
                                    "setMaterialString Glass name Glass",
                                    "setMaterialString Glass Diffuse (Color) #7F7F7F",
                                    "setMaterialFloat Glass Normal Map (opacity) 0.25",
                                    "setMaterialFloat Glass Specular 0.5",
                                    "setMaterialFloat Glass Opacity  0.75",
                                    "setMaterialFloat Glass Refraction 1.5",
                                    "setMaterialFloat Glass Roughness Map (opacity) 0.5",
                                    "setMaterialString Glass Diffuse Map ",
                                    "setMaterialString Glass SpecularMap ",
                                    "setMaterialString Glass Normal Map One ",
                                    "setMaterialString Glass OpacityMap ",
                                    "setMaterialString Glass Roughness Map ",
                                    "setMaterialString Glass MetallicMap ",
                                    "setMaterialString Glass Height Map ",
                                    "setMaterialString Glass EmissiveMask ",
                                    "setMaterialType Glass 1",
                                    "beginMaterial Wood",
                                    "clearMaterial Wood",
                                    "setMaterialString Wood name Wood",
                                    "setMaterialString Wood Diffuse (Color) #7F3F00",
                                    "setMaterialFloat Wood Normal Map (opacity) 0.25",
                                    "setMaterialFloat Wood Specular 1",
                                    "setMaterialFloat Wood Roughness Map (opacity) 0.3",
                                    "setMaterialFloat Wood Roughness Map (opacity) 0.3",
                                    "setMaterialFloat Wood Metallic 0",
                                    "setMaterialFloat Wood Refraction 1.5",
                                    "setMaterialString Wood Diffuse Map " + wood_diffuse,
                                    "setMaterialString Wood SpecularMap ",
                                    "setMaterialString Wood Normal Map One ",
                                    "setMaterialString Wood OpacityMap ",
                                    "setMaterialString Wood Roughness Map ",
                                    "setMaterialString Wood MetallicMap ",
                                    "setMaterialString Wood Height Map ",
                                    "setMaterialString Wood EmissiveMask ",
                                }));
    const std::string file = readText(wood_diffuse);
    // The written file holds the 2x1 RGB image exactly: the six input bytes come back as the six
    // channel values.
    const Decoded d = decode(Bytes(file.begin(), file.end()));
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 1);
    EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6}));
    observer.reset();
    // Once the object observer is destroyed, the shared proxy map is empty.
    EXPECT_TRUE(Qz::sharedProxyMap().empty());
}

}  // namespace
}  // namespace link_test
