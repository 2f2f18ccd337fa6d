/*
 * Tests HttpClient against an HttpsTestServer that records each request it receives and can
 * withhold its reply. send takes a request and a completion and returns a future of whatever the
 * completion returns. The completion's HttpResponse carries the status, text, error and the
 * timedOut and cancelled flags. The tests cover what goes on the wire and how statuses are judged.
 * They also cover refused TLS peers, the overall timeout, the reply size limit, exceptions raised
 * in completions, and how destroying the client ends running and queued requests.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/https_test_server.h"

namespace {

using link_test::HttpsTestServer;
using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpRequest;
using platform::HttpResponse;

// Adds the test server's CA file to the options so its certificate verifies; without it the peer
// is refused, as the first refusal case shows.
HttpClientOptions trustingTestCa() {
    HttpClientOptions options;
    options.caFile = HttpsTestServer::caFile();
    return options;
}

// A default HttpRequest is a GET, as GetSendsNoBody relies on, so POST is set explicitly here
// together with a JSON content type.
HttpRequest post(const std::string& url, const std::string& body) {
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = url;
    request.headers = {{"content-type", "application/json"}};
    request.body = body;
    return request;
}

// The completion returns the response unchanged and get() blocks until the exchange ends, so
// callers always get a finished response.
HttpResponse sendAndWait(HttpClient& client, HttpRequest request) {
    return client.send(std::move(request), [](HttpResponse r) { return r; }).get();
}

TEST(HttpClient, PostsBodyAndHeadersAndHandsTheReplyToTheCompletion) {
    HttpsTestServer server;
    server.setReply({200, R"({"code":0})"});
    HttpClient client(trustingTestCa());

    // The completion's return value becomes the future's value; joining text and status lets one
    // comparison check both.
    auto future = client.send(post(server.url("/a/b?x=1"), R"({"k":"v"})"), [](HttpResponse r) {
        return r.text + "|" + std::to_string(r.status);
    });
    EXPECT_EQ(future.get(), R"({"code":0}|200)");

    auto requests = server.requests();
    // Exactly one recorded request shows the client sent nothing more than the single exchange.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].uri, "/a/b?x=1");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(requests[0].body, R"({"k":"v"})");
}

TEST(HttpClient, GetSendsNoBody) {
    HttpsTestServer server;
    server.setReply({200, "fine"});
    HttpClient client(trustingTestCa());
    HttpRequest request;
    request.url = server.url("/q?a=b");
    HttpResponse response = sendAndWait(client, request);
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.text, "fine");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].body, "");
}

// A status outside 2xx still counts as a completed exchange: error stays empty and only ok() tells
// it apart, so 301 is not ok.
TEST(HttpClient, HttpErrorStatusIsACompletedExchangeThatIsNotOk) {
    struct Case {
        int status;
        bool ok;
    } cases[] = {{200, true}, {204, true}, {301, false}, {404, false}, {500, false}};
    HttpsTestServer server;
    HttpClient client(trustingTestCa());
    for (const auto& c : cases) {
        // 204 is given an empty body because that status carries no content.
        server.setReply({c.status, c.status == 204 ? "" : "body"});
        HttpResponse response = sendAndWait(client, post(server.url("/s"), "{}"));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, "") << c.status;
        EXPECT_EQ(response.ok(), c.ok) << c.status;
    }
}

// Each case must fail before any HTTP exchange happens, so status stays 0 and error is non-empty.
TEST(HttpClient, RefusesPeersThatFailVerificationAndPlainHttp) {
    HttpsTestServer server;
    struct Case {
        const char* what;
        bool trustTestCa;
        std::string url;
    } cases[] = {
        {"self-signed certificate not in the system store", false, server.url("/")},
        {"certificate names another host", true,
         "https://127.0.0.1:" + std::to_string(server.port()) + "/"},
        {"plain http", true, "http://localhost:" + std::to_string(server.port()) + "/"},
    };
    for (const auto& c : cases) {
        // A fresh client per case, because each case needs different options.
        HttpClient client(c.trustTestCa ? trustingTestCa() : HttpClientOptions{});
        HttpResponse response = sendAndWait(client, post(c.url, "{}"));
        EXPECT_FALSE(response.ok()) << c.what;
        EXPECT_NE(response.error, "") << c.what;
        EXPECT_EQ(response.status, 0) << c.what;
    }
    // Nothing reached the server's request log in any of the three cases.
    EXPECT_TRUE(server.requests().empty());
}

// hold makes the server take the request but never answer, so only the 300 ms timeout can end it.
TEST(HttpClient, OverallTimeOutEndsARequestWhoseReplyNeverComes) {
    HttpsTestServer server;
    HttpsTestServer::Reply held{200, "late"};
    held.hold = true;
    server.setReply(held);
    HttpClient client(trustingTestCa());
    HttpRequest request = post(server.url("/slow"), "{}");
    request.timeout = std::chrono::milliseconds(300);
    HttpResponse response = sendAndWait(client, request);
    EXPECT_TRUE(response.timedOut);
    EXPECT_FALSE(response.ok());
    // A timed-out response carries no partial text.
    EXPECT_EQ(response.text, "");
    // Lets the server's held handler finish before the server is destroyed.
    server.releaseHeld();
}

// The limit is inclusive: 16 bytes fit exactly, while 17 fail with "reply too large" and the text
// is dropped.
TEST(HttpClient, ReplyLargerThanTheLimitFails) {
    HttpsTestServer server;
    HttpClientOptions options = trustingTestCa();
    options.maxReplyBytes = 16;
    HttpClient client(options);
    for (std::size_t size : {16u, 17u}) {
        server.setReply({200, std::string(size, 'x')});
        HttpResponse response = sendAndWait(client, post(server.url("/big"), "{}"));
        EXPECT_EQ(response.ok(), size == 16) << size;
        EXPECT_EQ(response.text.size(), size == 16 ? 16u : 0u);
        EXPECT_EQ(response.error, size == 16 ? "" : "reply too large");
    }
}

// An exception thrown inside the completion is stored in the future and rethrown by get().
TEST(HttpClient, ExceptionFromTheCompletionReachesTheFuture) {
    HttpsTestServer server;
    HttpClient client(trustingTestCa());
    auto future = client.send(post(server.url("/"), "{}"), [](HttpResponse) -> int {
        throw std::runtime_error("completion failed");
    });
    EXPECT_THROW(future.get(), std::runtime_error);
}

// The owner's state is declared before the client, so the client's destructor runs
// first; under AddressSanitizer a completion that ran after it would be caught.
// Completions run on both workers at once, so the state they share is locked.
struct Owner {
    std::mutex mutex;
    std::string lastReply = "none";
    HttpClient client{trustingTestCa()};
};

// Four requests are held by the server, so the client's destructor must end both running ones and
// both queued ones.
TEST(HttpClient, DestroyingTheClientCancelsRunningAndQueuedRequests) {
    HttpsTestServer server;
    HttpsTestServer::Reply held{200, "late"};
    held.hold = true;
    server.setReply(held);

    auto owner = std::make_unique<Owner>();
    std::vector<std::future<bool>> futures;
    for (int i = 0; i < 4; ++i) {
        HttpRequest request = post(server.url("/held"), "{}");
        // Five minutes is far beyond the test's run, so cancellation and not the timeout is what
        // ends them.
        request.timeout = std::chrono::minutes(5);
        // The raw Owner pointer stays valid only because the client is destroyed before the mutex
        // and lastReply.
        futures.push_back(owner->client.send(request, [o = owner.get()](HttpResponse r) {
            std::lock_guard lock(o->mutex);
            o->lastReply = r.text;
            return r.cancelled;
        }));
    }
    // Both workers are inside a request; two more wait in the queue.
    ASSERT_TRUE(server.waitForRequests(2));
    owner.reset();
    for (auto& future : futures) {
        // A zero wait requires every future to be ready as soon as the destructor has returned.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // The completion returned r.cancelled, so true means the request was cancelled, queued
        // ones included.
        EXPECT_TRUE(future.get());
    }
    // Frees the handlers still held in the server so it can shut down.
    server.releaseHeld();
}

}  // namespace
