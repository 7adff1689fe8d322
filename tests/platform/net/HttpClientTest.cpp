#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/LoopbackServer.h"

using platform::HttpClient;
using platform::HttpRequest;
using platform::NetError;
using platform::UrlErrorCode;

namespace {

UrlErrorCode failureOf(const HttpRequest& request, std::stop_token stop = {}) {
    try {
        HttpClient::send(request, stop);
    } catch (const NetError& e) {
        return e.code();
    }
    ADD_FAILURE() << "the request did not fail";
    return UrlErrorCode::unknown;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    testsupport::LoopbackServer s;
    s.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Seen", req.get_header_value("X-Custom"));
        res.set_content(req.body + "|" + req.get_header_value("Authorization"), "text/plain");
    });
    s.start();
    HttpRequest r;
    r.method = "POST";
    r.url = s.baseUrl() + "/echo";
    r.headers = {{"X-Custom", "yes"}};
    r.body = "hello";
    r.bearerToken = "tok";
    auto response = HttpClient::send(r);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "hello|Bearer tok");
    EXPECT_EQ(response.header("x-seen"), "yes");
    EXPECT_EQ(response.header("X-SEEN"), "yes");
}

TEST(HttpClient, AnErrorStatusIsAResponse) {
    testsupport::LoopbackServer s;
    s.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.start();
    HttpRequest r;
    r.url = s.baseUrl() + "/missing";
    EXPECT_EQ(HttpClient::send(r).status, 404);
}

TEST(HttpClient, TheTokenFollowsARedirectOnlyWithinItsOrigin) {
    testsupport::LoopbackServer other;
    std::string seenElsewhere = "unset";
    other.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        seenElsewhere = req.get_header_value("Authorization");
        res.set_content("landed", "text/plain");
    });
    other.start();
    testsupport::LoopbackServer s;
    std::string seenHere;
    s.server().Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/same", 302); });
    s.server().Get("/same", [&](const httplib::Request& req, httplib::Response& res) {
        seenHere = req.get_header_value("Authorization");
        // Another port is another origin.
        res.set_redirect(other.baseUrl() + "/landing", 307);
    });
    s.start();
    HttpRequest r;
    r.url = s.baseUrl() + "/start";
    r.bearerToken = "secret";
    auto response = HttpClient::send(r);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "landed");
    EXPECT_EQ(response.url, other.baseUrl() + "/landing");
    EXPECT_EQ(seenHere, "Bearer secret");
    EXPECT_EQ(seenElsewhere, "");

    // An Authorization header set by hand is dropped the same way.
    r.bearerToken.reset();
    r.headers = {{"Authorization", "Token by-hand"}};
    HttpClient::send(r);
    EXPECT_EQ(seenHere, "Token by-hand");
    EXPECT_EQ(seenElsewhere, "");
}

TEST(HttpClient, ARefusedConnectionAndABadUrlHaveTheirCodes) {
    HttpRequest r;
    r.url = "http://127.0.0.1:1/";
    EXPECT_EQ(failureOf(r), UrlErrorCode::cannotConnectToHost);
    r.url = "not a url";
    EXPECT_EQ(failureOf(r), UrlErrorCode::badURL);
}

// A port on this computer where nothing listens is refused without loading
// libcurl, with the text libcurl gives; a fresh copy of this program checks
// it, so no earlier test has loaded the library already.
TEST(HttpClient, NothingListeningHereFailsWithoutLoadingTheLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int port = testsupport::LoopbackServer::unusedPort();
    EXPECT_EXIT(
        {
            for (const std::string host : {"127.0.0.1", "localhost", "[::1]"}) {
                HttpRequest r;
                r.url = "http://" + host + ":" + std::to_string(port) + "/api/tags";
                try {
                    HttpClient::send(r);
                    std::exit(2);
                } catch (const NetError& e) {
                    if (e.code() != UrlErrorCode::cannotConnectToHost) std::exit(3);
                    if (std::string(e.what()) != "the request to http://" + host + ":" + std::to_string(port) +
                                                     " failed: Couldn't connect to server")
                        std::exit(4);
                }
            }
            std::exit(::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");

    // Through a proxy, or where something listens, the request is libcurl's.
    testsupport::LoopbackServer s;
    s.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    s.start();
    HttpRequest r;
    r.url = s.baseUrl() + "/api/tags";
    EXPECT_EQ(HttpClient::send(r).status, 200);
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    r.proxy = s.baseUrl();
    EXPECT_NO_THROW(HttpClient::send(r));  // the proxy's answer, whatever it is
}

TEST(HttpClient, AStalledServerTimesOutOnTheIdleLimitButASlowOneFinishes) {
    testsupport::LoopbackServer s;
    s.server().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        res.set_content("late", "text/plain");
    });
    // Longer than the idle limit in total, but never quiet for long.
    s.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 8) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            sink.write("x", 1);
            return true;
        });
    });
    s.server().Get("/late", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("late", "text/plain");
    });
    s.start();
    HttpRequest r;
    r.url = s.baseUrl() + "/stall";
    r.idleTimeoutSeconds = 1;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(r), UrlErrorCode::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    r.url = s.baseUrl() + "/trickle";
    EXPECT_EQ(HttpClient::send(r).body, "xxxxxxxx");

    // A limit under a second holds too, however seldom libcurl would look.
    r.url = s.baseUrl() + "/late";
    r.idleTimeoutSeconds = 0.2;
    EXPECT_EQ(failureOf(r), UrlErrorCode::timedOut);
}

TEST(HttpClient, StreamsToHandlersAndStopsWhenAskedOrCancelled) {
    testsupport::LoopbackServer s;
    s.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1 << 20, 'a'), "application/octet-stream");
    });
    s.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
    });
    s.start();
    HttpRequest r;
    r.url = s.baseUrl() + "/big";
    size_t received = 0;
    int status = 0;
    platform::HttpStreamHandlers handlers;
    handlers.onResponse = [&](int code, const platform::HttpHeaders&) { status = code; };
    handlers.onData = [&](const char*, size_t n) {
        received += n;
        return true;
    };
    auto response = HttpClient::stream(r, handlers);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, size_t(1) << 20);
    EXPECT_TRUE(response.body.empty());

    handlers.onData = [](const char*, size_t) { return false; };
    try {
        HttpClient::stream(r, handlers);
        ADD_FAILURE();
    } catch (const NetError& e) {
        EXPECT_EQ(e.code(), UrlErrorCode::cancelled);
    }

    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    r.url = s.baseUrl() + "/slow";
    EXPECT_EQ(failureOf(r, source.get_token()), UrlErrorCode::cancelled);
    canceller.join();
}

TEST(HttpClient, ErrorTextsNameTheOriginOnly) {
    HttpRequest r;
    r.url = "http://127.0.0.1:1/bot123:SECRET/sendMessage?token=abc";
    try {
        HttpClient::send(r);
        ADD_FAILURE();
    } catch (const NetError& e) {
        std::string text = e.what();
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        EXPECT_EQ(text.find("abc"), std::string::npos) << text;
        EXPECT_NE(text.find("http://127.0.0.1:1"), std::string::npos) << text;
    }
}

}  // namespace
