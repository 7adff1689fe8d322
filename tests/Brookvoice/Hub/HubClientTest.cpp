// The hub client's helpers and the tree listing against a loopback hub.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/HFTreeLister.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OwnAddresses.h"
#include "tests/support/ProcessVariable.h"

using namespace brookvoice;

namespace {

// Wraps one header in an otherwise plain 200 answer with an empty body, so the header parsers can
// be tested without a server.
platform::HttpResponse withHeader(const std::string& name, const std::string& value) {
    platform::HttpResponse r;
    r.status = 200;
    r.headers.emplace_back(name, value);
    return r;
}

std::string httpDate(std::time_t t) {
    // Such a date has 29 characters, so 64 bytes leave ample room.
    char buf[64];
    std::tm tm{};
    // Dates in HTTP headers are in GMT; local time here would shift the result by the zone's
    // offset and break the 30 second check in RetryAfterValues.
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// The flag tells a folder from a file. Accepting both makes the walk enter each folder as well as
// report each file.
HFTreeLister::IncludeFilter everything() {
    return [](const std::string&, bool) { return true; };
}

// A server that answers every listing with an empty one and notes each
// request as "target|Authorization": a hub's mirror, or a proxy.
struct Listener {
    testsupport::LoopbackServer server;
    // Guards `seen`, which the server's thread fills while the test's thread reads it.
    std::mutex lock;
    std::vector<std::string> seen;

    explicit Listener(const std::string& address = "127.0.0.1") {
        // The handler keeps `this`, so a Listener has to stay where it was built for as long as
        // its server runs.
        server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(lock);
            // A missing header reads as an empty string, so a request without a token is noted as
            // "target|" with nothing after the bar.
            seen.push_back(req.path + "|" + req.get_header_value("Authorization"));
            res.set_content("[]", "application/json");
        });
        // Started only after the route is in place, so no early request can miss it.
        server.startAt(address);
    }
    std::vector<std::string> requests() {
        // Returns a copy made under the lock, so the caller can compare it while more requests
        // arrive.
        std::lock_guard guard(lock);
        return seen;
    }
};

// A proxy named by `http_proxy`, in the process (where libcurl looks) and in
// the hub's environment beside the mirror's address and the token, with the
// hub's settings made from that environment as the hub makes its own.
struct ThroughAProxy {
    Listener proxy;
    // Declared after `proxy` because it reads that server's address; members are built in order,
    // so swapping the two would ask a server that does not exist yet.
    testsupport::ProcessVariable variable{"http_proxy", proxy.server.baseUrl().c_str()};

    platform::Environment::Map hub(const std::string& registry) const {
        return {{"REGISTRY_URL", registry}, {"HF_TOKEN", "hub-secret"}, {"http_proxy", proxy.server.baseUrl()}};
    }
    // Call this while a Scope made from hub() is in force: the proxy settings come from the
    // environment of that moment.
    static SessionConfiguration settings() {
        SessionConfiguration configuration;
        configuration.proxies = ModelRegistry::configureProxySettings();
        return configuration;
    }
};

const std::string listed = "Ostrelind/demo-coreml";
// Without the registry's address, since it serves both as the target a mirror sees and as the tail
// of a full URL. It is built from `listed`, which must stay above it.
const std::string listing = "/api/models/" + listed + "/tree/main";

}  // namespace

TEST(HFClient, TokenLookupOrder) {
    {
        // With HF_TOKEN unset the next variable in line wins, although the third is set too.
        platform::Environment::Scope env({{"HUGGING_FACE_HUB_TOKEN", "second"}, {"HUGGINGFACEHUB_API_TOKEN", "third"}});
        EXPECT_EQ(HFClient::huggingFaceToken(), "second");
    }
    {
        // Being set is what counts, not having text: an empty HF_TOKEN ends the lookup and hides
        // the second variable.
        platform::Environment::Scope env({{"HF_TOKEN", ""}, {"HUGGING_FACE_HUB_TOKEN", "second"}});
        EXPECT_EQ(HFClient::huggingFaceToken(), "");
    }
    platform::Environment::Scope env(platform::Environment::Map{});
    // No variable at all gives no value, which differs from the empty token above.
    EXPECT_FALSE(HFClient::huggingFaceToken());
}

TEST(HFClient, NextPageFromLinkHeader) {
    const std::string u = "https://hub.test/api/models/O/r/tree/main?cursor=2";
    // The relation is compared as a whole word without regard to case, with or without quotes, and
    // may be one of several: "last next" counts, "nextpage" does not. A target without its closing
    // bracket, or one that is no URL, gives no next page instead of an error.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<" + u + ">; rel=\"next\"", u},
        {"<" + u + ">; rel=next", u},
        {"<https://hub.test/p1>; rel=\"prev\", <" + u + ">; rel=\"next\"", u},
        {"<" + u + ">; rel=\"next\"; type=\"json\"", u},
        {"<" + u + ">; rel=\"last next\"", u},
        {"<" + u + ">; REL=NEXT", u},
        {"<" + u + ">; rel=\"nextpage\"", std::nullopt},
        {"<" + u + "; rel=\"next\"", std::nullopt},
        {"<not a url>; rel=next", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        SCOPED_TRACE(header);
        EXPECT_EQ(HFClient::nextPageURL(withHeader("link", header)), expected);
    }
    // An answer without the header is the last page.
    EXPECT_FALSE(HFClient::nextPageURL(platform::HttpResponse{}));
}

TEST(HFClient, HtmlSniffingAndJsonCheck) {
    // Leading white space is skipped and the case of the tag does not matter.
    EXPECT_TRUE(HFClient::looksLikeHTML("\n   <!DOCTYPE HTML><html></html>"));
    // XML error documents are treated like HTML ones.
    EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?><Error/>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("[{\"path\":\"a\"}]"));
    EXPECT_FALSE(HFClient::looksLikeHTML(""));
    // Cut inside a multi-byte character at byte 512: still sniffed.
    std::string cut = "<html>" + std::string(505, ' ') + "\xD0";
    // 6 bytes of tag, 505 spaces and \xD0 make 512, so \x96, the second half of the character, is
    // the first byte beyond the cut.
    EXPECT_TRUE(HFClient::looksLikeHTML(cut + "\x96 more"));

    EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "p"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("{}", "p"));
    // Neither UTF-8 nor JSON, and still let through: this check turns away markup, and broken JSON
    // is left to the parser.
    EXPECT_NO_THROW(HFClient::validateJSONResponse("\xff\xfe[]", "p"));
    try {
        HFClient::validateJSONResponse(" <title>" + std::string(200, 'x') + "</title>", "Encoder.mlmodelc");
        // FAIL() returns from the test and does not throw, so the handler below cannot swallow it.
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::htmlErrorResponse);
        EXPECT_EQ(e.subject(), "Encoder.mlmodelc");
        // The leading space is trimmed and the rest cut to 100 characters: 7 for the tag and 93 of
        // the 200 x's.
        EXPECT_EQ(e.detail(), "<title>" + std::string(93, 'x'));
    }
}

TEST(HFClient, RetryAfterValues) {
    EXPECT_EQ(HFClient::retryAfter(withHeader("retry-after", "120")), 120.0);
    // A negative wait is raised to zero, not rejected.
    EXPECT_EQ(HFClient::retryAfter(withHeader("retry-after", "-5")), 0.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("retry-after", "0.5")), 0.5);
    // The number must fill the whole value; a leading space makes it unreadable and so gives no
    // value.
    EXPECT_FALSE(HFClient::retryAfter(withHeader("retry-after", " 120")));
    EXPECT_FALSE(HFClient::retryAfter(withHeader("retry-after", "soon")));
    EXPECT_FALSE(HFClient::retryAfter(platform::HttpResponse{}));
    // A date in the past means no wait, the same as a negative number.
    EXPECT_EQ(HFClient::retryAfter(withHeader("retry-after", "Wed, 21 Oct 2015 07:28:00 GMT")), 0.0);
    // The date holds whole seconds and the clock moves on before it is read back, so the result
    // may fall a little short of 30; hence the tolerance of 2.
    auto ahead = HFClient::retryAfter(withHeader("retry-after", httpDate(std::time(nullptr) + 30)));
    // Stops here if there is no value, as the next line dereferences it.
    ASSERT_TRUE(ahead);
    EXPECT_NEAR(*ahead, 30.0, 2.0);
}

// Runs the listing against a loopback hub. The hub is declared before the environment, which needs
// its address, and the environment lasts for the whole test, so a request made by list() finds
// both registry and token there.
class TreeListing : public ::testing::Test {
protected:
    hubtest::FakeHub hub;
    const std::string repo = "Ostrelind/demo-coreml";
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}, {"HF_TOKEN", "secret-token"}}};

    // listTree walks the folders while the function from fetch() gets the pages, here with default
    // session settings. `start` is a path within the repository, empty for its root.
    std::vector<RemoteFile> list(const std::string& start, HFTreeLister::IncludeFilter filter = everything()) {
        return HFTreeLister::listTree(repo, start, filter, HFTreeLister::fetch(SessionConfiguration{}));
    }
};

TEST_F(TreeListing, DepthFirstInHubOrderWithFilter) {
    hub.addFile(repo, "a.json", "{}");
    hub.addFile(repo, "b.mlmodelc/coremldata.bin", "1234");
    hub.addFile(repo, "b.mlmodelc/weights/w.bin", "123456");
    hub.addFile(repo, "c.txt", "x");
    // Listed with size -1 although the content has three bytes: the result repeats the listing's
    // size and does not measure anything.
    hub.addFile(repo, "sized", hubtest::HubFile{"abc", "\"e\"", -1});
    auto files = list("");
    // The comparison includes the order: both files below b.mlmodelc come before c.txt, so a
    // folder is finished before its next sibling.
    EXPECT_EQ(files, (std::vector<RemoteFile>{{"a.json", 2},
                                              {"b.mlmodelc/coremldata.bin", 4},
                                              {"b.mlmodelc/weights/w.bin", 6},
                                              {"c.txt", 1},
                                              {"sized", -1}}));
    for (const auto& r : hub.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer secret-token");

    hub.clearRequests();
    // Refusing a folder prunes it before it is requested: only the root is listed, leaving a.json,
    // c.txt and sized.
    auto top = list("", [](const std::string& path, bool isDirectory) { return !isDirectory; });
    EXPECT_EQ(top.size(), 3u);
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(TreeListing, FollowsPagesAndStopsOnARepeatingCursor) {
    // Five files at two a page come as 2, 2 and 1, hence three requests below.
    hub.pageSize = 2;
    for (char c = 'a'; c <= 'e'; ++c) hub.addFile(repo, std::string(1, c) + ".bin", "x");
    EXPECT_EQ(list("").size(), 5u);
    EXPECT_EQ(hub.requests().size(), 3u);

    // The second page links back to the first.
    hubtest::LogCapture log;
    // Written exactly as the listing's own first request, so that the link back is recognised as
    // an address already visited.
    const std::string first = hub.baseUrl() + "/api/models/" + repo + "/tree/main";
    hub.intercept = [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("page")) {
            res.set_header("Link", "<" + first + ">; rel=\"next\"");
            res.set_content(R"([{"type":"file","path":"p2.bin","size":3}])", "application/json");
        } else {
            res.set_header("Link", "<" + first + "?page=2>; rel=\"next\"");
            res.set_content(R"([{"type":"file","path":"p1.bin","size":3}])", "application/json");
        }
        // True marks the request as answered here, so the hub adds nothing of its own.
        return true;
    };
    auto files = list("");
    // The repeat ends the walk without an error, and the files of both pages are kept, each once.
    EXPECT_EQ(files, (std::vector<RemoteFile>{{"p1.bin", 3}, {"p2.bin", 3}}));
    EXPECT_TRUE(log.contains("Pagination cursor for repo root repeats " + first + "; stopping after 2 page(s)."));
}

TEST_F(TreeListing, NextPageOnAnotherHostGetsNoToken) {
    hubtest::FakeHub other;
    other.addFile(repo, "far.bin", "xyz");
    // Same host, other port: another origin.
    hub.intercept = [&](const httplib::Request& req, httplib::Response& res) {
        // The link is absolute and names the second hub, while the environment still names only
        // the first as the registry.
        res.set_header("Link", "<" + other.baseUrl() + "/api/models/" + repo + "/tree/main>; rel=\"next\"");
        res.set_content(R"([{"type":"file","path":"near.bin","size":1}])", "application/json");
        return true;
    };
    auto files = list("");
    // Two files prove that the link was followed; without that, the missing token below would show
    // nothing.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(hub.requests().at(0).header("Authorization"), "Bearer secret-token");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
}

TEST_F(TreeListing, FolderNamesFromTheListingArePercentEncoded) {
    hub.intercept = [&](const httplib::Request& req, httplib::Response& res) {
        if (req.path.find("/tree/main/") == std::string::npos) {
            // Sent raw, this name would bend the URL: `..` steps up a level and `?` starts a
            // query, which would leave the server a path ending in `x`.
            res.set_content(R"([{"type":"directory","path":"a b/../../x?y"}])", "application/json");
        } else {
            // The folder itself is empty, so the walk ends after two requests.
            res.set_content("[]", "application/json");
        }
        return true;
    };
    list("");
    auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Decoded by the server: the whole name arrives as one path, with no step out of the repository.
    EXPECT_EQ(reqs[1].path, "/api/models/" + repo + "/tree/main/a b/../../x?y");
}

TEST_F(TreeListing, AFolderListingItselfIsNotEnteredAgain) {
    hub.intercept = [&](const httplib::Request& req, httplib::Response& res) {
        // The root's path ends at "main" and does not match; only the request for folder `a` does.
        const bool inA = req.path.find("/tree/main/a") != std::string::npos;
        res.set_content(inA ? R"([{"type":"directory","path":"a"},{"type":"file","path":"a/f.bin","size":1}])"
                            : R"([{"type":"directory","path":"a"}])",
                        "application/json");
        return true;
    };
    // Folder `a` lists itself beside its file. Entering it again would bring the same answer each
    // time and never end, so the walk makes one request for the root and one for `a`.
    EXPECT_EQ(list(""), (std::vector<RemoteFile>{{"a/f.bin", 1}}));
    EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(TreeListing, Failures) {
    struct Case {
        int status;
        std::string body;
        std::string contentType;
        DownloadError::Kind kind;
    };
    // 429 and 503 both count as rate limiting. The captive page comes with status 200, so the
    // status alone does not reveal it, and the last body is valid JSON whose items are not
    // objects.
    const Case cases[] = {
        {429, "{}", "application/json", DownloadError::Kind::rateLimited},
        {503, "", "text/plain", DownloadError::Kind::rateLimited},
        {200, "\n<!DOCTYPE html><html>captive</html>", "text/html", DownloadError::Kind::htmlErrorResponse},
        {404, R"({"error":"Repository not found"})", "application/json", DownloadError::Kind::invalidResponse},
        {200, R"([1, 2])", "application/json", DownloadError::Kind::invalidResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Replaces the handler of the previous case. It refers to `c`, which stays valid for the
        // one listing made in this round.
        hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.contentType);
            return true;
        };
        try {
            list("sub/dir");
            FAIL() << "listing should fail";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (c.kind == DownloadError::Kind::rateLimited) {
                EXPECT_EQ(e.statusCode(), c.status);
                // The message names the folder being listed, not the repository or the URL.
                EXPECT_EQ(e.subject(), "Rate limited while listing files in sub/dir (HTTP " + std::to_string(c.status) + ")");
            }
        }
    }
    hub.intercept = [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[{", "application/json");
        return true;
    };
    // A body cut short is not turned into a DownloadError: the parser's own exception reaches the
    // caller.
    EXPECT_THROW(list(""), nlohmann::json::parse_error);
}

TEST_F(TreeListing, OfflineModeSendsNothing) {
    HFClient::setOfflineMode(true);
    try {
        list("");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
        // The refusal names the path of the request without the hub's address.
        EXPECT_EQ(e.subject(), "listTree(/api/models/" + repo + "/tree/main)");
    }
    // The switch belongs to HFClient and not to the fixture; left on, it would block the tests
    // that follow.
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(hub.requests().empty());
}

// The hub's token goes where every key goes: to a mirror on this computer
// by any name or address of it, over plain http too, and never through the
// proxy the environment names.
TEST(HFClient, TheTokenReachesAMirrorOnThisComputerAndNoProxy) {
    const auto own = testsupport::ownAddresses();
    if (own.empty()) GTEST_SKIP() << "this machine has neither a host name that resolves to it nor an interface address";
    ThroughAProxy via;
    for (const auto& address : own) {
        // Bound to the very address under test, then named in the registry by `host`, with the
        // port read back from the running server.
        Listener mirror(address.bindTo);
        platform::Environment::Scope env{via.hub("http://" + address.host + ":" + std::to_string(mirror.server.port()))};
        const auto settings = ThroughAProxy::settings();
        // Guards against an empty success: if no proxy had been read, its unused state at the end
        // would prove nothing.
        ASSERT_TRUE(settings.proxies && settings.proxies->http) << "the hub reads no proxy from http_proxy";
        EXPECT_TRUE(HFTreeLister::listTree(listed, "", everything(), HFTreeLister::fetch(settings)).empty());
        // One request, made directly and with the token; the path has no host in front, as it
        // would if sent through a proxy.
        EXPECT_EQ(mirror.requests(), std::vector<std::string>{listing + "|Bearer hub-secret"}) << address.what;
    }
    // Checked after all the addresses, so a single detour for one of them is enough to fail.
    EXPECT_TRUE(via.proxy.requests().empty());
}

// A mirror on another computer gets the token over https only: over plain
// http neither it nor the proxy that carries the request there sees it,
// whether the mirror is named or an address.
TEST(HFClient, AMirrorElsewhereGetsTheTokenOverHttpsOnly) {
    ThroughAProxy via;
    {
        // Names under .invalid never resolve, so only the proxy can answer this request.
        platform::Environment::Scope env{via.hub("http://mirror.invalid:8080")};
        EXPECT_TRUE(HFTreeLister::listTree(listed, "", everything(), HFTreeLister::fetch(ThroughAProxy::settings())).empty());
    }
    // A proxy is sent the full URL as its target. Nothing follows the bar, so the request went out
    // without a token.
    EXPECT_EQ(via.proxy.requests(), std::vector<std::string>{"http://mirror.invalid:8080" + listing + "|"});

    // The two numeric addresses come from ranges reserved for documentation, so they cannot belong
    // to this computer.
    for (const std::string base : {"https://mirror.invalid", "http://mirror.invalid", "http://203.0.113.7:8080",
                                   "http://[2001:db8::7]:8080"}) {
        platform::Environment::Scope env{via.hub(base)};
        platform::HttpRequest request;
        request.url = base + listing;
        // Looks at the request as prepare() leaves it. The test does not send it, as there is no
        // server behind these addresses.
        HFClient::prepare(request, ThroughAProxy::settings());
        EXPECT_EQ(request.bearerToken, base.starts_with("https:") ? std::optional<std::string>("hub-secret") : std::nullopt)
            << base;
    }
}
