// The pieces every delivery channel shares: sending and judging one request,
// the payload gathered from a session folder, the webhook request and the
// Telegram requests with their splitter.
#include <gtest/gtest.h>

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/PostProcessing/PostTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace scribwell;
using nlohmann::json;
using Failure = MeetingDelivery::Failure;

namespace {

// googletest builds a new fixture for each test, so every test starts with its own home and cannot
// see session folders left by another.
struct DeliveryRequestsTest : ::testing::Test {
    posttest::TestHome home;
};

// Uses a real loopback server for the status checks and a fake transport for the timeouts, because
// the server could not show which timeouts the request carried.
TEST_F(DeliveryRequestsTest, PerformJudgesTheStatusAndSetsTheTimeOut) {
    testsupport::LoopbackServer server;
    // The route answers with whatever status the path names. The pattern admits digits only, so
    // the conversion to a number always has something to parse.
    server.server().Post(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("body " + req.matches[1].str(), "text/plain");
    });
    server.start();
    // Both ends of the accepted range, 200 and 299, hand the response body back to the caller.
    for (int status : {200, 299}) {
        platform::HttpRequest r;
        r.method = "POST";
        r.url = server.baseUrl() + "/status/" + std::to_string(status);
        EXPECT_EQ(MeetingDelivery::perform(r, MeetingDelivery::defaultTransport()), "body " + std::to_string(status));
    }
    // 300 is the first status past the accepted range. It must throw just like 404 and 500, with
    // the number kept both in the failure and in its code.
    for (int status : {300, 404, 500}) {
        platform::HttpRequest r;
        r.method = "POST";
        r.url = server.baseUrl() + "/status/" + std::to_string(status);
        try {
            MeetingDelivery::perform(r, MeetingDelivery::defaultTransport());
            // Reached only if perform returned normally. Without it a missing exception would skip
            // the catch block and the loop would pass unnoticed.
            ADD_FAILURE() << status;
        } catch (const Failure& f) {
            EXPECT_EQ(f, Failure::http(status));
            EXPECT_EQ(f.code(), "http " + std::to_string(status));
        }
    }

    platform::HttpRequest seen;
    platform::HttpRequest slow;
    slow.idleTimeoutSeconds = 60;
    slow.connectTimeoutSeconds = 60;
    // The fake transport keeps a copy of the request as perform hands it over. The caller's 60
    // seconds arrive as 30 for both timeouts, so perform overrides the request's own values. An
    // empty 204 also counts as success.
    MeetingDelivery::perform(slow, [&](const platform::HttpRequest& r) {
        seen = r;
        return platform::HttpResponse{204, {}, "", ""};
    });
    EXPECT_EQ(seen.idleTimeoutSeconds, 30);
    EXPECT_EQ(seen.connectTimeoutSeconds, 30);
}

TEST_F(DeliveryRequestsTest, PerformMapsTransportErrors) {
    // Turns the thrown Failure into a value that can be compared. A run without a failure gives
    // nullopt, which equals none of the expected failures, and an exception of another type would
    // escape and fail the test.
    auto failureOf = [](MeetingDelivery::Transport transport) -> std::optional<Failure> {
        try {
            MeetingDelivery::perform(platform::HttpRequest{}, transport);
        } catch (const Failure& f) {
            return f;
        }
        return std::nullopt;
    };
    // The lambda needs its explicit return type: a body that only throws would otherwise be
    // deduced as void and not fit the transport.
    EXPECT_EQ(failureOf([](const platform::HttpRequest&) -> platform::HttpResponse {
                  throw platform::NetError(platform::UrlErrorCode::notConnectedToInternet, "offline");
              }),
              Failure::network(-1009));
    EXPECT_EQ(Failure::network(-1009).code(), "network -1009");
    EXPECT_EQ(failureOf([](const platform::HttpRequest&) -> platform::HttpResponse {
                  throw platform::NetError(platform::UrlErrorCode::timedOut, "slow");
              }),
              Failure::network(-1001));
    // An exception that is not a NetError carries no URL error code, so it is reported under the
    // catch-all -1.
    EXPECT_EQ(failureOf([](const platform::HttpRequest&) -> platform::HttpResponse {
                  throw std::runtime_error("anything else");
              }),
              Failure::network(-1));
    // No HTTP status at all counts as status 0.
    EXPECT_EQ(failureOf([](const platform::HttpRequest&) { return platform::HttpResponse{}; }), Failure::http(0));

    // Equality looks at the kind of failure as well as its number. A bad address therefore differs
    // from HTTP status 0, although neither comes from a real server answer.
    EXPECT_EQ(Failure::http(404), Failure::http(404));
    EXPECT_FALSE(Failure::http(404) == Failure::http(500));
    EXPECT_EQ(Failure::badAddress(), Failure::badAddress());
    EXPECT_FALSE(Failure::badAddress() == Failure::http(0));
    EXPECT_EQ(Failure::badAddress().code(), "address");
}

// Covers three folders: one without any record, one whose fields have the wrong types, and one
// whose title is present but empty.
TEST_F(DeliveryRequestsTest, PayloadFallsBackForMissingOrOddRecords) {
    auto bare = home.root() / "bare";
    std::filesystem::create_directories(bare);
    // The folder holds no files, so id and title both fall back to its name. Asking for the
    // transcript still gives nullopt, since there is none to read.
    auto p = MeetingDelivery::payload(bare, true);
    EXPECT_EQ(p.id, "bare");
    EXPECT_EQ(p.title, "bare");
    EXPECT_FALSE(p.started);
    EXPECT_TRUE(p.participants.empty());
    EXPECT_FALSE(p.summary);
    EXPECT_FALSE(p.transcript);
    auto body = json::parse(MeetingDelivery::webhookRequest(p, "https://hooks.example/x").body);
    // Absent optional fields are left out of the JSON instead of being written as null, while
    // participants stays as an empty array.
    EXPECT_EQ(body, json({{"id", "bare"}, {"participants", json::array()}, {"title", "bare"}}));

    // The title is a number, so the calendar title takes its place. One attendee that is not a
    // string discards the whole list, including the valid name beside it.
    auto odd = home.session("odd", {{"title", 42}, {"started", "2026-12-01T10:00:00Z"},
                                    {"calendar", {{"title", "Planning"}, {"attendees", {"Anna", 7}}}}});
    platform::writeFileAtomically(odd / "summary.md", "\n   \n\n");
    p = MeetingDelivery::payload(odd, false);
    EXPECT_EQ(p.title, "Planning");
    EXPECT_EQ(p.started, "2026-12-01T10:00:00Z");
    EXPECT_TRUE(p.participants.empty());
    // A summary file with nothing but blank lines gives an empty string, not nullopt, so the
    // webhook body still has a "summary" key.
    EXPECT_EQ(p.summary, "");
    EXPECT_EQ(json::parse(MeetingDelivery::webhookRequest(p, "https://h.example").body)["summary"], "");

    // An empty title is still a string and wins over the calendar title; the fallback is for a
    // missing or mistyped one.
    auto empty = home.session("empty-title", {{"title", ""}, {"calendar", {{"title", "Cal"}}}});
    EXPECT_EQ(MeetingDelivery::payload(empty, false).title, "");
}

TEST_F(DeliveryRequestsTest, PayloadTranscriptUsesNamesClocksAndDisplayForms) {
    Transcript t = posttest::transcriptOf({});
    // The clock comes from the segment's start and is cut down, not rounded: 59999 ms gives 00:59
    // and -5 is held at 00:00. Hours appear from 3600000 ms on, and 3725000 ms is 1 h, 2 min and 5
    // s, or 1:02:05.
    t.segments = {{"me", -5, 0, "Hello"}, {"them A", 59999, 60000, "Hi"}, {"them B", 3600000, 3600001, "Late"},
                  {"them", 3725000, 3725001, "Bye"}};
    auto dir = home.session("s", json::object(), t);
    // Only "them A" has a name here, so "them B" shows that an unnamed speaker keeps its label.
    platform::writeFileAtomically(dir / "speakers.json",
                                  R"({"created_at":"2026-12-01T10:00:00Z","speakers":{"them A":{"name":"Anna","source":"model"}}})");
    platform::writeFileAtomically(dir / "transcript.json", t.encoded());
    EXPECT_EQ(MeetingDelivery::payload(dir, true).transcript,
              "00:00 me: Hello\n00:59 Anna: Hi\n1:00:00 them B: Late\n1:02:05 them: Bye");
    {
        // The same files give other labels now, so display forms are chosen when the payload is
        // gathered. The letter after "them" survives translation, and a speaker's given name is
        // left alone.
        interface_language::Scope russian(InterfaceLanguage::russian);
        EXPECT_EQ(MeetingDelivery::payload(dir, true).transcript,
                  "00:00 я: Hello\n00:59 Anna: Hi\n1:00:00 они B: Late\n1:02:05 они: Bye");
    }
    EXPECT_FALSE(MeetingDelivery::payload(dir, false).transcript);

    auto none = home.session("no-segments", json::object(), posttest::transcriptOf({}));
    // A transcript without segments is present but empty, unlike the nullopt for a transcript that
    // was not asked for.
    EXPECT_EQ(MeetingDelivery::payload(none, true).transcript, "");
}

TEST_F(DeliveryRequestsTest, WebhookAcceptsHttpsAndLoopbackHttpOnly) {
    MeetingDelivery::Payload p{"id", "T", std::nullopt, {}, std::nullopt, std::nullopt};
    struct Case {
        std::string address;
        bool accepted;
    };
    // Surrounding whitespace is trimmed, and scheme and host match in either case. Plain http
    // passes for the three loopback hosts, while an address without a scheme is refused even if
    // its host would do.
    for (const auto& c : std::vector<Case>{{"https://hooks.example/in", true},
                                            {"  https://hooks.example/in\n", true},
                                            {"HTTP://LOCALHOST:8080/x", true},
                                            {"http://127.0.0.1/x", true},
                                            {"http://[::1]:9/x", true},
                                            {"http://example.com/x", false},
                                            {"hooks.example/in", false},
                                            {"file:///tmp/hook", false},
                                            {"ftp://hooks.example/x", false},
                                            {"", false}}) {
        // Each case is checked on both paths: an accepted address must reach the end of the try
        // block, and a refused one must throw badAddress and no other failure.
        try {
            auto r = MeetingDelivery::webhookRequest(p, c.address);
            EXPECT_TRUE(c.accepted) << c.address;
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.headers, (platform::HttpHeaders{{"Content-Type", "application/json"}}));
        } catch (const Failure& f) {
            EXPECT_FALSE(c.accepted) << c.address;
            EXPECT_EQ(f, Failure::badAddress());
        }
    }
    p.transcript = "00:00 me: hi";
    p.started = "2026";
    p.participants = {"A"};
    // Compared as text because nlohmann::json writes object keys in sorted order, which makes the
    // body the same on every run. The unset summary leaves no key.
    EXPECT_EQ(MeetingDelivery::webhookRequest(p, "https://h.example").body,
              R"({"id":"id","participants":["A"],"started":"2026","title":"T","transcript":"00:00 me: hi"})");
}

TEST_F(DeliveryRequestsTest, SplitCutsAtLineFeedsAndNeverInsideACharacter) {
    using V = std::vector<std::string>;
    EXPECT_EQ(MeetingDelivery::split("", 10), V{});
    EXPECT_EQ(MeetingDelivery::split("\n\n\n", 10), V{});
    // The limit includes the line feed: "ab\ncd" is exactly 5 characters, and adding "\nef" would
    // make 8.
    EXPECT_EQ(MeetingDelivery::split("ab\ncd\nef", 5), (V{"ab\ncd", "ef"}));
    // Leading line feeds are dropped although the whole text, 4 characters, would fit.
    EXPECT_EQ(MeetingDelivery::split("\n\nab", 5), (V{"ab"}));
    // A line of exactly the limit after a non-empty buffer is a piece of its own.
    EXPECT_EQ(MeetingDelivery::split("ab\n" + std::string(5, 'x') + "\ncd", 5), (V{"ab", "xxxxx", "cd"}));

    // The 9000-character line cannot join the title, so the buffer goes out first as "Title\n",
    // with the blank line's feed still attached. The line is then cut into 4000, 4000 and 1000,
    // four pieces in all.
    const std::string summary(9000, 's');
    auto pieces = MeetingDelivery::split("Title\n\n" + summary, 4000);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], "Title\n");
    EXPECT_EQ(pieces[1], std::string(4000, 's'));
    EXPECT_EQ(pieces[3], std::string(1000, 's'));

    // "é" as e + combining accent, and a thumbs-up with a skin tone: one character each.
    const std::string accent = "e\u0301", thumb = "\U0001F44D\U0001F3FD";
    // Bytes do not count: each accented letter takes 3 bytes in UTF-8, yet two fill a limit of 2.
    // Counting code points would allow just one per piece.
    EXPECT_EQ(MeetingDelivery::split(accent + accent + accent, 2), (V{accent + accent, accent}));
    EXPECT_EQ(MeetingDelivery::split(thumb + "a" + thumb, 2), (V{thumb + "a", thumb}));
}

TEST_F(DeliveryRequestsTest, TelegramMessagesAndTranscriptDocument) {
    // The endpoints outlive this test, so the former set is kept and put back at the end.
    auto previous = MeetingDelivery::setEndpoints({"https://tg.example/", "https://notion.example/"});
    MeetingDelivery::Payload p{"s", "Weekly", std::nullopt, {}, std::nullopt, std::nullopt};
    auto requests = MeetingDelivery::telegramRequests(p, "12345", "1:TOKEN");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://tg.example/bot1:TOKEN/sendMessage");
    EXPECT_EQ(requests[0].body, R"({"chat_id":"12345","disable_web_page_preview":true,"text":"Weekly"})");

    p.started = "2026-12-01T10:00:00Z";
    p.participants = {"Anna", "Boris"};
    p.summary = "## Notes";
    p.transcript = "00:00 me: hi";
    requests = MeetingDelivery::telegramRequests(p, "12345", "1:TOKEN");
    ASSERT_EQ(requests.size(), 2u);
    // Start and participants each take a line under the title, and a blank line sets off the
    // summary. The transcript is not in the text; it becomes the second request.
    EXPECT_EQ(json::parse(requests[0].body)["text"], "Weekly\n2026-12-01T10:00:00Z\nAnna, Boris\n\n## Notes");
    const auto& document = requests[1];
    EXPECT_EQ(document.url, "https://tg.example/bot1:TOKEN/sendDocument");
    ASSERT_EQ(document.headers.size(), 1u);
    const std::string prefix = "multipart/form-data; boundary=";
    // rfind with position 0 can match at the start only, so this is a prefix check.
    ASSERT_EQ(document.headers[0].second.rfind(prefix, 0), 0u);
    std::string boundary = document.headers[0].second.substr(prefix.size());
    // The 5 characters of "vesk-" and 36 more.
    EXPECT_EQ(boundary.size(), 41u);
    EXPECT_EQ(boundary.rfind("vesk-", 0), 0u);
    // Multipart framing is exact: two dashes open each part, a blank line ends its headers, and
    // two further dashes after the last boundary close the form. A missing CRLF would change how a
    // server reads it.
    EXPECT_EQ(document.body, "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"chat_id\"\r\n\r\n12345\r\n--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"document\"; "
                                 "filename=\"transcript.txt\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                                 "00:00 me: hi\r\n--" +
                                 boundary + "--\r\n");
    // Equal input still gets a new boundary with each call, so no test may compare whole document
    // requests between calls.
    auto again = MeetingDelivery::telegramRequests(p, "12345", "1:TOKEN");
    EXPECT_NE(again[1].headers[0].second, document.headers[0].second);

    // The token becomes part of the URL, so one that does not fit there is refused before any
    // request is returned.
    EXPECT_THROW(MeetingDelivery::telegramRequests(p, "12345", "bad token with spaces"), Failure);
    MeetingDelivery::setEndpoints(previous);
}

}  // namespace
