/*
 * Runs HttpClient against real servers on this machine and checks what came back, what each server
 * saw, and which error code a failure carries. A test registers its handlers, starts the server,
 * fills an HttpRequest and calls send or stream; failureOf turns an expected failure into its
 * code. Where it matters which server was reached, a Recorder stands in as target, redirect
 * destination or proxy, and its log is the proof. Handlers run on server threads, so a log that
 * they share with the test sits behind a mutex.
 */
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/OwnAddresses.h"
#include "tests/support/ProcessVariable.h"

using platform::HttpClient;
using platform::HttpRequest;
using platform::NetError;
using platform::RedirectRefused;
using platform::RedirectScope;
using platform::UrlErrorCode;

namespace {

// Only a NetError is turned into a code; another exception type escapes to the test. When the
// request succeeds, the failure is recorded without ending the test, and the returned `unknown`
// fails the caller's comparison as well.
UrlErrorCode failureOf(const HttpRequest& request, std::stop_token stop = {}) {
    try {
        HttpClient::send(request, stop);
    } catch (const NetError& e) {
        return e.code();
    }
    ADD_FAILURE() << "the request did not fail";
    return UrlErrorCode::unknown;
}

// A server that notes every request it gets ("METHOD target|Authorization|body")
// and answers each with its name, or a path ending in "/bounce" with a
// redirect to `bounceTo`.
struct Recorder {
    testsupport::LoopbackServer server;
    // Guards `seen` and `bounceTo`, which server threads read or write while the test is running.
    // Take it before touching either from a test once the constructor has returned, because the
    // server is already up by then.
    std::mutex lock;
    std::vector<std::string> seen;
    std::string bounceTo;

    explicit Recorder(std::string name, const std::string& address = "127.0.0.1") {
        // The name is copied into the handler, but `this` is captured, so the object must stay
        // where it was built; the mutex member already rules out copying. `bounceTo` is read
        // afresh for each request, which lets a test set it after the server has started.
        auto note = [this, name](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(lock);
            seen.push_back(req.method + " " + req.path + "|" + req.get_header_value("Authorization") + "|" + req.body);
            if (req.path.ends_with("/bounce"))
                res.set_redirect(bounceTo, 302);
            else
                res.set_content(name, "text/plain");
        };
        server.server().Get(".*", note);
        server.server().Post(".*", note);
        server.startAt(address);
    }
    // Hands out a copy made under the lock, so the caller can compare it while the server goes on
    // logging.
    std::vector<std::string> requests() {
        std::lock_guard guard(lock);
        return seen;
    }
};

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
    // The token is given bare; the client adds the "Bearer " prefix, as the echoed body shows.
    r.bearerToken = "tok";
    auto response = HttpClient::send(r);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "hello|Bearer tok");
    // Header names are looked up without regard to case: the server sent "X-Seen" and both
    // spellings find it.
    EXPECT_EQ(response.header("x-seen"), "yes");
    EXPECT_EQ(response.header("X-SEEN"), "yes");
}

TEST(HttpClient, AnErrorStatusIsAResponse) {
    testsupport::LoopbackServer s;
    s.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.start();
    HttpRequest r;
    r.url = s.baseUrl() + "/missing";
    // An HTTP error status must come back as a normal response. Exceptions are kept for requests
    // that got no usable answer, so callers have to check `status` themselves.
    EXPECT_EQ(HttpClient::send(r).status, 404);
}

TEST(HttpClient, TheTokenFollowsARedirectOnlyWithinItsOrigin) {
    testsupport::LoopbackServer other;
    // Starts as "unset" so that an empty string afterwards proves the landing handler ran and
    // found no Authorization header, rather than that it was never reached.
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
    // Needed for the second hop: the chain goes /start, then /same on the same server, then
    // /landing on another port. Under the default scope that last step would be refused instead of
    // followed without the token.
    r.redirectScope = platform::RedirectScope::anyOrigin;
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

// A meeting's text follows a redirect only within the origin it was sent to
// (scheme, host and port); anywhere else the request fails before a byte
// goes there.
TEST(HttpClient, ARedirectToAnotherOriginIsRefusedBeforeAnythingGoesThere) {
    Recorder other("other");
    testsupport::LoopbackServer s;
    std::mutex lock;
    std::vector<std::string> movedHere;
    // The /start handler reads `status` and `location` by reference when a request arrives. They
    // are changed without a lock, so set them only between requests, before the next send.
    int status = 307;
    std::string location;
    s.server().Post("/start", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", location);
    });
    s.server().Post("/moved", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        movedHere.push_back(req.body + "|" + req.get_header_value("Authorization"));
        res.set_content("here", "text/plain");
    });
    s.start();
    const std::string port = std::to_string(s.port()), otherPort = std::to_string(other.server.port());
    struct Case {
        int status;
        std::string location;
        std::optional<std::string> refusedFor;  // the origin named when refused
    };
    // Covers a relative path, a full address, and a "//host" form that takes its scheme from the
    // request. The 302 case shows that the refusal does not depend on the status code keeping the
    // method and body.
    const Case cases[] = {
        {307, "/moved", std::nullopt},
        {308, "http://127.0.0.1:" + port + "/moved", std::nullopt},
        {307, other.server.baseUrl() + "/moved", other.server.baseUrl()},
        {308, "//127.0.0.1:" + otherPort + "/moved", other.server.baseUrl()},
        {302, other.server.baseUrl() + "/moved", other.server.baseUrl()},
        // The same server by another name is another origin.
        {307, "http://localhost:" + port + "/moved", "http://localhost:" + port},
    };
    HttpRequest r;
    r.method = "POST";
    r.url = s.baseUrl() + "/start";
    r.body = "the meeting";
    r.bearerToken = "key";
    for (const auto& c : cases) {
        status = c.status;
        location = c.location;
        {
            std::lock_guard guard(lock);
            movedHere.clear();
        }
        if (!c.refusedFor) {
            auto response = HttpClient::send(r);
            EXPECT_EQ(response.body, "here") << c.location;
            std::lock_guard guard(lock);
            // Within the origin both the body and the key must arrive again. Only a POST handler
            // exists for /moved, so this also shows that 307 and 308 keep the method.
            EXPECT_EQ(movedHere, std::vector<std::string>{"the meeting|Bearer key"}) << c.location;
            continue;
        }
        try {
            HttpClient::send(r);
            ADD_FAILURE() << c.location << " was followed";
        } catch (const RedirectRefused& e) {
            // RedirectRefused has to be caught by its own type here, as it carries the two
            // origins. Both accessors and the text give origins only, so the "/moved" path does
            // not appear in the message.
            EXPECT_EQ(e.code(), UrlErrorCode::badServerResponse);
            EXPECT_EQ(e.from(), s.baseUrl());
            EXPECT_EQ(e.target(), *c.refusedFor);
            EXPECT_EQ(std::string(e.what()), "the request to " + s.baseUrl() + " was redirected to " + *c.refusedFor +
                                                 ", which it may not follow");
        }
        std::lock_guard guard(lock);
        EXPECT_TRUE(movedHere.empty()) << c.location;
    }
    // Checked once after the loop: none of the refused cases may have opened a request to the
    // other server, not even one without a body.
    EXPECT_TRUE(other.requests().empty());

    // A download that may go anywhere follows it, without the token.
    r.redirectScope = RedirectScope::anyOrigin;
    status = 307;
    location = other.server.baseUrl() + "/moved";
    EXPECT_EQ(HttpClient::send(r).body, "other");
    // The field between the bars is the Authorization header. It is empty while the body is
    // present, so under `anyOrigin` a 307 still carries the body to the new server and only the
    // key stays behind.
    EXPECT_EQ(other.requests(), std::vector<std::string>{"POST /moved||the meeting"});
}

TEST(HttpClient, TheRedirectRule) {
    struct Case {
        RedirectScope scope;
        const char *from, *to;
        bool allowed;
    } cases[] = {
        {RedirectScope::sameOrigin, "https://api.test", "https://api.test", true},
        {RedirectScope::sameOrigin, "https://api.test", "https://api.test:8443", false},
        {RedirectScope::sameOrigin, "https://api.test", "https://files.test", false},
        {RedirectScope::sameOrigin, "https://api.test", "http://api.test", false},
        {RedirectScope::sameOrigin, "http://127.0.0.1:8080", "https://127.0.0.1:8080", false},
        {RedirectScope::anyOrigin, "https://hub.test", "https://files.test", true},
        {RedirectScope::anyOrigin, "http://127.0.0.1:8080", "https://files.test", true},
        // Never from https to plain http, not even for a download.
        {RedirectScope::anyOrigin, "https://hub.test", "http://files.test", false},
        {RedirectScope::anyOrigin, "https://hub.test", "http://hub.test", false},
    };
    // The origin is passed twice because on a first hop the original request and the latest one
    // are the same. The check after the loop sets them apart: going from b to b is still refused
    // when the chain began at a.
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::mayRedirect(c.scope, c.from, c.from, c.to), c.allowed) << c.from << " -> " << c.to;
    // Each hop stays with the first request's origin, not just the last one's.
    EXPECT_FALSE(HttpClient::mayRedirect(RedirectScope::sameOrigin, "https://a.test", "https://b.test", "https://b.test"));
}

// Traffic to this computer stays on it: whatever proxy the environment or
// the request names, it goes straight to the server, and so does a redirect
// that leads back here from elsewhere. Elsewhere the proxy still carries it,
// and a key never goes along over plain http.
TEST(HttpClient, ARequestToThisComputerNeverGoesThroughAProxy) {
    Recorder proxy("proxy");
    Recorder here("here");
    {
        std::lock_guard guard(proxy.lock);
        proxy.bounceTo = here.server.baseUrl() + "/landing";
    }
    const std::string via = proxy.server.baseUrl();
    // These settings are process-wide and last until the objects go out of scope. The no_proxy
    // pair is given no value, since an exemption inherited from the environment could keep
    // requests off the proxy and make the test pass for the wrong reason.
    testsupport::ProcessVariable http("http_proxy", via.c_str()), https("https_proxy", via.c_str()),
        httpsUpper("HTTPS_PROXY", via.c_str()), all("all_proxy", via.c_str()), allUpper("ALL_PROXY", via.c_str()),
        noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);

    const std::string port = std::to_string(here.server.port());
    for (const std::string host : {"127.0.0.1", "localhost", "127.1", "2130706433"}) {
        for (const bool named : {false, true}) {
            HttpRequest r;
            r.method = "POST";
            r.url = "http://" + host + ":" + port + "/v1/chat";
            r.bearerToken = "sk-local";
            r.body = "the transcript";
            if (named) r.proxy = via;
            EXPECT_EQ(HttpClient::send(r).body, "here") << host;
        }
    }
    EXPECT_EQ(here.requests().size(), 8u);
    EXPECT_TRUE(proxy.requests().empty());

    HttpRequest far;
    // The .invalid domain is reserved and never resolves, so an answer can only have come through
    // the proxy. Both a token and a hand-set Authorization header are present, and the proxy's log
    // must show neither.
    far.url = "http://far.invalid/page";
    far.bearerToken = "sk-secret";
    far.headers = {{"Authorization", "Basic c2VjcmV0"}};
    EXPECT_EQ(HttpClient::send(far).body, "proxy");
    far.bearerToken.reset();
    far.headers.clear();
    far.url = "http://far.invalid/bounce";
    far.redirectScope = RedirectScope::anyOrigin;
    // The proxy answers this one with a redirect to the local server. The body "here" and the
    // proxy's log of just two requests show that the second hop went direct: the choice of proxy
    // is made again for each hop.
    EXPECT_EQ(HttpClient::send(far).body, "here");
    EXPECT_EQ(proxy.requests(),
              (std::vector<std::string>{"GET http://far.invalid/page||", "GET http://far.invalid/bounce||"}));
    EXPECT_EQ(here.requests().back(), "GET /landing||");
}

// This computer by another name than loopback's: its host name, when that
// resolves here, and an address of its own network interface. No proxy
// sees the request, and a key goes along as it does to "localhost".
TEST(HttpClient, ANameOrAddressOfThisComputerNeverGoesThroughAProxy) {
    const auto own = testsupport::ownAddresses();
    if (own.empty()) GTEST_SKIP() << "this machine has neither a host name that resolves to it nor an interface address";
    Recorder proxy("proxy");
    const std::string via = proxy.server.baseUrl();
    testsupport::ProcessVariable http("http_proxy", via.c_str()), all("all_proxy", via.c_str()),
        noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
    for (const auto& address : own) {
        Recorder there("there", address.bindTo);
        for (const bool named : {false, true}) {
            HttpRequest r;
            r.url = "http://" + address.host + ":" + std::to_string(there.server.port()) + "/v1/models";
            r.bearerToken = "sk-local";
            if (named) r.proxy = via;
            EXPECT_EQ(HttpClient::send(r).body, "there") << address.what;
        }
        EXPECT_EQ(there.requests(), std::vector<std::string>(2, "GET /v1/models|Bearer sk-local|")) << address.what;
    }
    EXPECT_TRUE(proxy.requests().empty());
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
    // The "threadsafe" style starts the program again for the child and runs this test from its
    // beginning, which is what gives a process with no library loaded by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int port = testsupport::LoopbackServer::unusedPort();
    // The exit code tells which step went wrong: 1 means libcurl was loaded, 2 that a request
    // succeeded, 3 a wrong error code and 4 a wrong text. RTLD_NOLOAD only asks whether the
    // library is already in the process and does not load it, so the check can't spoil its own
    // result.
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

    // Where something listens the request is libcurl's; a proxy named for
    // it changes nothing, as no request to this computer takes one.
    testsupport::LoopbackServer s;
    s.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    s.start();
    HttpRequest r;
    r.url = s.baseUrl() + "/api/tags";
    EXPECT_EQ(HttpClient::send(r).status, 200);
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The named proxy is a live server, so a request sent through it would get an answer. Failing
    // to connect shows that the closed port was tried directly.
    r.proxy = s.baseUrl();
    EXPECT_EQ(failureOf(r), UrlErrorCode::cannotConnectToHost);
}

TEST(HttpClient, AStalledServerTimesOutOnTheIdleLimitButASlowOneFinishes) {
    testsupport::LoopbackServer s;
    s.server().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        res.set_content("late", "text/plain");
    });
    // Longer than the idle limit in total, but never quiet for long.
    s.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        // The provider is called again with the number of bytes sent so far. One byte every 400 ms
        // up to 8 takes about 3.2 seconds, over three times the one-second limit, while each gap
        // stays well below it.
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
    // The handler sleeps for 4 seconds, so finishing sooner shows that the client gave up by
    // itself instead of waiting for the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    r.url = s.baseUrl() + "/trickle";
    EXPECT_EQ(HttpClient::send(r).body, "xxxxxxxx");

    // A limit under a second holds too, however seldom libcurl would look.
    r.url = s.baseUrl() + "/late";
    // The limit is a fraction of a second against a 600 ms wait; rounding it up to a whole second
    // would let the answer through.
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
    // Called with each piece as it arrives, so sizes must be added up; returning true asks for
    // more.
    handlers.onData = [&](const char*, size_t n) {
        received += n;
        return true;
    };
    auto response = HttpClient::stream(r, handlers);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, size_t(1) << 20);
    // With handlers in place the data goes to them alone, and the returned response holds no copy
    // of the megabyte.
    EXPECT_TRUE(response.body.empty());

    // Refusing the data ends the transfer with the same `cancelled` code that a stop request
    // gives, so callers can treat both alike.
    handlers.onData = [](const char*, size_t) { return false; };
    try {
        HttpClient::stream(r, handlers);
        ADD_FAILURE();
    } catch (const NetError& e) {
        EXPECT_EQ(e.code(), UrlErrorCode::cancelled);
    }

    std::stop_source source;
    // The stop comes after 200 ms, while /slow is silent for 3 seconds. The client therefore has
    // to notice it with no data arriving, not just between pieces.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    r.url = s.baseUrl() + "/slow";
    EXPECT_EQ(failureOf(r, source.get_token()), UrlErrorCode::cancelled);
    // The thread uses `source` by reference and must be joined before either goes out of scope;
    // destroying a joinable std::thread ends the program.
    canceller.join();
}

TEST(HttpClient, ErrorTextsNameTheOriginOnly) {
    HttpRequest r;
    // Puts one secret in the path and one in the query, as some services expect keys there. The
    // error text may keep the scheme, host and port, which a reader needs to find the failing
    // server.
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
