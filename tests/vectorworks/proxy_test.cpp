/*
 * Tests the proxy registry and its 12-byte tickets, the proxy observer that redeems tickets from
 * host events into a shared map, and the classic shader readers that fill ProxyMaterial fields
 * from record items. TraceCapture redirects the debug output for as long as it lives, so the
 * observer's trace lines can be split per event and compared. The observer fixture clears the
 * shared proxy map and the pending light list before and after each test, because both outlive any
 * one observer. Shader tests build records in a host object store reached through its
 * object-access interface.
 */
#include "vectorworks/proxy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mu/debug.h"
#include "tools/simulated_host/host_objects.h"
#include "vectorworks/proxy_observer.h"
#include "vectorworks/proxy_shaders.h"

namespace Qz {
namespace {

namespace host = platform::host;
namespace vgs = platform::vgs;

using Bytes = std::vector<uint8_t>;

// Collects the trace lines written while it lives (the trail copies each line to the
// debug output).
class TraceCapture {
public:
    TraceCapture() {
        // SetDebugOutput hands back the previous sink, which is kept so the destructor can restore
        // it.
        previous_ = mu::SetDebugOutput([this](std::string_view text) {
            // The mutex keeps appends here apart from the reads in fields.
            std::lock_guard lock(mutex_);
            text_ += text;
        });
    }
    ~TraceCapture() { mu::SetDebugOutput(previous_); }
    // The text after "event=<name> " of each line of that event.
    std::vector<std::string> fields(const std::string& event) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        const std::string marker = "event=" + event;
        // The search resumes one character past each match, so every occurrence of the marker is
        // examined.
        for (size_t at = text_.find(marker); at != std::string::npos;
             at = text_.find(marker, at + 1)) {
            // Lines end with CRLF; for a last line without one, end is npos and substr takes the
            // rest of the text.
            size_t end = text_.find("\r\n", at);
            size_t start = at + marker.size();
            // A space after the marker means this exact event; any other character means a longer
            // name, such as a suffix after PROXY_MATERIAL_STORE, and is skipped. A marker right at
            // the line end yields an empty field.
            if (start < end && text_[start] == ' ')
                ++start;
            else if (start < end)
                continue;  // a longer event name
            found.push_back(text_.substr(start, end - start));
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::string text_;
    mu::DebugOutput previous_;
};

TEST(ProxyBlob, FirstTicketOfARegistryIsIdOneThenCounts) {
    // A fresh registry starts its ids at 1 and counts up; a null proxy gets an empty ticket and is
    // not counted.
    ProxyRegistry registry;
    // 8 bytes little-endian id, then "QzPX".
    EXPECT_EQ(registry.registerProxy(std::make_unique<ProxyLight>()),
              (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 'Q', 'z', 'P', 'X'}));
    EXPECT_EQ(registry.registerProxy(std::make_unique<ProxyLight>()),
              (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'Q', 'z', 'P', 'X'}));
    EXPECT_TRUE(registry.registerProxy(nullptr).empty());
    EXPECT_EQ(registry.size(), 2u);
}

TEST(ProxyBlob, OnlyExactTwelveTaggedBytesWithANonZeroIdAreValid) {
    const Bytes valid{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 'Q', 'z', 'P', 'X'};
    Bytes sixteen = valid;
    sixteen.insert(sixteen.end(), {0, 0, 0, 0});
    Bytes otherTag = valid;
    otherTag[11] = 'Y';
    Bytes zeroId = valid;
    std::fill_n(zeroId.begin(), 8, 0);
    const Bytes shorter(valid.begin(), valid.end() - 1);
    struct Case {
        const char* what;
        Bytes blob;
        bool valid;
    };
    // A blob is valid only at exactly 12 bytes, with the 'QzPX' tag and a non-zero id; for every
    // other case the id argument keeps its earlier value 42.
    const Case cases[] = {
        {"valid", valid, true},       {"16 bytes starting with a blob", sixteen, false},
        {"11 bytes", shorter, false}, {"another tag", otherTag, false},
        {"id 0", zeroId, false},      {"empty", {}, false},
    };
    for (const Case& c : cases) {
        uint64_t id = 42;
        EXPECT_EQ(readProxyBlob(c.blob, id), c.valid) << c.what;
        // Read little-endian, the bytes 88 77 66 55 44 33 22 11 give the id 0x1122334455667788.
        EXPECT_EQ(id, c.valid ? 0x1122334455667788u : 42u) << c.what;
    }
    uint64_t id = 0;
    // The pointer-and-length form rejects a null pointer even when the length is 12.
    EXPECT_FALSE(readProxyBlob(nullptr, 12, id));
}

TEST(ProxyBlob, RoundTripGivesTheProxyOnceAndStaleTicketsNothing) {
    ProxyRegistry registry;
    auto material = std::make_unique<ProxyMaterial>();
    material->sequence = 5;
    material->specular = 0.25f;
    material->textures[kSlotBump] = {1, 2, 3};
    const ProxyBase* original = material.get();
    const Bytes blob = registry.registerProxy(std::move(material));

    // takeProxy hands back the very object that was registered and removes it from the registry.
    std::unique_ptr<ProxyBase> back = registry.takeProxy(blob);
    ASSERT_EQ(back.get(), original);
    auto* redeemed = dynamic_cast<ProxyMaterial*>(back.get());
    ASSERT_NE(redeemed, nullptr);
    EXPECT_EQ(redeemed->kind, kProxyMaterialKind);
    EXPECT_EQ(redeemed->sequence, 5u);
    EXPECT_EQ(redeemed->specular, 0.25f);
    EXPECT_EQ(redeemed->textures[kSlotBump], (Bytes{1, 2, 3}));

    // Taken once: the ticket is stale now.
    EXPECT_EQ(registry.takeProxy(blob), nullptr);
    // A ticket never handed out, and one whose proxy was discarded or cleared.
    EXPECT_EQ(registry.takeProxy({9, 9, 0, 0, 0, 0, 0, 0, 'Q', 'z', 'P', 'X'}), nullptr);
    const Bytes discarded = registry.registerProxy(std::make_unique<ProxyLight>());
    // Discarding frees a proxy without redeeming it, so its ticket turns stale too.
    registry.discardProxy(discarded);
    EXPECT_EQ(registry.takeProxy(discarded), nullptr);
    const Bytes cleared = registry.registerProxy(std::make_unique<ProxyLight>());
    // clearProxies drops every entry at once, leaving the size at 0.
    registry.clearProxies();
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(registry.takeProxy(cleared), nullptr);
}

TEST(ProxyBlob, CopyingAProxyCopiesEveryField) {
    ProxyMaterial material;
    material.sequence = 3;
    material.objectType = 97;
    material.uuid = u"light-1";
    material.openPbr = true;
    material.baseColor = {0.1, 0.2, 0.3, 1};
    material.textures[kSlotDiffuse] = {7};
    // Copy construction carries the base fields (kind, sequence, objectType, uuid) as well as the
    // material's own.
    const ProxyMaterial copy = material;
    EXPECT_EQ(copy.kind, kProxyMaterialKind);
    EXPECT_EQ(copy.sequence, 3u);
    EXPECT_EQ(copy.objectType, 97u);
    EXPECT_EQ(copy.uuid, u"light-1");
    EXPECT_TRUE(copy.openPbr);
    EXPECT_EQ(copy.baseColor, material.baseColor);
    EXPECT_EQ(copy.textures[kSlotDiffuse], Bytes{7});
}

// ---- Proxy observer -----------------------------------------------------------------

class ProxyObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedProxyMap().clear();
        pendingLightProxies().clear();
        // Only modify and remove events are enabled here; later tests turn modify off to see a
        // disabled type ignored.
        setEventEnabled(observer, vgs::kProxyObjectModify, true);
        setEventEnabled(observer, vgs::kProxyObjectRemove, true);
    }
    void TearDown() override {
        sharedProxyMap().clear();
        pendingLightProxies().clear();
    }
    void play(int32_t type, const vgs::HostId& object, Bytes parameters) {
        // The event lives on the stack only for the onEvent call; the operation carries just its
        // address.
        vgs::ProxyObjectEvent event{object, std::move(parameters)};
        host::Operation operation;
        operation.type = type;
        operation.data = &event;
        observer.onEvent(operation);
    }

    QzProxyObserver observer;
    TraceCapture traces;
};

TEST_F(ProxyObserverTest, StoresMaterialsAndLightsDropsOtherKinds) {
    auto material = std::make_unique<ProxyMaterial>();
    material->openPbr = true;
    material->color = {0.5, 0.25, 0, 1};
    material->useDiffuseAlpha = true;
    play(vgs::kProxyObjectModify, {1, 2}, registerProxy(std::move(material)));
    play(vgs::kProxyObjectModify, {3, 4}, registerProxy(std::make_unique<ProxyLight>()));
    // A ProxySymble ticket is not stored: only material and light proxies enter the map.
    play(vgs::kProxyObjectModify, {5, 6}, registerProxy(std::make_unique<ProxySymble>()));

    ASSERT_EQ(sharedProxyMap().size(), 2u);
    ASSERT_NE(findMaterialProxy({1, 2}), nullptr);
    EXPECT_TRUE(findMaterialProxy({1, 2})->openPbr);
    EXPECT_NE(findLightProxy({3, 4}), nullptr);
    EXPECT_EQ(sharedProxyMap().count({5, 6}), 0u);
    // A stored light is also queued by host id in pendingLightProxies.
    EXPECT_EQ(pendingLightProxies(), (std::vector<vgs::HostId>{{3, 4}}));
    // parameterBytes is the ticket's length, 12 for a valid ticket.
    EXPECT_EQ(traces.fields("PROXY_MATERIAL_STORE"),
              (std::vector<std::string>{"proxy=1/2 parameterBytes=12 openPbr=1 "
                                        "diffuseColor={r=0.5,g=0.25,b=0,a=1} useDiffuseColor=0 "
                                        "useDiffuseAlpha=1"}));
    EXPECT_TRUE(traces.fields("PROXY_DECODE_MISSING").empty());
}

TEST_F(ProxyObserverTest, StaleWrongAndOversizedTicketsRedeemNothingAndAreTraced) {
    const Bytes blob = registerProxy(std::make_unique<ProxyMaterial>());
    play(vgs::kProxyObjectModify, {1, 1}, blob);
    Bytes sixteen = blob;
    // Resizing to 16 keeps the valid 12-byte start, yet the exact-length rule rejects it.
    sixteen.resize(16);
    const Bytes another = registerProxy(std::make_unique<ProxyMaterial>());
    Bytes longer = another;
    longer.push_back(0);
    play(vgs::kProxyObjectModify, {2, 2}, blob);     // already taken
    play(vgs::kProxyObjectModify, {3, 3}, sixteen);  // valid start, wrong length
    play(vgs::kProxyObjectModify, {4, 4}, longer);   // registered id, wrong length
    play(vgs::kProxyObjectModify, {5, 5}, {});
    // Only the first, valid ticket is stored; each rejected event logs one PROXY_DECODE_MISSING
    // line with the count stored so far.
    EXPECT_EQ(sharedProxyMap().size(), 1u);
    EXPECT_EQ(traces.fields("PROXY_DECODE_MISSING"),
              (std::vector<std::string>{
                  "proxy=2/2 parameterBytes=12 storedProxyCount=1",
                  "proxy=3/3 parameterBytes=16 storedProxyCount=1",
                  "proxy=4/4 parameterBytes=13 storedProxyCount=1",
                  "proxy=5/5 parameterBytes=0 storedProxyCount=1",
              }));
    // The 13-byte form was rejected, so another's proxy is still registered and is discarded here.
    discardProxy(another);
}

TEST_F(ProxyObserverTest, ReplacesRemovesAndIgnoresDisabledOrEmptyEvents) {
    auto first = std::make_unique<ProxyMaterial>();
    first->specular = 0.1f;
    auto second = std::make_unique<ProxyMaterial>();
    second->specular = 0.9f;
    play(vgs::kProxyObjectModify, {7, 7}, registerProxy(std::move(first)));
    // A second modify for the same host id replaces the stored proxy, so the later specular value
    // wins.
    play(vgs::kProxyObjectModify, {7, 7}, registerProxy(std::move(second)));
    ASSERT_NE(findMaterialProxy({7, 7}), nullptr);
    EXPECT_EQ(findMaterialProxy({7, 7})->specular, 0.9f);

    play(vgs::kProxyObjectRemove, {7, 7}, {});
    EXPECT_EQ(findMaterialProxy({7, 7}), nullptr);
    // Removing an id that was never stored does nothing.
    play(vgs::kProxyObjectRemove, {8, 8}, {});  // absent: nothing

    // A disabled event type leaves the ticket in the registry; a null data pointer does
    // nothing.
    setEventEnabled(observer, vgs::kProxyObjectModify, false);
    const Bytes blob = registerProxy(std::make_unique<ProxyMaterial>());
    // With modify disabled, the event is ignored before its ticket is read, so takeProxy still
    // finds the proxy below.
    play(vgs::kProxyObjectModify, {9, 9}, blob);
    EXPECT_TRUE(sharedProxyMap().empty());
    host::Operation empty;
    empty.type = vgs::kProxyObjectModify;
    setEventEnabled(observer, vgs::kProxyObjectModify, true);
    observer.onEvent(empty);
    EXPECT_NE(takeProxy(blob), nullptr);
}

// ---- Classic shader readers -----------------------------------------------------------

// A material's shader records in a simulated host's object store.
class ShaderReaderTest : public ::testing::Test {
protected:
    ShaderReaderTest()
        : access(static_cast<host::ObjectAccess*>(objects.queryInterface(host::kObjectAccessId))) {}
    ~ShaderReaderTest() override { access->release(); }

    ShaderRecord record(int32_t family, int32_t kind, std::map<int32_t, host::RecordItem> fields) {
        const auto material = objects.addMaterial(u"m");
        // Each record belongs to a new material, so no two cases share shader records.
        return {access, objects.addShader(material, family, kind, std::move(fields))};
    }

    simulated_host::HostObjects objects;
    host::ObjectAccess* access;
};

// The item initialisers are positional: item kind, then int value, bool value and real value, in
// the order these helpers fill them.
host::RecordItem real(double value) {
    return {host::kItemReal, 0, false, value};
}
host::RecordItem real7(double value) {
    return {host::kItemReal7, 0, false, value};
}
host::RecordItem integer(int32_t value) {
    return {host::kItemInt, value};
}
host::RecordItem boolean(bool value) {
    return {host::kItemBool, 0, value};
}

TEST_F(ShaderReaderTest, ReflectivityByKind) {
    struct Case {
        int32_t kind;
        std::map<int32_t, host::RecordItem> fields;
        bool reflective;
        float specular, roughness;
        int32_t glow;
    };
    // Before each read: reflective, specular 0.7, roughness 0.2, glow 0.
    const Case cases[] = {
        {30, {{5, real(0.25)}, {6, real(0.75)}}, true, 0.25f, 0.75f, 0},
        {31, {{7, real(0.4)}}, true, 0.4f, 0.2f, 0},
        {32, {{10, real(0.6)}}, true, 0.7f, 0.6f, 0},
        {35, {{8, real(0.9)}}, true, 0.9f, 0.2f, 0},
        // 0.123 x 100 = 12.3, truncated.
        {38, {{4, real(0.123)}, {5, boolean(true)}, {7, real(0.3)}}, true, 0.3f, 0.2f, 12},
        {38, {{4, real(0.123)}, {5, boolean(false)}}, true, 0.0f, 0.2f, 0},
        // A huge glow saturates instead of overflowing int32.
        {38, {{4, real(1e300)}, {5, boolean(true)}}, true, 0.0f, 0.2f, 2147483647},
        {40, {{5, real(0.1)}}, true, 0.7f, 0.2f, 0},
        {99, {{5, real(0.1)}}, false, 0.7f, 0.2f, 0},
        // A field of another item kind reads as 0.
        {30, {{5, integer(1)}, {6, real7(0.5)}}, true, 0.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        ProxyMaterial proxy;
        proxy.reflective = true;
        proxy.specular = 0.7f;
        proxy.roughness = 0.2f;
        readReflectivityShader(proxy, record(host::kShaderReflectivity, c.kind, c.fields));
        EXPECT_EQ(proxy.reflective, c.reflective) << c.kind;
        EXPECT_EQ(proxy.specular, c.specular) << c.kind;
        EXPECT_EQ(proxy.roughness, c.roughness) << c.kind;
        EXPECT_EQ(proxy.glow, c.glow) << c.kind;
    }
}

TEST_F(ShaderReaderTest, TransparencyByKind) {
    struct Case {
        int32_t kind;
        std::map<int32_t, host::RecordItem> fields;
        bool transparent, imageTransparency, useColor, useAlpha;
        Rgba color;
        float refraction, roughness;
    };
    // Expected colours: float of (channel x 257 / 65535) [x f], worked out with python3.
    const Case cases[] = {
        {10, {{4, real(0.3)}}, true, false, false, true, {0, 0, 0, 0.30000001192092896}, 1, 0},
        {10, {{4, real(1.7)}}, true, false, false, true, {0, 0, 0, 1}, 1, 0},
        {11,
         {{4, integer(255)}, {5, integer(128)}, {6, integer(0)}, {7, real(0.5)}},
         true,
         false,
         true,
         true,
         {0.5, 0.250980406999588, 0, 0.20000000298023224},
         1,
         0},
        // Only the low byte of a colour field counts: 0x1FF is 255.
        {11,
         {{4, integer(0x1FF)}, {5, integer(0)}, {6, integer(0)}, {7, real(2.0)}},
         true,
         false,
         true,
         true,
         {1, 0, 0, 0.20000000298023224},
         1,
         0},
        {12, {}, true, false, false, false, {0, 0, 0, 0}, 1, 0},
        {13,
         {{4, real(0.25)},
          {5, real(1.33)},
          {6, integer(10)},
          {7, integer(20)},
          {8, integer(30)},
          {9, real(0.3)}},
         true,
         false,
         true,
         true,
         {0.03921568766236305, 0.0784313753247261, 0.11764705926179886, 0.25},
         1.3300000429153442f,
         0.30000001192092896f},
        {18, {}, false, true, false, false, {0, 0, 0, 0}, 1, 0},
        {19, {}, false, true, false, false, {0, 0, 0, 0}, 1, 0},
        {15, {}, false, false, false, false, {0, 0, 0, 0}, 1, 0},
    };
    for (const Case& c : cases) {
        ProxyMaterial proxy;
        readTransparencyShader(proxy, record(host::kShaderTransparency, c.kind, c.fields));
        EXPECT_EQ(proxy.transparent, c.transparent) << c.kind;
        EXPECT_EQ(proxy.imageTransparency, c.imageTransparency) << c.kind;
        EXPECT_EQ(proxy.useDiffuseColor, c.useColor) << c.kind;
        EXPECT_EQ(proxy.useDiffuseAlpha, c.useAlpha) << c.kind;
        EXPECT_EQ(proxy.color, c.color) << c.kind;
        EXPECT_EQ(proxy.refraction, c.refraction) << c.kind;
        EXPECT_EQ(proxy.roughness, c.roughness) << c.kind;
    }
}

TEST_F(ShaderReaderTest, BumpOnlyForKindFortyOneAndPositiveAmounts) {
    struct Case {
        int32_t kind;
        std::map<int32_t, host::RecordItem> fields;
        bool bump;
        float amount;
    };
    // Only a positive real7 field 6 on kind 41 replaces the amount; kind 41 sets bump even when
    // the amount is rejected, and other kinds leave bump off.
    const Case cases[] = {
        {41, {{6, real7(0.35)}}, true, 0.35f},
        {41, {{6, real7(-1)}}, true, 0.5f},   // keeps the amount it had
        {41, {{6, real(0.35)}}, true, 0.5f},  // a plain real is not what the read asks for
        {40, {{6, real7(0.35)}}, false, 0.5f},
    };
    for (const Case& c : cases) {
        ProxyMaterial proxy;
        proxy.bumpAmount = 0.5f;
        readBumpShader(proxy, record(host::kShaderBump, c.kind, c.fields));
        EXPECT_EQ(proxy.bump, c.bump) << c.kind;
        EXPECT_EQ(proxy.bumpAmount, c.amount) << c.kind;
    }
}

TEST_F(ShaderReaderTest, NullRecordsLeaveTheProxyUnchangedUnreadableOnesReadZero) {
    for (const ShaderRecord& missing :
         {ShaderRecord{}, ShaderRecord{access, 0}, ShaderRecord{nullptr, 5}}) {
        ProxyMaterial proxy;
        proxy.reflective = proxy.transparent = true;
        readShaderColor(proxy, missing);
        readReflectivityShader(proxy, missing);
        readTransparencyShader(proxy, missing);
        readBumpShader(proxy, missing);
        EXPECT_TRUE(proxy.reflective);
        EXPECT_TRUE(proxy.transparent);
        EXPECT_FALSE(proxy.bump);
    }
    // A record handle the host does not know: every field reads as 0, so its kind is 0.
    const ShaderRecord unknown{access, 999};
    EXPECT_EQ(readRecordInt(unknown, 2), 0);
    EXPECT_EQ(readRecordReal(unknown, 4), 0.0);
    EXPECT_FALSE(readRecordBool(unknown, 5));
    EXPECT_EQ(readRecordRgb(unknown, 4), (std::array<uint32_t, 3>{0, 0, 0}));
    ProxyMaterial proxy;
    proxy.reflective = true;
    readReflectivityShader(proxy, unknown);
    // Kind 0 is not a reflectivity kind, so, as with kind 99, the reader clears reflective.
    EXPECT_FALSE(proxy.reflective);
}

}  // namespace
}  // namespace Qz
