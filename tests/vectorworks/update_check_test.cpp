/*
 * Tests the plugin update check. The checker posts a compact JSON body to a local HTTPS test
 * server, and onUpdateReply fills an UpdateInfo only from a 200 reply with code 0 whose fields all
 * have the expected types. Failed or cancelled exchanges leave the info untouched. Further cases
 * cover query encoding in getJsonAsync, the https-only filter of isHttpsUrl and openUrl, the
 * update button waiting for a known upgrade, and a reader thread seeing texts that match the flag.
 * Where no network is needed, replies are built directly with reply().
 */
#include "vectorworks/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/https_test_server.h"
#include "tests/vectorworks/test_services.h"

namespace {

using link_test::HttpsTestServer;
using vectorworks::UpdateInfo;

using vectorworks::test::settingsFor;

// Sets only status and text, which is enough to drive onUpdateReply without a server.
platform::HttpResponse reply(long status, std::string text) {
    platform::HttpResponse response;
    response.status = status;
    response.text = std::move(text);
    return response;
}

// A valid upgrade reply with all four data fields, used both as a server body and as a direct
// reply.
constexpr const char* kUpgrade =
    R"({"code":0,"data":{"canUpgrade":true,"address":"https://example.test/get",)"
    R"("latestVersion":"1.4.0.0001","updateLogUrl":"https://example.test/log"}})";

TEST(UpdateCheck, PostsTheClientIdPluginTypeAndVersionAsSortedCompactJson) {
    struct Case {
        std::string clientId;
        std::string body;  // written out by hand: keys in byte order, no blanks
    } cases[] = {
        {"0123456789ABCDEF0123456789ABCDEF",
         R"({"cid":"0123456789ABCDEF0123456789ABCDEF","pluginType":"9","version":"1.3.0.0008"})"},
        {"", R"({"cid":"","pluginType":"9","version":"1.3.0.0008"})"},
        // 33 characters do not fit the 33-byte id buffer with its NUL: sent empty.
        {"0123456789ABCDEF0123456789ABCDEF0",
         R"({"cid":"","pluginType":"9","version":"1.3.0.0008"})"},
    };
    HttpsTestServer server;
    // Code 1 is not a valid upgrade reply, so info stays unchanged and only the outgoing request
    // matters here.
    server.setReply({200, R"({"code":1})"});
    UpdateInfo info;
    vectorworks::UpdateChecker checker(info, settingsFor(server));
    for (const auto& c : cases) {
        // Waiting on the future makes sure the request has reached the server before the newest
        // one is read back, so each case checks its own body.
        checker.checkPluginUpdate(c.clientId).get();
        auto request = server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.uri, "/corvid-api/upgrade/pluginUpdateAvailable");
        EXPECT_EQ(request.headers["content-type"], "application/json");
        EXPECT_EQ(request.body, c.body);
    }
}

TEST(UpdateCheck, UpgradeReplyOverHttpsFillsUpdateInfo) {
    HttpsTestServer server;
    server.setReply({200, kUpgrade});
    UpdateInfo info;
    vectorworks::UpdateChecker checker(info, settingsFor(server));
    // The future yields the parsed document in addition to filling info.
    auto document = checker.checkPluginUpdate("ABC").get();
    EXPECT_EQ(document["data"]["latestVersion"], "1.4.0.0001");
    ASSERT_TRUE(info.canUpgrade());
    auto texts = info.texts();
    EXPECT_EQ(texts.address, "https://example.test/get");
    EXPECT_EQ(texts.latestVersion, "1.4.0.0001");
    EXPECT_EQ(texts.updateLogUrl, "https://example.test/log");
}

// Each case starts from a fresh UpdateInfo. Quoted codes and numeric flags are rejected rather
// than converted, a 500 status rejects even a valid body, and a missing updateLogUrl is accepted
// as empty.
TEST(UpdateCheck, OnlyAValidUpgradeReplyChangesUpdateInfo) {
    struct Case {
        const char* what;
        long status;
        std::string body;
        bool upgrade;
        std::string log;
    } cases[] = {
        {"full reply", 200, kUpgrade, true, "https://example.test/log"},
        {"no change log", 200,
         R"({"code":0,"data":{"canUpgrade":true,"address":"https://a.test","latestVersion":"2"}})",
         true, ""},
        {"code 1", 200,
         R"({"code":1,"data":{"canUpgrade":true,"address":"https://a.test","latestVersion":"2"}})",
         false, ""},
        {"no upgrade", 200,
         R"({"code":0,"data":{"canUpgrade":false,"address":"https://a.test","latestVersion":"2"}})",
         false, ""},
        {"not json", 200, "<html>", false, ""},
        {"empty body", 200, "", false, ""},
        {"array", 200, "[0]", false, ""},
        {"no data", 200, R"({"code":0})", false, ""},
        {"no code", 200, R"({"data":{"canUpgrade":true,"address":"a","latestVersion":"2"}})", false,
         ""},
        {"code as text", 200,
         R"({"code":"0","data":{"canUpgrade":true,"address":"a","latestVersion":"2"}})", false, ""},
        {"flag as number", 200,
         R"({"code":0,"data":{"canUpgrade":1,"address":"a","latestVersion":"2"}})", false, ""},
        {"address not text", 200,
         R"({"code":0,"data":{"canUpgrade":true,"address":5,"latestVersion":"2"}})", false, ""},
        {"no version", 200, R"({"code":0,"data":{"canUpgrade":true,"address":"a"}})", false, ""},
        {"change log not text", 200,
         R"({"code":0,"data":{"canUpgrade":true,"address":"a","latestVersion":"2","updateLogUrl":7}})",
         false, ""},
        {"http error", 500, kUpgrade, false, ""},
    };
    for (const auto& c : cases) {
        UpdateInfo info;
        vectorworks::onUpdateReply(info, reply(c.status, c.body));
        EXPECT_EQ(info.canUpgrade(), c.upgrade) << c.what;
        EXPECT_EQ(info.texts().updateLogUrl, c.log) << c.what;
        // A rejected reply must leave the address empty too; for accepted replies the address is
        // not checked here.
        if (!c.upgrade) {
            EXPECT_EQ(info.texts().address, "") << c.what;
        }
    }
}

// A later reply without an upgrade neither clears the flag nor replaces the texts of the earlier
// one.
TEST(UpdateCheck, FlagStaysSetWhenALaterReplyOffersNoUpgrade) {
    UpdateInfo info;
    vectorworks::onUpdateReply(info, reply(200, kUpgrade));
    vectorworks::onUpdateReply(info, reply(200, R"({"code":0,"data":{"canUpgrade":false}})"));
    EXPECT_TRUE(info.canUpgrade());
    EXPECT_EQ(info.texts().latestVersion, "1.4.0.0001");
}

TEST(UpdateCheck, FailedExchangesLeaveUpdateInfoUnchanged) {
    HttpsTestServer server;
    // The server holds its reply, so the trusted case can only end by the 300 ms time-out;
    // clearing caFile makes the other case fail at the TLS handshake.
    HttpsTestServer::Reply held{200, kUpgrade};
    held.hold = true;
    server.setReply(held);
    struct Case {
        const char* what;
        bool trustTestCa;
    } cases[] = {{"time-out", true}, {"untrusted certificate", false}};
    for (const auto& c : cases) {
        auto settings = settingsFor(server);
        if (!c.trustTestCa)
            settings.caFile.clear();
        UpdateInfo info;
        platform::HttpClientOptions options;
        options.caFile = settings.caFile;
        options.defaultTimeout = std::chrono::milliseconds(300);
        platform::HttpClient client(options);
        auto document =
            vectorworks::postJsonAsync(client, server.url(std::string(vectorworks::kUpdatePath)),
                                       {{"cid", ""}}, [&info](const platform::HttpResponse& r) {
                                           return vectorworks::onUpdateReply(info, r);
                                       });
        // Both failures resolve the future with a null document instead of throwing.
        EXPECT_TRUE(document.get().is_null()) << c.what;
        EXPECT_FALSE(info.canUpgrade()) << c.what;
    }
    // Lets go of the held connection so the server can shut down.
    server.releaseHeld();
}

// The checker is declared after the info it fills, as the module's statics are.
struct Module {
    // Members are destroyed in reverse order, so checker is destroyed while info still exists and
    // must stop its request before info is freed.
    UpdateInfo info;
    vectorworks::UpdateChecker checker;
    explicit Module(const vectorworks::ServiceSettings& s) : checker(info, s) {}
};

TEST(UpdateCheck, UnloadWhileTheRequestRunsCancelsItWithoutTouchingFreedState) {
    HttpsTestServer server;
    HttpsTestServer::Reply held{200, kUpgrade};
    held.hold = true;
    server.setReply(held);
    auto module = std::make_unique<Module>(settingsFor(server));
    auto document = module->checker.checkPluginUpdate("ABC");
    // Ensures the request is in flight, so the reset below lands in the middle of the exchange.
    ASSERT_TRUE(server.waitForRequests(1));
    module.reset();  // under AddressSanitizer a late write into info would be caught
    // The future is already ready once the module is gone, so cancelling completes it during
    // destruction.
    ASSERT_EQ(document.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(document.get().is_null());
    server.releaseHeld();
}

TEST(UpdateCheck, GetJsonAsyncSendsThePairsAsEncodedQuery) {
    HttpsTestServer server;
    server.setReply({200, R"({"ok":true})"});
    platform::HttpClientOptions options;
    options.caFile = HttpsTestServer::caFile();
    platform::HttpClient client(options);
    // A space becomes %20, not '+', and '&' is escaped so it cannot split a pair; non-ASCII text
    // is sent as percent-encoded UTF-8.
    auto document = vectorworks::getJsonAsync(
        client, server.url("/q"), {{"a b", "1&2"}, {"c", "é"}},
        [](const platform::HttpResponse& r) { return nlohmann::json::parse(r.text); });
    EXPECT_EQ(document.get()["ok"], true);
    // "é" is the UTF-8 bytes C3 A9.
    EXPECT_EQ(server.requests().at(0).uri, "/q?a%20b=1%262&c=%C3%A9");
}

// The scheme is matched without regard to case, a host is required, and spaces or control
// characters reject the whole URL.
TEST(UpdateCheck, UrlsOtherThanHttpsAreNeverOpened) {
    struct Case {
        const char* url;
        bool https;
    } cases[] = {
        {"https://vantrel.test/upgrade?v=2", true},
        {"HTTPS://vantrel.test/", true},
        {"http://vantrel.test/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-https://x", false},
        {"https://", false},
        {"https:///path", false},
        {"https://a.test/x y", false},
        {"https://a.test/\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vectorworks::isHttpsUrl(c.url), c.https) << c.url;
        std::vector<std::string> opened;
        // The opener only records calls; for a rejected URL openUrl must return false without
        // calling it.
        bool result = vectorworks::openUrl(c.url, [&](const std::string& u) {
            opened.push_back(u);
            return true;
        });
        EXPECT_EQ(result, c.https) << c.url;
        EXPECT_EQ(opened.size(), c.https ? 1u : 0u) << c.url;
    }
}

TEST(UpdateCheck, UpdateButtonOpensTheAddressOnlyOnceAnUpgradeIsKnown) {
    UpdateInfo info;
    std::vector<std::string> opened;
    std::vector<bool> reported;
    auto opener = [&](const std::string& u) {
        opened.push_back(u);
        return true;
    };
    auto report = [&](bool ok) { reported.push_back(ok); };

    // With no upgrade known, neither the opener nor the report callback runs.
    vectorworks::onUpdateRequested(info, opener, report);  // before any reply
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(reported.empty());

    vectorworks::onUpdateReply(info, reply(200, kUpgrade));
    vectorworks::onUpdateRequested(info, opener, report);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/get"});
    EXPECT_EQ(reported, std::vector<bool>{true});

    // onUpdateReply stores a file: address, but the button refuses to open it and reports false
    // instead.
    UpdateInfo unsafe;
    vectorworks::onUpdateReply(
        unsafe,
        reply(
            200,
            R"({"code":0,"data":{"canUpgrade":true,"address":"file:///bin/sh","latestVersion":"2"}})"));
    vectorworks::onUpdateRequested(unsafe, opener, report);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

TEST(UpdateCheck, AReaderThatSeesTheFlagFindsTheTextsOfTheSameReply) {
    UpdateInfo info;
    std::thread writer([&] { vectorworks::onUpdateReply(info, reply(200, kUpgrade)); });
    while (!info.canUpgrade()) std::this_thread::yield();
    EXPECT_EQ(info.texts().address, "https://example.test/get");
    writer.join();
}

}  // namespace
