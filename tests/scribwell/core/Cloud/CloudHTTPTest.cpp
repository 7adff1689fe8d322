/*
 * Drives CloudHTTP against servers on the loopback interface and checks what goes out, what comes
 * back and how long it would have waited. Most send tests script a ScriptedServer, pass a
 * RecordedSleep so that back-off takes no real time, and then compare the server's hits with the
 * recorded waits. A bad status or an unreadable body surfaces as a Failure, while a broken or
 * timed-out transfer surfaces as a platform::NetError. The last tests need no server: they decode
 * answers and write multipart bodies to temporary files.
 */
#include "scribwell/core/Cloud/CloudHTTP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "CloudFixtures.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OddFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using namespace std::chrono_literals;
using Failure = CloudHTTP::Failure;

namespace {

// One answer of the script. With drop set, the status, body and headers go unused.
struct Scripted {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool drop = false;  // close the connection before any body
};

// A server that answers "/api" with the scripted answers in turn (the last
// one repeats) and remembers what it was sent.
class ScriptedServer {
public:
    // The script needs at least one entry, because answer() indexes it by size() - 1. Both routes
    // are registered before start(), so no request can arrive ahead of its handler.
    explicit ScriptedServer(std::vector<Scripted> script) : script_(std::move(script)) {
        server_.server().Post("/api", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        server_.server().Get("/api", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        server_.start();
    }
    std::string url() const { return server_.baseUrl() + "/api"; }
    int hits() const { return hits_; }
    // Returns a copy taken under the lock, so a test can read it while handlers are still adding
    // requests.
    std::vector<httplib::Request> requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        Scripted s;
        {
            // Recording the request, picking its answer and counting the hit under one lock keeps
            // the three in step when requests overlap. With two entries, the hit counts 0, 1 and 2
            // pick entries 0, 1 and 1.
            std::lock_guard lock(mutex_);
            seen_.push_back(req);
            s = script_[std::min<size_t>(hits_, script_.size() - 1)];
            ++hits_;
        }
        if (s.drop) {
            // Promises 100 bytes and then fails before giving any, so the response breaks off and
            // the client sees a lost connection.
            res.set_content_provider(
                100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.status = s.status;
        for (const auto& [n, v] : s.headers) res.set_header(n, v);
        res.set_content(s.body, "application/json");
    }
    std::mutex mutex_;
    std::vector<Scripted> script_;
    std::vector<httplib::Request> seen_;
    std::atomic<int> hits_{0};
    // Declared last, so it is destroyed first, while the mutex, script and records its handlers
    // use still exist.
    testsupport::LoopbackServer server_;
};

platform::HttpRequest post(const std::string& url) {
    platform::HttpRequest r;
    r.method = "POST";
    r.url = url;
    return r;
}

}  // namespace

TEST(CloudHTTP, PutsEachServicesKeyInItsOwnHeader) {
    struct Case {
        CloudService service;
        std::string header, value;
    } cases[] = {{CloudService::assemblyAI, "authorization", "k1"},
                 {CloudService::openAI, "authorization", "Bearer k1"},
                 {CloudService::elevenLabs, "xi-api-key", "k1"}};
    for (const auto& c : cases) {
        ScriptedServer server({{200, "ok"}});
        CloudHTTP http(c.service);
        EXPECT_EQ(http.send(post(server.url()), CloudHTTP::Body::data("payload"), "k1", "upload", false), "ok");
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].get_header_value(c.header), c.value) << rawValue(c.service);
        EXPECT_EQ(seen[0].body, "payload");
    }
}

TEST(CloudHTTP, ServiceNamesRoundTripExactly) {
    for (auto s : allCloudServices()) EXPECT_EQ(cloudService(rawValue(s)), s);
    // The lookup is exact, letter case included, and an unknown name gives no service.
    // CloudEngines::make differs, as it falls back to a default engine.
    EXPECT_FALSE(cloudService("OpenAI"));
    EXPECT_FALSE(cloudService(""));
}

// The last argument of send is false throughout, yet 429, 503 and 408 are still tried four times:
// that flag governs lost connections, not statuses.
TEST(CloudHTTP, ClassifiesStatusesAndRetriesOnlyTransientOnes) {
    struct Case {
        int status;
        Failure::Kind kind;
        int hits;  // with the standard policy of 4 attempts
    } cases[] = {{401, Failure::Kind::unauthorized, 1}, {403, Failure::Kind::unauthorized, 1},
                 {404, Failure::Kind::rejected, 1},     {400, Failure::Kind::rejected, 1},
                 {304, Failure::Kind::rejected, 1},     {302, Failure::Kind::rejected, 1},
                 {429, Failure::Kind::unavailable, 4},  {503, Failure::Kind::unavailable, 4},
                 {408, Failure::Kind::unavailable, 4}};
    for (const auto& c : cases) {
        // Location names another address. Each redirect has to end as a failure after a single hit
        // here, because following it would carry the key to a different host.
        ScriptedServer server({{c.status, "nope", {{"Location", "http://127.0.0.2:9/elsewhere"}}}});
        cloudtest::RecordedSleep sleep;
        CloudHTTP http(CloudService::openAI, CloudHTTP::RetryPolicy::standard(), sleep);
        try {
            http.send(post(server.url()), CloudHTTP::Body::none(), "k", "transcription", false);
            ADD_FAILURE() << c.status << " did not throw";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), c.kind) << c.status;
            EXPECT_EQ(f.status(), c.status);
            if (c.status != 304) {
                EXPECT_EQ(f.body(), "nope") << c.status;  // a 304 carries no body
            }
            // The two flags are separate answers: a rejected request is permanent, a refused key
            // is environmental, and an unavailable service is neither, so the same request may
            // still succeed later.
            EXPECT_EQ(f.isPermanent(), c.kind == Failure::Kind::rejected) << c.status;
            EXPECT_EQ(f.isEnvironmental(), c.kind == Failure::Kind::unauthorized) << c.status;
            if (c.status == 302) {
                EXPECT_STREQ(f.what(),
                             "openai transcription was redirected elsewhere, which Vesk doesn't follow with a key: "
                             "HTTP 302 nope");
            }
        }
        EXPECT_EQ(server.hits(), c.hits) << c.status;
        if (c.hits == 4) {
            // No Retry-After: the back-off doubles from the base delay; no wait after the last try.
            EXPECT_EQ(sleep.waits(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s})) << c.status;
        }
    }
}

// One busy answer and then success, so exactly one wait is recorded. Anything above 300 s,
// including 1e400 and inf, is cut to 300 s. Unreadable text and negative numbers fall back to the
// 2 s base delay, whereas a date already past is a valid value and means no delay.
TEST(CloudHTTP, HonoursRetryAfterCappedAtTheMaximum) {
    struct Case {
        std::string retryAfter;
        std::chrono::milliseconds wait;
    } cases[] = {{"120", 120s}, {"1000", 300s}, {"1.5", 1500ms}, {"soon", 2s},
                 {"Sun, 06 Nov 1994 08:49:37 GMT", 0ms}, {"1e400", 300s}, {"inf", 300s}, {"-5", 2s}};
    for (const auto& c : cases) {
        ScriptedServer server({{503, "busy", {{"Retry-After", c.retryAfter}}}, {200, "done"}});
        cloudtest::RecordedSleep sleep;
        CloudHTTP http(CloudService::assemblyAI, CloudHTTP::RetryPolicy::standard(), sleep);
        EXPECT_EQ(http.send(post(server.url()), CloudHTTP::Body::none(), "k", "submit", false), "done");
        EXPECT_EQ(sleep.waits(), std::vector<std::chrono::milliseconds>{c.wait}) << c.retryAfter;
    }
}

TEST(CloudHTTP, ReadsRetryAfterNumbersAndDates) {
    // A fixed clock makes the date cases exact: 08:50:07 is 30 s later, and 08:00:00 is already
    // past, which gives zero rather than a negative wait.
    const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    auto with = [](std::string value) {
        platform::HttpResponse r;
        r.headers.emplace_back("retry-after", std::move(value));
        return r;
    };
    EXPECT_EQ(CloudHTTP::retryAfter(with(" \t120\t "), now), 120s);
    EXPECT_EQ(CloudHTTP::retryAfter(with("1e2"), now), 100s);
    // 0.0015 s is 1.5 ms, and the part below a millisecond is dropped.
    EXPECT_EQ(CloudHTTP::retryAfter(with("0.0015"), now), 1ms);
    // Too small to hold is no wait, not the longest one.
    EXPECT_EQ(CloudHTTP::retryAfter(with("1e-400"), now), 0ms);
    EXPECT_EQ(CloudHTTP::retryAfter(with("Sun, 06 Nov 1994 08:50:07 GMT"), now), 30s);
    EXPECT_EQ(CloudHTTP::retryAfter(with("Sun, 06 Nov 1994 08:00:00 GMT"), now), 0ms);
    // nullopt means there is no usable value, so the policy's own back-off applies, while 0ms asks
    // for a retry at once; the two must stay distinct. The date two lines down is refused because
    // it lacks the comma after the day name.
    EXPECT_EQ(CloudHTTP::retryAfter(with("  "), now), std::nullopt);
    EXPECT_EQ(CloudHTTP::retryAfter(with("-1"), now), std::nullopt);
    EXPECT_EQ(CloudHTTP::retryAfter(with("Sun 06 Nov 1994 08:50:07 GMT"), now), std::nullopt);
    EXPECT_EQ(CloudHTTP::retryAfter(platform::HttpResponse{}, now), std::nullopt);
    // Infinite and enormous values stay representable; the policy caps them.
    auto huge = CloudHTTP::retryAfter(with("1e300"), now);
    ASSERT_TRUE(huge);
    EXPECT_GT(*huge, std::chrono::hours(24 * 365));
}

TEST(CloudHTTP, OncePolicyNeverRetries) {
    ScriptedServer server({{503, "busy"}});
    cloudtest::RecordedSleep sleep;
    CloudHTTP http(CloudService::assemblyAI, CloudHTTP::RetryPolicy::standard(), sleep);
    // The policy passed to send overrides the standard one given to the constructor. The flag
    // before it allows retries of lost connections, but with a single attempt it has nothing to
    // grant, as the dropping server below confirms.
    EXPECT_THROW(http.send(post(server.url()), CloudHTTP::Body::none(), "k", "poll", true, CloudHTTP::RetryPolicy::once()),
                 Failure);
    EXPECT_EQ(server.hits(), 1);

    ScriptedServer dropping({{200, "", {}, true}});
    EXPECT_THROW(
        http.send(post(dropping.url()), CloudHTTP::Body::none(), "k", "poll", true, CloudHTTP::RetryPolicy::once()),
        platform::NetError);
    EXPECT_EQ(dropping.hits(), 1);
    EXPECT_TRUE(sleep.waits().empty());
}

TEST(CloudHTTP, RetriesDroppedConnectionsOnlyWhenAllowed) {
    {
        // Two lost connections and then an answer: the waits double just as they do for statuses,
        // and the caller sees only the final body.
        ScriptedServer server({{200, "", {}, true}, {200, "", {}, true}, {200, "fine"}});
        cloudtest::RecordedSleep sleep;
        CloudHTTP http(CloudService::assemblyAI, CloudHTTP::RetryPolicy::standard(), sleep);
        EXPECT_EQ(http.send(post(server.url()), CloudHTTP::Body::none(), "k", "submit", true), "fine");
        EXPECT_EQ(sleep.waits(), (std::vector<std::chrono::milliseconds>{2s, 4s}));
    }
    {
        // With the flag false, the waiting second answer is never fetched. A lost reply doesn't
        // tell whether the server acted on the request, so repeating it is left to the caller.
        ScriptedServer server({{200, "", {}, true}, {200, "fine"}});
        CloudHTTP http(CloudService::assemblyAI, CloudHTTP::RetryPolicy::standard(), cloudtest::RecordedSleep());
        try {
            http.send(post(server.url()), CloudHTTP::Body::none(), "k", "upload", false);
            ADD_FAILURE();
        } catch (const platform::NetError& e) {
            EXPECT_EQ(e.code(), platform::UrlErrorCode::networkConnectionLost);
        }
        EXPECT_EQ(server.hits(), 1);
    }
}

TEST(CloudHTTP, TimedOutTransferIsThrownAsTheURLError) {
    testsupport::LoopbackServer server;
    server.server().Post("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(600ms);
        res.set_content("late", "text/plain");
    });
    server.start();
    auto request = post(server.baseUrl() + "/slow");
    // The handler sleeps 600 ms, three times this limit, so the client gives up first. The
    // standard policy would allow more attempts, but the false flag makes the first timeout final.
    request.idleTimeoutSeconds = 0.2;
    CloudHTTP http(CloudService::openAI, CloudHTTP::RetryPolicy::standard(), cloudtest::RecordedSleep());
    try {
        http.send(request, CloudHTTP::Body::none(), "k", "transcription", false);
        ADD_FAILURE();
    } catch (const platform::NetError& e) {
        EXPECT_EQ(e.code(), platform::UrlErrorCode::timedOut);
    }
}

TEST(CloudHTTP, CancellationDuringAWaitEndsTheSend) {
    ScriptedServer server({{503, "busy", {{"Retry-After", "30"}}}});
    CloudHTTP http(CloudService::openAI);  // the real sleep
    std::stop_source stop;
    // Declared after the server and the stop source, so it is joined before either is destroyed.
    std::jthread canceller([&] {
        // Once the request is in and answered "busy" (the first request of a
        // process also loads the HTTP library, which can take a while).
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (server.requests().empty() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        // The server records a request before its answer goes out. This pause gives the client
        // time to receive the 503 and enter its wait, which is the state to be cancelled.
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(http.send(post(server.url()), CloudHTTP::Body::none(), "k", "transcription", false, std::nullopt,
                           stop.get_token()),
                 platform::CancelledError);
    // The bound sits between two others: below the 30 s of Retry-After, so passing shows the wait
    // was cut short, and above the 20 s the canceller may spend looking for the request.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    EXPECT_EQ(server.hits(), 1);
}

TEST(CloudHTTP, FailureKeepsTheStartOfTheBody) {
    std::string body(3000, 'x');
    body.replace(0, 3, "\xC3\xA9\xFF");  // é then an invalid byte
    ScriptedServer server({{400, body}});
    CloudHTTP http(CloudService::elevenLabs);
    try {
        http.send(post(server.url()), CloudHTTP::Body::none(), "k", "transcription", false);
        ADD_FAILURE();
    } catch (const Failure& f) {
        // The cut counts the bytes received: 2 for é, 1 invalid and 1997 x make 2000. The invalid
        // byte then becomes the three-byte replacement character, so the kept text is slightly
        // longer than the cut.
        EXPECT_EQ(f.body(), "\xC3\xA9\xEF\xBF\xBD" + std::string(1997, 'x'));
        // The message holds a shorter piece, counted in characters: é, the replacement character
        // and 398 x make 400.
        EXPECT_EQ(std::string(f.what()),
                  "elevenlabs transcription was rejected: HTTP 400 \xC3\xA9\xEF\xBF\xBD" + std::string(398, 'x'));
        EXPECT_EQ(f, Failure::rejected("elevenlabs", "transcription", 400, f.body()));
    }
}

TEST(CloudHTTP, AKeyEchoedInAnErrorIsRemovedBeforeTheTextIsKept) {
    // The configured keys (here the ElevenLabs key file and the Telegram
    // token) and the key the request carried never reach a log or the screen.
    testsupport::TempHome home;
    // Both key files end in a newline that the echoed text lacks, so the keys must be matched
    // without it.
    home.write(".config/vesk-scribwell/keys/elevenlabs", "el-file-key-0123456789\n");
    home.write(".config/vesk-scribwell/keys/telegram", "12345:tg/token\n");
    auto failureFor = [&](const std::string& body) {
        ScriptedServer server({{401, body}});
        CloudHTTP http(CloudService::elevenLabs);
        try {
            http.send(post(server.url()), CloudHTTP::Body::none(), "sent-key-ABCDEFGHIJ", "transcription", false);
        } catch (const Failure& f) {
            return f;
        }
        throw std::runtime_error("no failure");
    };
    // The token's slash is echoed as \/, the way JSON may escape it, so the escaped spelling has
    // to be recognised besides the plain one.
    auto echoed = failureFor("bad key sent-key-ABCDEFGHIJ, el-file-key-0123456789, 12345:tg\\/token");
    EXPECT_EQ(echoed.body(), "bad key [redacted], [redacted], [redacted]");
    EXPECT_EQ(std::string(echoed.what()), "elevenlabs transcription refused the API key: HTTP 401 " + echoed.body());
    // An echo across the cut at 2000 characters leaves no piece of the key either.
    auto cut = failureFor(std::string(1995, '.') + "sent-key-ABCDEFGHIJ");
    EXPECT_EQ(cut.body().find("sent"), std::string::npos);
}

namespace {
// A minimal target for decode. at() throws when id is absent and get() throws when it isn't a
// string; decode has to turn both into a Failure.
struct Needs {
    std::string id;
    static Needs fromJSON(const nlohmann::json& j) { return {j.at("id").get<std::string>()}; }
};
}  // namespace

TEST(CloudHTTP, UndecodableAnswerIsMalformed) {
    CloudHTTP http(CloudService::assemblyAI);
    EXPECT_EQ(http.decode<Needs>(R"({"id":"j1"})", "submit").id, "j1");
    // Valid JSON without an id, and longer than 400 characters, so it shows both that a missing
    // field counts as malformed and that the message quotes just the first 400.
    const std::string answer = R"({"status":"queued","padding":")" + std::string(600, 'p') + "\"}";
    try {
        http.decode<Needs>(answer, "submit");
        ADD_FAILURE();
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), Failure::Kind::malformed);
        // The failure arises from the body alone, so there is no HTTP status to report.
        EXPECT_FALSE(f.status());
        EXPECT_FALSE(f.isPermanent());
        EXPECT_FALSE(f.isEnvironmental());
        EXPECT_EQ(std::string(f.what()), "assemblyai submit returned a body Vesk can't read: " + answer.substr(0, 400));
    }
    EXPECT_THROW(http.decode<Needs>("not json", "submit"), Failure);
    EXPECT_THROW(http.decode<Needs>(R"({"id":5})", "submit"), Failure);
}

TEST(CloudHTTP, WritesAMultipartBody) {
    testsupport::TempDir dir;
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once. It shows that the audio is copied as binary data.
    const auto audio = dir.write("Meeting.M4A", std::string("\0\1audio", 7));
    const auto body = dir.write("body", "old content that must go");
    // Fields come out in the order given and the file part comes last. The body file is replaced,
    // not appended to.
    CloudHTTP::writeMultipart({{"model", "m1"}, {"language", "en"}}, audio, "B0UND", body);
    const std::string expected = std::string(
                                     "--B0UND\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm1\r\n"
                                     "--B0UND\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n"
                                     "--B0UND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Meeting.M4A\"\r\n"
                                     "Content-Type: audio/mp4\r\n\r\n") +
                                 std::string("\0\1audio", 7) + "\r\n--B0UND--\r\n";
    EXPECT_EQ(testsupport::readText(body), expected);
}

TEST(CloudHTTP, MultipartCannotBeUsedToInjectHeaders) {
    testsupport::TempDir dir;
    const auto audio = dir.write("a\"b\r\nX-Evil: 1.wav", "RIFF");
    const auto body = dir / "body";
    CloudHTTP::writeMultipart({{"na\"me\r\nX-Evil: 1", "v"}}, audio, "B", body);
    const std::string text = testsupport::readText(body);
    // Quotes become %22 and line breaks %0D%0A in field and file names alike, so neither can close
    // the quoted value or begin a header line of its own.
    EXPECT_NE(text.find("name=\"na%22me%0D%0AX-Evil: 1\""), std::string::npos);
    EXPECT_NE(text.find("filename=\"a%22b%0D%0AX-Evil: 1.wav\""), std::string::npos);
    EXPECT_EQ(text.find("\r\nX-Evil"), std::string::npos);
    // A field value is written unescaped, so one that contains the boundary line would end its
    // part early; it is refused instead of altered.
    EXPECT_THROW(CloudHTTP::writeMultipart({{"model", "m\r\n--B"}}, audio, "B", body), std::invalid_argument);
    EXPECT_THROW(CloudHTTP::writeMultipart({}, dir / "missing.wav", "B", body), platform::FileError);
}

TEST(CloudHTTP, AnOddFileInPlaceOfTheAudioIsNotUploaded) {
    testsupport::TempDir dir, outside;
    const auto body = dir / "body";
    for (const auto& odd : testsupport::oddFiles()) {
        if (odd.kind == testsupport::OddFile::Kind::oversized) continue;  // the bound is far above any test's file
        testsupport::placeOddFile(odd, dir.path(), "mic.m4a", outside.path(), uintmax_t(64) << 20, "audio from elsewhere");
        bool refused = false;
        // The time limit matters as much as the refusal: opening some kinds of file can block, and
        // writeMultipart has to throw a FileError rather than hang.
        ASSERT_TRUE(testsupport::finishesWithin(
            std::chrono::seconds(5),
            [&] {
                try {
                    CloudHTTP::writeMultipart({}, dir / "mic.m4a", "B", body);
                } catch (const platform::FileError&) {
                    refused = true;
                }
            },
            {dir.path(), outside.path()}))
            << odd.label;
        EXPECT_TRUE(refused) << odd.label;
    }
}

TEST(CloudHTTP, ContentTypesByExtension) {
    // The extension is matched without regard to case. One that isn't known, or none at all, gives
    // the generic binary type rather than an error.
    const std::pair<const char*, const char*> cases[] = {
        {"a.m4a", "audio/mp4"}, {"a.MP4", "audio/mp4"},   {"a.wav", "audio/wav"},   {"a.mp3", "audio/mpeg"},
        {"a.flac", "audio/flac"}, {"a.aif", "audio/aiff"}, {"a.AIFF", "audio/aiff"}, {"a.caf", "application/octet-stream"},
        {"noext", "application/octet-stream"}};
    for (const auto& [file, type] : cases) EXPECT_EQ(CloudHTTP::contentType(file), type) << file;
}
