// Resumable, validated file downloads against a loopback hub.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/FileDownloader.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "Brookvoice/Hub/StreamingDownloadDelegate.h"
#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

namespace {

// The pattern repeats only every 23 bytes, so a body joined at a wrong offset differs from the
// original unless the shift is a multiple of 23. Different seeds keep an old version's bytes
// distinct from a new one's.
std::string bytes(size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 23);
    return s;
}

// Exceptions of other types pass through and fail the calling test. When nothing is thrown the
// failure is already recorded, and the returned kind is only a filler.
DownloadError::Kind kindOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const DownloadError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no DownloadError";
    return DownloadError::Kind::invalidResponse;
}

}  // namespace

// Each test gets its own hub, directory and log. Members are initialised in the order they are
// declared, and some depend on earlier ones, so keep that order.
class FileDownloads : public ::testing::Test {
protected:
    hubtest::FakeHub hub;
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    const std::string repo = "Ostrelind/demo-coreml";
    // Reads hub.baseUrl(), so `hub` must be declared above it. The token is what the tests look
    // for as "Bearer tok".
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}, {"HF_TOKEN", "tok"}}};
    std::vector<double> delays;
    // Stores each requested wait instead of sleeping, so a backoff of 1, 2 and 4 seconds is
    // checked without spending that time.
    RetryPolicy::SleepOverride noWaiting{[this](double s, std::stop_token) { delays.push_back(s); }};
    std::vector<std::pair<int64_t, int64_t>> progress;

    // Runs one download with the default session settings and appends each progress report as a
    // pair of bytes received and bytes expected.
    FileDownloader::Outcome ensure(const RemoteFile& file, std::stop_token stop = {}) {
        return FileDownloader::ensure(file, repo, dest(file.path), false, dir.path(), std::nullopt,
                                      [this](int64_t r, int64_t e) { progress.emplace_back(r, e); }, stop);
    }
    fs::path dest(const std::string& path) const { return dir / ("models/" + path); }
    // The names come from the downloader itself, but tests that prepare a resume write
    // "<name>.partial" and "<name>.partial.etag" by hand, so a change of naming there has to be
    // repeated in those tests.
    fs::path partial(const std::string& path) const { return FileDownloader::partialFileFor(dest(path)); }
    fs::path sidecar(const std::string& path) const { return FileDownloader::sidecarFor(partial(path)); }
};

// The space in the file name exercises URL escaping: httplib decodes the path before the hub
// records it, so the recorded path must hold the space again. After success neither the partial
// file nor its sidecar may remain.
TEST_F(FileDownloads, FetchesIntoPlaceWithProgressAndToken) {
    const std::string body = bytes(5000);
    hub.addFile(repo, "Encoder.mlmodelc/weights/weight bin", body);
    EXPECT_EQ(ensure({"Encoder.mlmodelc/weights/weight bin", 5000}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(testsupport::readText(dest("Encoder.mlmodelc/weights/weight bin")), body);
    EXPECT_FALSE(fs::exists(partial("Encoder.mlmodelc/weights/weight bin")));
    EXPECT_FALSE(fs::exists(sidecar("Encoder.mlmodelc/weights/weight bin")));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{5000, 5000}));
    auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/" + repo + "/resolve/main/Encoder.mlmodelc/weights/weight bin");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
    EXPECT_FALSE(reqs[0].hasHeader("Range"));
}

// Both hubs listen on the loopback address and differ only in port, so this also shows that the
// port counts when deciding whether the token may be sent.
TEST_F(FileDownloads, TokenStaysWithTheHubWhenAFileIsServedElsewhere) {
    hubtest::FakeHub cdn;
    cdn.addFile(repo, "big.bin", bytes(900));
    // Redirects to the same path on the second hub, which really holds the file.
    hub.intercept = [&](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", cdn.baseUrl() + req.path);
        return true;
    };
    EXPECT_EQ(ensure({"big.bin", 900}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(hub.requests().at(0).header("Authorization"), "Bearer tok");
    ASSERT_EQ(cdn.requests().size(), 1u);
    EXPECT_FALSE(cdn.requests()[0].hasHeader("Authorization"));

    // A file URL on another origin never gets it either.
    cdn.clearRequests();
    // The single allowed attempt means a refusal here would surface at once instead of being
    // retried.
    EXPECT_EQ(FileDownloader::fetchData(cdn.baseUrl() + "/" + repo + "/resolve/main/big.bin", "big", 1, 0, std::nullopt),
              bytes(900));
    EXPECT_FALSE(cdn.requests().at(0).hasHeader("Authorization"));
}

// The present file is empty although 100 bytes are listed, which shows that existence alone
// decides and no size is compared. The second file has content on the hub, but a listed size of 0
// is believed without asking.
TEST_F(FileDownloads, ExistingDestinationOrEmptyListingSendsNothing) {
    dir.write("models/present.bin", "");
    EXPECT_EQ(ensure({"present.bin", 100}), FileDownloader::Outcome::alreadyPresent);
    hub.addFile(repo, "empty.bin", "not actually empty");
    EXPECT_EQ(ensure({"empty.bin", 0}), FileDownloader::Outcome::createdEmpty);
    EXPECT_TRUE(fs::exists(dest("empty.bin")));
    EXPECT_EQ(fs::file_size(dest("empty.bin")), 0u);
    EXPECT_TRUE(hub.requests().empty());
}

// The sidecar ends in a newline, yet If-Range must carry the bare tag: with the newline left in,
// it would not equal the hub's ETag. As they match, the hub answers 206 with the remaining 4000
// bytes.
TEST_F(FileDownloads, ResumesFromAPartialFileWithItsValidator) {
    const std::string body = bytes(5000);
    hub.addFile(repo, "x.bin", body);
    dir.write("models/x.bin.partial", body.substr(0, 1000));
    dir.write("models/x.bin.partial.etag", "\"v1\"\n");
    EXPECT_EQ(ensure({"x.bin", 5000}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(testsupport::readText(dest("x.bin")), body);
    auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Range"), "bytes=1000-");
    EXPECT_EQ(reqs[0].header("If-Range"), "\"v1\"");
    ASSERT_FALSE(progress.empty());
    // The first report already includes the 1000 bytes on disk, so progress does not fall back to
    // zero on a resume.
    EXPECT_GT(progress.front().first, 1000);
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{5000, 5000}));
    EXPECT_TRUE(log.contains("Resuming x.bin from byte 1000 (attempt 1)"));
}

// The first answer breaks off after 8000 of 20000 bytes. The ETag it carried must have been saved
// by then, since the second attempt can only resume with a validator.
TEST_F(FileDownloads, ALostConnectionResumesOnTheNextAttempt) {
    const std::string body = bytes(20000);
    hub.addFile(repo, "w.bin", body);
    int calls = 0;
    hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
        // From the second request on, the hub's own handler answers and honours the range.
        if (++calls > 1) return false;
        res.set_header("ETag", "\"v1\"");
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The offset counts what was already sent. Returning false
                                     // makes httplib close the connection short of the declared
                                     // length, which the client sees as a lost transfer.
                                     if (offset >= 8000) return false;  // the connection drops
                                     sink.write(body.data(), 8000);
                                     return true;
                                 });
        return true;
    };
    EXPECT_EQ(ensure({"w.bin", 20000}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(testsupport::readText(dest("w.bin")), body);
    auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("Range"), "bytes=8000-");
    EXPECT_EQ(delays, std::vector<double>{1.0});
    EXPECT_TRUE(log.contains("Resuming w.bin from byte 8000 (attempt 2)"));
}

// The partial file belongs to "v1" while the hub now has "v2", so If-Range fails and the hub
// replies 200 with the full body. The old 1000 bytes must be dropped, not appended to, and no
// second request is needed.
TEST_F(FileDownloads, ChangedFileRestartsFromZeroWithinTheSameRequest) {
    const std::string body = bytes(3000, 'k');
    hub.addFile(repo, "x.bin", hubtest::HubFile{body, "\"v2\""});
    dir.write("models/x.bin.partial", bytes(1000, 'z'));
    dir.write("models/x.bin.partial.etag", "\"v1\"");
    EXPECT_EQ(ensure({"x.bin", 3000}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(testsupport::readText(dest("x.bin")), body);
    // Counted from 0, not from the stale partial file's 1000 bytes.
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{3000, 3000}));
    EXPECT_EQ(hub.requests()[0].header("If-Range"), "\"v1\"");
    EXPECT_EQ(hub.requests().size(), 1u);
}

// One partial file has a sidecar of only whitespace, the other has none. Without a validator
// nobody can tell whether the bytes still match the hub's file, so both downloads must start from
// zero, with no Range header.
TEST_F(FileDownloads, UnusablePartialStateStartsOver) {
    const std::string body = bytes(2000);
    hub.addFile(repo, "blank.bin", body);
    dir.write("models/blank.bin.partial", bytes(10));
    dir.write("models/blank.bin.partial.etag", "  \n");
    hub.addFile(repo, "bare.bin", body);
    dir.write("models/bare.bin.partial", bytes(10));
    for (const std::string name : {"blank.bin", "bare.bin"}) {
        SCOPED_TRACE(name);
        hub.clearRequests();
        EXPECT_EQ(ensure({name, 2000}), FileDownloader::Outcome::downloaded);
        EXPECT_EQ(testsupport::readText(dest(name)), body);
        ASSERT_EQ(hub.requests().size(), 1u);
        EXPECT_FALSE(hub.requests()[0].hasHeader("Range"));
    }
    EXPECT_TRUE(log.startingWith("Resuming").empty());
}

// The hub was never given this file and would answer 404, so success proves that the 700 bytes on
// disk were enough.
TEST_F(FileDownloads, CompletePartialFileIsValidatedWithoutARequest) {
    const std::string body = bytes(700);
    dir.write("models/done.bin.partial", body);
    dir.write("models/done.bin.partial.etag", "\"v1\"");
    EXPECT_EQ(ensure({"done.bin", 700}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(testsupport::readText(dest("done.bin")), body);
    EXPECT_FALSE(fs::exists(sidecar("done.bin")));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.startingWith("Resuming").empty());
}

// Each of these bodies arrives complete with status 200, so only the checks on the artifact can
// refuse it. Nothing may stay on disk afterwards, or a later run would resume from or accept the
// bad bytes.
TEST_F(FileDownloads, RefusedBodiesAreRetriedThenReportedAndNotCached) {
    struct Case {
        std::string name;
        std::string body;
        std::string contentType;
        int64_t listedSize;
        std::string reason;
    };
    // The first body has a leading newline and mixed case, so the markup check must cope with
    // both. The last is a whole 1024-byte response, and only the listed 2048 reveals that it is
    // too short.
    const Case cases[] = {
        {"page.bin", "\n<!DOCTYPE HTML><html>rate limited</html>", "application/octet-stream", 0,
         "response body begins with HTML markup"},
        {"typed.bin", "binary", "text/html; charset=utf-8", 0, "server returned Content-Type: text/html; charset=utf-8"},
        {"short.bin", bytes(1024), "application/octet-stream", 2048, "size mismatch (expected 2048 bytes, got 1024)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delays.clear();
        hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
            res.set_header("ETag", "\"v1\"");
            res.set_content(c.body, c.contentType.c_str());
            return true;
        };
        try {
            // A listed size of 0 creates an empty file; "unknown" is -1 here.
            ensure({c.name, c.listedSize ? c.listedSize : -1});
            FAIL();
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
            EXPECT_EQ(e.detail(), c.reason);
        }
        // Three waits mean four attempts; the fourth failure is the one thrown.
        EXPECT_EQ(delays, (std::vector<double>{1.0, 2.0, 4.0}));
        EXPECT_FALSE(fs::exists(dest(c.name)));
        EXPECT_FALSE(fs::exists(partial(c.name)));
        EXPECT_FALSE(fs::exists(sidecar(c.name)));
    }
}

// A 404 will not change by asking again, so there is one request, no wait and no retry message.
TEST_F(FileDownloads, NotFoundFailsAtOnce) {
    try {
        ensure({"missing.bin", 10});
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
        // rfind with position 0 tests for a prefix, which leaves the rest of the message free to
        // vary.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to download missing.bin: ", 0), 0u);
    }
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_TRUE(delays.empty());
    EXPECT_TRUE(log.startingWith("Download attempt").empty());
}

// The server asks for 120 seconds, and the wait is cut to 30. It replaces the usual first wait of
// 1 second rather than adding to it.
TEST_F(FileDownloads, RateLimitHonoursRetryAfterUpToThirtySeconds) {
    const std::string body = bytes(300);
    hub.addFile(repo, "r.bin", body);
    int calls = 0;
    hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
        if (++calls > 1) return false;
        res.status = 503;
        res.set_header("Retry-After", "120");
        return true;
    };
    EXPECT_EQ(ensure({"r.bin", 300}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(delays, std::vector<double>{30.0});
    // A 503 with Retry-After is reported as rate limiting, and the message names the mirror in use
    // and where the wait came from.
    EXPECT_EQ(log.startingWith("Download attempt"),
              std::vector<std::string>{"Download attempt 1 for r.bin failed: The model mirror " + hub.baseUrl() +
                                       " is limiting requests: Rate limited while downloading r.bin (HTTP 503). "
                                       "Retrying in 30.0s (server Retry-After)."});
}

// Four requests but only three waits: after the last attempt there is nothing to wait for, so the
// retry message is logged for attempts up to 3 and not for 4.
TEST_F(FileDownloads, ServerErrorsAreRetriedAndTheLastAttemptDoesNotWait) {
    hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        return true;
    };
    EXPECT_EQ(kindOf([&] { ensure({"e.bin", 10}); }), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(hub.requests().size(), 4u);
    EXPECT_EQ(delays, (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(log.startingWith("Download attempt 3 for e.bin").size(), 1u);
    EXPECT_TRUE(log.startingWith("Download attempt 4").empty());
}

// The listed size is unknown, so the downloader cannot see that 150 bytes are too many and asks
// for a range past the end. The 416 must remove the partial file, otherwise every later attempt
// would send the same range and fail the same way.
TEST_F(FileDownloads, RejectedRangeClearsThePartialFile) {
    hub.addFile(repo, "g.bin", bytes(100));
    dir.write("models/g.bin.partial", bytes(150));  // longer than the file, but the listing doesn't know
    dir.write("models/g.bin.partial.etag", "\"v1\"");
    hub.intercept = [&](const httplib::Request& req, httplib::Response& res) {
        // Only ranged requests are refused, so the fresh second attempt reaches the hub's normal
        // answer.
        if (!req.has_header("Range")) return false;
        res.status = 416;
        return true;
    };
    EXPECT_EQ(ensure({"g.bin", -1}), FileDownloader::Outcome::downloaded);  // the second attempt starts over
    EXPECT_EQ(testsupport::readText(dest("g.bin")), bytes(100));
    EXPECT_EQ(delays, std::vector<double>{1.0});
    EXPECT_EQ(log.startingWith("Download attempt 1 for g.bin failed: Downloaded artifact for g.bin is invalid (server "
                               "rejected resume range (416))")
                  .size(),
              1u);
}

// A cancelled download must leave the partial file and its sidecar in place, so that the next call
// can resume. The stop is requested from the progress callback, once two chunks of 4096 bytes have
// arrived.
TEST_F(FileDownloads, CancellingKeepsWhatWasWritten) {
    const std::string chunk = bytes(4096);
    hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("ETag", "\"v1\"");
        res.set_content_provider(
            chunk.size() * 50, "application/octet-stream",
            [&](size_t offset, size_t, httplib::DataSink& sink) {
                // Slows the chunks after the first, so the transfer of 50 chunks is still far from
                // done when the stop takes effect.
                std::this_thread::sleep_for(std::chrono::milliseconds(offset ? 20 : 0));
                sink.write(chunk.data(), chunk.size());
                return true;
            });
        return true;
    };
    std::stop_source stop;
    // Calls the downloader directly because the fixture's helper has a progress callback of its
    // own that cannot request the stop.
    auto outcome = [&] {
        return FileDownloader::ensure({"slow.bin", static_cast<int64_t>(chunk.size() * 50)}, repo, dest("slow.bin"),
                                      false, dir.path(), std::nullopt,
                                      [&](int64_t received, int64_t) {
                                          if (received >= 8192) stop.request_stop();
                                      },
                                      stop.get_token());
    };
    try {
        outcome();
        FAIL();
    } catch (const platform::NetError& e) {
        EXPECT_EQ(e.code(), platform::UrlErrorCode::cancelled);
        // Must stay inside the handler: std::current_exception() is null outside it.
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    // A lower bound, since more data may be written before the stop is noticed.
    EXPECT_GE(FileDownloader::fileSize(partial("slow.bin")), 8192);
    EXPECT_EQ(testsupport::readText(sidecar("slow.bin")), "\"v1\"");
    // Cancelling is final: no further attempt is made.
    EXPECT_EQ(hub.requests().size(), 1u);
}

// Eight chunks 300 ms apart take at least 2400 ms, longer than the 2-second limit, while no single
// gap comes near it. A cap on the whole transfer would fail here.
TEST_F(FileDownloads, TheTimeOutIsAnIdleLimitNotATransferCap) {
    // Chunks keep arriving for longer than the limit: the transfer finishes.
    const std::string chunk = bytes(1000);
    hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(chunk.size() * 8, "application/octet-stream",
                                 [&](size_t, size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                     sink.write(chunk.data(), chunk.size());
                                     return true;
                                 });
        return true;
    };
    SessionConfiguration quick;
    quick.idleTimeoutSeconds = 2;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(FileDownloader::ensure({"long.bin", 8000}, repo, dest("long.bin"), false, dir.path(), quick),
              FileDownloader::Outcome::downloaded);
    // Confirms that the transfer really outlasted the limit; if it were faster, the test would
    // prove nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_EQ(fs::file_size(dest("long.bin")), 8000u);
    // No recorded wait means that the first attempt went through, not a retry.
    EXPECT_TRUE(delays.empty());
}

TEST_F(FileDownloads, OfflineModeSendsNothing) {
    // The switch is static and so shared by all tests in the process; it has to be turned off
    // again below.
    HFClient::setOfflineMode(true);
    try {
        ensure({"o.bin", 10});
        // ADD_FAILURE carries on where FAIL would return, so offline mode is still reset when the
        // expected exception is missing.
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Brookvoice offline mode: download(o.bin) blocked");
    }
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(hub.requests().empty());
}

// fetchData returns the body as a string and applies the content checks to it. The first call uses
// the hub's own answer; the cases after it replace that through `intercept`.
TEST_F(FileDownloads, FetchDataChecksWhatArrives) {
    hub.addFile(repo, "vocab.json", "{\"a\":1}");
    const std::string url = hub.baseUrl() + "/" + repo + "/resolve/main/";
    EXPECT_EQ(FileDownloader::fetchData(url + "vocab.json", "vocab", 3, 0.5, std::nullopt), "{\"a\":1}");
    EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer tok");

    struct Case {
        std::string body;
        std::string type;
        std::string reason;
    };
    // The first body is harmless text refused for its type alone, and the type is reported in
    // lower case. The other two have an acceptable type and fail on their content.
    const Case cases[] = {
        {"ok", "TEXT/HTML", "server returned Content-Type: text/html"},
        {"", "application/json", "empty file"},
        {"<html><body>", "application/json", "response body begins with HTML markup"},
    };
    for (const auto& c : cases) {
        delays.clear();
        hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.body, c.type.c_str());
            return true;
        };
        try {
            FileDownloader::fetchData(url + "v.json", "vocab", 2, 0.5, std::nullopt);
            ADD_FAILURE();
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.detail(), c.reason);
        }
        // Two attempts leave room for one wait, which is the base delay passed in.
        EXPECT_EQ(delays, std::vector<double>{0.5});
    }
    HFClient::setOfflineMode(true);
    // The lambda turns the exception into its message. Without an exception it gives an empty
    // string, which fails the comparison but still lets the reset below run.
    EXPECT_STREQ(std::string([&] {
                     try {
                         FileDownloader::fetchData(url + "v.json", "vocab", 2, 0.5, std::nullopt);
                     } catch (const DownloadError& e) {
                         return std::string(e.what());
                     }
                     return std::string();
                 }())
                     .c_str(),
                 "Brookvoice offline mode: fetchFile(vocab) blocked");
    HFClient::setOfflineMode(false);
}

// The order decides which reason is reported: a page that also has an HTML header is refused for
// its type, and only without a response for its markup. An expected size of 0 means unknown and
// skips the size check, but an empty file is refused even then.
TEST(DownloadValidation, ArtifactChecksInOrder) {
    testsupport::TempDir dir;
    platform::HttpResponse html;
    html.headers.emplace_back("content-type", "Text/HTML; charset=UTF-8");
    const std::string page = "\n<!DOCTYPE HTML><html></html>";
    auto reason = [&](const std::string& content, const platform::HttpResponse* response, int64_t expected) {
        auto file = dir.write("f.bin", content);
        try {
            FileDownloader::validateDownloadedArtifact(file, response, "f.bin", expected);
        } catch (const DownloadError& e) {
            return e.detail();
        }
        return std::string("ok");
    };
    EXPECT_EQ(reason("", nullptr, 0), "empty file");
    EXPECT_EQ(reason(page, nullptr, static_cast<int64_t>(page.size())), "response body begins with HTML markup");
    // The whole header value is lower-cased, so "UTF-8" comes back as "utf-8".
    EXPECT_EQ(reason(page, &html, static_cast<int64_t>(page.size())), "server returned Content-Type: text/html; charset=utf-8");
    EXPECT_EQ(reason("weights", nullptr, 0), "ok");
    EXPECT_EQ(reason("weights", nullptr, 8), "size mismatch (expected 8 bytes, got 7)");
    // A body of one byte is shorter than any markup the check looks for and must still pass.
    EXPECT_EQ(reason("x", nullptr, 0), "ok");
    // A missing file counts as 0 bytes, the same as an empty one.
    EXPECT_EQ(FileDownloader::fileSize(dir / "nothing"), 0);
}

// HTTP allows only strong tags in If-Range, because a weak one does not promise identical bytes. A
// "W/" tag therefore gives way to Last-Modified, which is passed on unparsed, and with neither
// there is no validator.
TEST(DownloadValidation, ResumeValidatorPrefersAStrongTag) {
    auto response = [](std::vector<std::pair<std::string, std::string>> h) {
        platform::HttpResponse r;
        r.headers = std::move(h);
        return r;
    };
    EXPECT_EQ(FileDownloader::resumeValidator(response({{"etag", "\"abc\""}, {"last-modified", "x"}})), "\"abc\"");
    EXPECT_EQ(FileDownloader::resumeValidator(response({{"etag", "W/\"abc\""}, {"last-modified", "Mon"}})), "Mon");
    EXPECT_FALSE(FileDownloader::resumeValidator(response({{"etag", "W/\"abc\""}})));
}

TEST(StreamingDelegate, ExpectedTotalFromTheResponse) {
    testsupport::TempDir dir;
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        int64_t resumeOffset;
        int64_t total;
        int64_t start;
    };
    // With a total of "*", the total is the offset plus the length: 100 + 100 = 200. Without any
    // length it is -1. In the last case a plain 200 answers a resume from 100, so the count
    // restarts at 0 and the total is 42.
    const Case cases[] = {
        {206, {{"content-range", "bytes 100-199/5000"}, {"content-length", "100"}}, 100, 5000, 100},
        {206, {{"content-range", "bytes 100-199/*"}, {"content-length", "100"}}, 100, 200, 100},
        {200, {}, 0, -1, 0},
        {200, {{"content-length", "42"}}, 100, 42, 0},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so every delegate starts with 100 bytes on disk.
        auto file = dir.write("p.partial", bytes(100));
        StreamingDownloadDelegate delegate(file, c.resumeOffset, {}, {});
        platform::HttpResponse response;
        response.status = c.status;
        response.headers = c.headers;
        delegate.didReceiveResponse(response);
        EXPECT_EQ(delegate.expectedTotal(), c.total);
        EXPECT_EQ(delegate.bytesWritten(), c.start);
        EXPECT_TRUE(delegate.didReceiveData("abc", 3));
        EXPECT_EQ(delegate.bytesWritten(), c.start + 3);
        // A 206 appends, giving 100 + 3 bytes; a 200 empties the file first and leaves 3.
        EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(c.status == 206 ? 103 : 3));
    }
}

// On Linux every write to /dev/full fails with ENOSPC, which stands in for a full disk. The caller
// must get that error with its number, not a network error from the transfer that was broken off
// because of it.
TEST(StreamingDelegate, DiskFullEndsWithTheDiskError) {
    hubtest::FakeHub hub;
    hub.addFile("O/r", "big.bin", bytes(100000));
    StreamingDownloadDelegate delegate("/dev/full", 10, {}, {});
    platform::HttpRequest request;
    request.url = hub.baseUrl() + "/O/r/resolve/main/big.bin";
    // Starts at the delegate's resume offset of 10, so the hub answers 206 and the data is treated
    // as a continuation.
    request.headers.emplace_back("Range", "bytes=10-");
    try {
        delegate.run(request);
        FAIL();
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOSPC);
    }
}
