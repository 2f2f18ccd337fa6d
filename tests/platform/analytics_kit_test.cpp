/*
 * Checks the staging analytics kit, which takes an injected upload function and a log stream.
 * After init with a folder, URL, id, staging limit and identities, each track call writes one
 * .json record into the folder. flush sends every staged record, including ones left by an earlier
 * kit, as one JSON array body and deletes them only when the upload reports success. track and
 * flush fail before init and after shutdown. PropertiesNode ordering and value conversion, and
 * decodeStagedRecord's acceptance rules, are tested separately.
 */
#include "platform/analytics_kit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/temp_folder.h"

namespace platform::analytics {
namespace {

using nlohmann::json;

// Records each upload as (url, body) and answers with `succeed`, so a test can make uploads fail
// and later succeed.
struct Uploads {
    std::vector<std::pair<std::string, std::string>> sent;
    bool succeed = true;
    Upload function() {
        // Captures this, so the Uploads must outlive any kit using the function. Fixture members
        // outlive each test's local kits.
        return [this](const std::string& url, const std::string& body) {
            sent.emplace_back(url, body);
            return succeed;
        };
    }
};

class AnalyticsKitTest : public ::testing::Test {
protected:
    std::unique_ptr<AnalyticsKit> makeKit() {
        return createStagingAnalyticsKit(uploads.function(), log);
    }
    bool start(AnalyticsKit& kit, int32_t maxStaged = 200) {
        return kit.init(folder.path().string(), "https://127.0.0.1:1/sa?project=production",
                        "ABC123", maxStaged, {{"identity_render_cid", "ABC123"}});
    }
    // Counts only .json entries, so any other file in the folder is ignored.
    size_t stagedFiles() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            n += entry.path().extension() == ".json";
        return n;
    }
    // Parses the body of the given upload, which must exist since at throws otherwise, and returns
    // event names in batch order.
    std::vector<std::string> uploadedEvents(size_t upload) const {
        std::vector<std::string> events;
        for (const auto& record : json::parse(uploads.sent.at(upload).second))
            events.push_back(record["event"]);
        return events;
    }

    link_test::TempFolder folder;
    Uploads uploads;
    std::ostringstream log;
};

// Ids of 1 and 255 characters start the kit, but an empty id or one of 256 does not. A kit that
// failed to start also fails track and flush, and still accepts a later init with a valid id. A
// started kit refuses a second init.
TEST_F(AnalyticsKitTest, InitRefusesEmptyOrLongIdsAndASecondStart) {
    const struct {
        std::string id;
        bool starts;
    } cases[] = {
        {"", false}, {std::string(256, 'A'), false}, {std::string(255, 'A'), true}, {"X", true}};
    for (const auto& c : cases) {
        auto kit = makeKit();
        EXPECT_EQ(kit->init(folder.path().string(), "u", c.id, 200, {}), c.starts) << c.id.size();
        EXPECT_EQ(kit->track("e", {}), c.starts);
        EXPECT_EQ(kit->flush(), c.starts);
        // A running kit refuses a second start; a stopped one starts with a good id.
        EXPECT_EQ(kit->init(folder.path().string(), "u", "other", 200, {}), !c.starts);
    }
}

// The event's own platform_type overrides the super property of the same key, while if_live comes
// from the super properties. distinct_id is the init id and identities are the init identities.
TEST_F(AnalyticsKitTest, FlushUploadsStagedRecordsWithSuperPropertiesAndRemovesThem) {
    auto kit = makeKit();
    ASSERT_TRUE(start(*kit));
    PropertiesNode super;
    super.setString("platform_type", "vantrel");
    super.setBool("if_live", true);
    kit->registerSuperProperties(super);
    PropertiesNode event;
    event.setInt64("duration", 1234);
    event.setString("platform_type", "override");
    ASSERT_TRUE(kit->track("S_start", event));
    EXPECT_EQ(stagedFiles(), 1u);

    ASSERT_TRUE(kit->flush());
    ASSERT_EQ(uploads.sent.size(), 1u);
    EXPECT_EQ(uploads.sent[0].first, "https://127.0.0.1:1/sa?project=production");
    const json batch = json::parse(uploads.sent[0].second);
    ASSERT_EQ(batch.size(), 1u);
    const json& record = batch[0];
    EXPECT_EQ(record["type"], "track");
    EXPECT_EQ(record["event"], "S_start");
    EXPECT_EQ(record["distinct_id"], "ABC123");
    EXPECT_EQ(record["identities"], json({{"identity_render_cid", "ABC123"}}));
    EXPECT_EQ(record["properties"],
              json({{"platform_type", "override"}, {"if_live", true}, {"duration", 1234}}));
    EXPECT_EQ(stagedFiles(), 0u);

    // Nothing staged: nothing to send, and that counts as success.
    EXPECT_TRUE(kit->flush());
    EXPECT_EQ(uploads.sent.size(), 1u);
}

// The failed attempt still counts as a call. Record "a" stays staged and goes out before "b" in
// the second, successful batch.
TEST_F(AnalyticsKitTest, FailedUploadKeepsRecordsForTheNextFlush) {
    auto kit = makeKit();
    ASSERT_TRUE(start(*kit));
    uploads.succeed = false;
    ASSERT_TRUE(kit->track("a", {}));
    EXPECT_FALSE(kit->flush());
    ASSERT_TRUE(kit->track("b", {}));
    uploads.succeed = true;
    EXPECT_TRUE(kit->flush());
    ASSERT_EQ(uploads.sent.size(), 2u);
    EXPECT_EQ(uploadedEvents(1), (std::vector<std::string>{"a", "b"}));
}

// With a limit of 3, each record past the limit evicts the oldest, leaving e3 to e5.
TEST_F(AnalyticsKitTest, StagingKeepsOnlyTheNewestRecordsUpToTheLimit) {
    auto kit = makeKit();
    ASSERT_TRUE(start(*kit, 3));
    for (const char* name : {"e1", "e2", "e3", "e4", "e5"}) ASSERT_TRUE(kit->track(name, {}));
    EXPECT_EQ(stagedFiles(), 3u);
    ASSERT_TRUE(kit->flush());
    EXPECT_EQ(uploadedEvents(0), (std::vector<std::string>{"e3", "e4", "e5"}));
}

TEST_F(AnalyticsKitTest, RecordsLeftByAnEarlierRunAreSentAndCorruptOnesDropped) {
    {
        auto first = makeKit();
        ASSERT_TRUE(start(*first));
        ASSERT_TRUE(first->track("old", {}));
        // shutdown leaves the staged "old" record on disk for the next kit.
        first->shutdown();
    }
    // A truncated record: it is neither sent nor kept, since no staged files remain after the
    // flush.
    link_test::writeText(folder / "record-0000000000000007.json", "{\"type\":\"track\"");
    auto kit = makeKit();
    ASSERT_TRUE(start(*kit));
    ASSERT_TRUE(kit->track("new", {}));
    ASSERT_TRUE(kit->flush());
    EXPECT_EQ(uploadedEvents(0), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(stagedFiles(), 0u);
}

TEST_F(AnalyticsKitTest, StoppedKitStagesAndSendsNothing) {
    auto kit = makeKit();
    EXPECT_FALSE(kit->track("e", {}));
    EXPECT_FALSE(kit->flush());
    ASSERT_TRUE(start(*kit));
    kit->shutdown();
    EXPECT_FALSE(kit->track("e", {}));
    EXPECT_FALSE(kit->flush());
    EXPECT_TRUE(uploads.sent.empty());
    EXPECT_EQ(stagedFiles(), 0u);
}

// Logging is off until enabled. Each line then shows the event name and its properties without the
// "cid" super property.
TEST_F(AnalyticsKitTest, LogEchoesEventsWithoutTheClientId) {
    auto kit = makeKit();
    ASSERT_TRUE(start(*kit));
    PropertiesNode super;
    super.setString("cid", "ABC123");
    super.setString("env", "CN");
    kit->registerSuperProperties(super);
    ASSERT_TRUE(kit->track("quiet", {}));
    EXPECT_EQ(log.str(), "");
    kit->enableLog(true);
    ASSERT_TRUE(kit->track("S_start", {}));
    EXPECT_EQ(log.str(), "[analytics] S_start {\"env\":\"CN\"}\n");
}

// Setting "i" again changes its value but keeps its first position in entries(). toJson's dump
// lists keys in sorted order instead. A null const char* is stored as an empty string, and setInt
// stores an int32_t.
TEST(PropertiesNode, KeepsTypesAndFirstSetOrder) {
    PropertiesNode node;
    node.setInt("i", -5);
    node.setInt64("l", int64_t{1} << 40);
    node.setDouble("d", 0.5);
    node.setBool("b", false);
    node.setString("s", "x");
    node.setString("c", static_cast<const char*>(nullptr));
    node.setList("list", {"point", "spot"});
    node.setInt("i", 7);
    std::vector<std::string> keys;
    for (const auto& [key, value] : node.entries()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"i", "l", "d", "b", "s", "c", "list"}));
    EXPECT_EQ(
        node.toJson().dump(),
        R"({"b":false,"c":"","d":0.5,"i":7,"l":1099511627776,"list":["point","spot"],"s":"x"})");
    ASSERT_NE(node.find("i"), nullptr);
    EXPECT_EQ(std::get<int32_t>(*node.find("i")), 7);
}

TEST(PropertiesNode, Utf16TextIsRecordedAsUtf8) {
    const std::u16string loneLead(1, char16_t(0xD83D)), loneTrail(1, char16_t(0xDE00));
    const struct {
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"2.11", "2.11"},
        // U+00E9 is C3 A9, U+20AC is E2 82 AC, U+1F600 (D83D DE00) is F0 9F 98 80.
        {u"\u00e9\u20ac\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Unpaired surrogates become U+FFFD (EF BF BD).
        {u"a" + loneLead + u"b",
         "a\xEF\xBF\xBD"
         "b"},
        {loneTrail + loneLead, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {loneLead + u"\U0001F600", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        PropertiesNode node;
        node.setString("qz_version", c.text);
        ASSERT_NE(node.find("qz_version"), nullptr);
        EXPECT_EQ(std::get<std::string>(*node.find("qz_version")), c.utf8);
    }
}

// Property values may be arrays of strings or numbers. Rejected texts include an empty string, a
// non-object, a truncated object, a type other than "track", a missing event, a negative time, an
// object-valued property, an array holding a number, and identities given as an array.
TEST(StagedRecord, DecodesOnlyWellFormedRecords) {
    const std::string good =
        R"({"type":"track","event":"e","time":1,"distinct_id":"d","identities":{},"properties":{"a":[ "x" ],"n":2},"_track_id":3})";
    EXPECT_TRUE(decodeStagedRecord(good));
    const std::string bad[] = {
        "",
        "[]",
        "{\"type\":\"track\"",
        R"({"type":"other","event":"e","time":1,"distinct_id":"d","identities":{},"properties":{},"_track_id":3})",
        R"({"type":"track","time":1,"distinct_id":"d","identities":{},"properties":{},"_track_id":3})",
        R"({"type":"track","event":"e","time":-1,"distinct_id":"d","identities":{},"properties":{},"_track_id":3})",
        R"({"type":"track","event":"e","time":1,"distinct_id":"d","identities":{},"properties":{"o":{}},"_track_id":3})",
        R"({"type":"track","event":"e","time":1,"distinct_id":"d","identities":{},"properties":{"a":[1]},"_track_id":3})",
        R"({"type":"track","event":"e","time":1,"distinct_id":"d","identities":[],"properties":{},"_track_id":3})",
    };
    for (const auto& text : bad) EXPECT_FALSE(decodeStagedRecord(text)) << text;
    // Text one byte longer than kMaxStagedRecordBytes is refused.
    EXPECT_FALSE(decodeStagedRecord(std::string(kMaxStagedRecordBytes + 1, ' ')));
}

}  // namespace
}  // namespace platform::analytics
