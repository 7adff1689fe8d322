// Retry verdicts, the retry loop, progress weighting and the cache checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Brookvoice/Hub/DomainError.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/ModelCache.h"
#include "Brookvoice/Hub/ProgressReporter.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "platform/net/HttpClient.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

namespace {
// The error is taken by value and stored under its static type, so pass the concrete type: an
// object handed over as its base class would lose its derived part. Nothing is thrown, which lets
// errors be nested inside each other and listed in a table.
template <class E>
std::exception_ptr ptr(E e) {
    return std::make_exception_ptr(std::move(e));
}
// The status sits one level down, inside a download failure. Rows 503 and 404 share this wrapper,
// so their different retry verdicts can come only from looking through it at the underlying error.
std::exception_ptr httpFailure(int status) {
    return ptr(DownloadError::downloadFailed("p", ptr(DomainError::http(status))));
}
}  // namespace

// The two verdicts are checked separately because they are not opposites: a 404 is neither
// retryable nor a cancellation. No row expects both, so a cancelled download is not tried again.
TEST(RetryPolicy, RetryableAndCancellationVerdicts) {
    using platform::NetError;
    using platform::UrlErrorCode;
    struct Case {
        std::string name;
        std::exception_ptr error;
        bool retryable;
        bool cancellation;
    };
    // Together with the "Outer" row this builds a chain of Outer, Wrapper, user cancel. The
    // cancellation is found only if the search goes past the first underlying error.
    auto userCancelled = std::make_shared<DomainError>(DomainError::fileDomain, DomainError::userCancelledCode);
    auto middle = std::make_shared<DomainError>("Wrapper", 1, "", userCancelled);
    auto selfLoop = std::make_shared<DomainError>("Loop", 7);
    // A search that followed underlying errors until it met null would never return on this one.
    selfLoop->setUnderlying(selfLoop);
    // The number 503 appears in two rows with opposite results: retryable as an HTTP status, not
    // retryable in the domain "Other". A code counts only together with its domain.
    const Case cases[] = {
        {"cancelled URL error", ptr(NetError(UrlErrorCode::cancelled, "c")), false, true},
        {"timed out", ptr(NetError(UrlErrorCode::timedOut, "t")), true, false},
        {"cannot connect", ptr(NetError(UrlErrorCode::cannotConnectToHost, "c")), true, false},
        {"bad server response", ptr(NetError(UrlErrorCode::badServerResponse, "b")), false, false},
        {"DNS lookup failed (domain form)", ptr(DomainError(DomainError::urlDomain, -1006)), true, false},
        {"rate limited", ptr(DownloadError::rateLimited(429, "m")), true, false},
        {"HTTP 503", httpFailure(503), true, false},
        {"HTTP 404", httpFailure(404), false, false},
        {"other domain 503", ptr(DownloadError::downloadFailed("p", ptr(DomainError("Other", 503)))), false, false},
        {"invalid artifact", ptr(DownloadError::invalidArtifact("p", "empty file")), true, false},
        {"model not found", ptr(DownloadError::modelNotFound("p")), false, false},
        {"network disabled", ptr(DownloadError::networkDisabled("op")), false, false},
        {"task cancelled", ptr(platform::CancelledError()), false, true},
        {"user cancel two levels down", ptr(DomainError("Outer", 2, "", middle)), false, true},
        {"underlying points to itself", ptr(*selfLoop), false, false},
        {"plain runtime error", ptr(std::runtime_error("x")), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable);
        EXPECT_EQ(RetryPolicy::isCancellation(c.error), c.cancellation);
    }
    // This has to wait until the loop is done, or the row would no longer test a cycle. Left in
    // place, an error that shares ownership of itself could not be freed.
    selfLoop->setUnderlying(nullptr);
}

TEST(RetryPolicy, LoopUnwrapsHintsAndStopsOnWhatIsNotRetryable) {
    platform::Environment::Scope publicHub(platform::Environment::Map{});  // no mirror: the public hub's words
    hubtest::LogCapture log;
    AppLogger logger("DownloadUtils");
    std::vector<double> delays;
    // Waits are recorded instead of slept, so the test takes no real time. The vector is declared
    // first because the lambda refers to it and it must outlive the override.
    RetryPolicy::SleepOverride record([&](double s, std::stop_token) { delays.push_back(s); });

    int calls = 0;
    auto value = RetryPolicy::withRetry("f", 4, 1.0, logger, [&](int attempt) {
        ++calls;
        // Attempts are numbered from 1, without gaps.
        EXPECT_EQ(attempt, calls);
        if (attempt == 1) throw RetryPolicy::RetryAfterHint(ptr(DownloadError::rateLimited(429, "m")), 5.0);
        // A hint shorter than the loop's own wait does not shorten it: 0.5 s is asked for, 2.0 s
        // is waited, and the log line then leaves out the "server Retry-After" note that the 5.0 s
        // hint gets.
        if (attempt == 2) throw RetryPolicy::RetryAfterHint(ptr(DownloadError::rateLimited(429, "m")), 0.5);
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(delays, (std::vector<double>{5.0, 2.0}));
    auto lines = log.startingWith("Download attempt");
    // An assertion, not an expectation, since the next checks index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Download attempt 1 for f failed: Hugging Face rate limit encountered: m. Retrying in 5.0s "
                        "(server Retry-After).");
    EXPECT_EQ(lines[1], "Download attempt 2 for f failed: Hugging Face rate limit encountered: m. Retrying in 2.0s.");

    // The last attempt rethrows the hint's underlying error, never the hint.
    delays.clear();
    EXPECT_THROW(RetryPolicy::withRetry("g", 2, 0.1, logger,
                                        [&](int) -> int {
                                            throw RetryPolicy::RetryAfterHint(ptr(DownloadError::rateLimited(503, "m")), 1);
                                        }),
                 DownloadError);
    // Two attempts give one wait: nothing is slept after the last failure.
    EXPECT_EQ(delays.size(), 1u);
    // Zero attempts is a caller's mistake and is reported as such, although the operation itself
    // would succeed.
    EXPECT_THROW(RetryPolicy::withRetry("h", 0, 1, logger, [](int) { return 1; }), std::invalid_argument);
}

// No sleep override is installed here, so the real wait is under test. The stop is requested
// during the first attempt, whose 429 is retryable, so the loop must end with the cancellation and
// not with the rate limit error.
TEST(RetryPolicy, CancelledWaitEndsTheLoop) {
    AppLogger logger("DownloadUtils");
    std::stop_source stop;
    int calls = 0;
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(RetryPolicy::withRetry(
                     "c", 3, 60.0, logger,
                     [&](int) -> int {
                         ++calls;
                         stop.request_stop();
                         throw DownloadError::rateLimited(429, "m");
                     },
                     stop.get_token()),
                 platform::CancelledError);
    EXPECT_EQ(calls, 1);
    // The bound is far below the 60 s base delay, so a wait that ignored the stop would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ProgressReporter, LiveBytesAreWeighted) {
    std::vector<DownloadProgress> seen;
    ProgressReporter reporter{[&](const DownloadProgress& p) { seen.push_back(p); }, 0.5};
    // With a zero in second place the callback can still be called but reports nothing.
    reporter.liveBytesCallback(0, 0, 0, 1)(50, 100);
    EXPECT_TRUE(seen.empty());
    auto callback = reporter.liveBytesCallback(0, 100, 0, 1);
    // With weight 0.5, 50 of 100 bytes give 0.5 * 0.5 = 0.25. The next call's 500 of 100 is capped
    // at the full weight, 0.5.
    callback(50, 100);
    callback(500, 100);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (DownloadProgress{0.25, DownloadPhase::downloading(0, 1)}));
    EXPECT_EQ(seen[1].fractionCompleted, 0.5);
    // Without a handler the returned callback is empty, so it must be tested before it is called.
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 100, 0, 1));
}

TEST(ModelCache, PresenceChecks) {
    testsupport::TempDir dir;
    dir.write("Encoder.mlmodelc/coremldata.bin", "{}");
    dir.write("vocab.json", "{}");
    EXPECT_TRUE(ModelCache::missingModels(dir.path(), {}).empty());
    // A folder and a plain file both count as present. Missing names come back sorted, not in the
    // order asked for.
    EXPECT_EQ(ModelCache::missingModels(dir.path(), {"z.bin", "Encoder.mlmodelc", "a.bin", "vocab.json"}),
              (std::vector<std::string>{"a.bin", "z.bin"}));
    EXPECT_NO_THROW(ModelCache::verifyModelsPresent(dir.path(), {"Encoder.mlmodelc", "vocab.json"}));
    try {
        // Two files are missing, but the error names only the first in sorted order, b.bin,
        // although z.bin was asked for first.
        ModelCache::verifyModelsPresent(dir.path(), {"z.bin", "b.bin", "vocab.json"});
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Model file not found: b.bin");
    }
}

TEST(ModelCache, CompiledModelLayout) {
    testsupport::TempDir dir;
    dir.write("Good.mlmodelc/coremldata.bin", "{}");
    fs::create_directories(dir / "Empty.mlmodelc");
    dir.write("File.mlmodelc", "x");
    hubtest::LogCapture log;
    struct Case {
        std::string name;
        int code;
        std::string description;
    };
    // Code 259 covers something that exists in the wrong form, an empty folder or a plain file;
    // code 4 means nothing is at the path.
    const Case cases[] = {
        {"Empty.mlmodelc", 259, "Missing coremldata.bin in model: Empty.mlmodelc"},
        {"File.mlmodelc", 259, "Model path is not a directory: File.mlmodelc"},
        {"None.mlmodelc", 4, "Model file not found: None.mlmodelc"},
    };
    EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(dir / "Good.mlmodelc", "Good.mlmodelc"));
    for (const auto& c : cases) {
        try {
            ModelCache::validateCompiledModelLayout(dir / c.name, c.name);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name;
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), DomainError::fileDomain);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.description(), c.description);
            // The error carries the full path, while its description shows only the short name.
            EXPECT_EQ(e.filePath(), (dir / c.name).string());
        }
    }
    EXPECT_TRUE(log.contains("Missing coremldata.bin in Empty.mlmodelc"));
}

TEST(ModelCache, PurgeLogsOnlyWhatItDeleted) {
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    // Purging a path that does not exist neither throws nor logs.
    ModelCache::purgeCorruptedCache(dir / "never");
    EXPECT_TRUE(log.messages().empty());
    dir.write("repo/a/b.bin", "x");
    ModelCache::purgeCorruptedCache(dir / "repo");
    EXPECT_FALSE(fs::exists(dir / "repo"));
    EXPECT_TRUE(log.contains("Successfully deleted corrupted cache at " + (dir / "repo").string()));
}

TEST(ModelCache, RobustFolderCreationRepairsOnlyBelowTheRoot) {
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    const fs::path root = dir / "Models";
    // Three levels in one step.
    ModelCache::createDirectoryRobustly(root / "r/a/b/c", root);
    EXPECT_TRUE(fs::is_directory(root / "r/a/b/c"));
    ModelCache::createDirectoryRobustly(root / "r/a/b/c", root);  // already there

    // A stray file where a folder must be is replaced, and the walk goes on.
    dir.write("Models/s/Encoder.mlmodelc", "leftover");
    ModelCache::createDirectoryRobustly(root / "s/Encoder.mlmodelc/weights/x", root);
    EXPECT_TRUE(fs::is_directory(root / "s/Encoder.mlmodelc/weights/x"));
    EXPECT_TRUE(log.contains("Removing file blocking directory creation: " + (root / "s/Encoder.mlmodelc").string()));

    // Without a root nothing is repaired.
    dir.write("Models/t/blocked", "x");
    // An empty root turns repair off, so the blocking file stays and the error reaches the caller.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(root / "t/blocked/y", ""), fs::filesystem_error);
    EXPECT_EQ(testsupport::readText(root / "t/blocked"), "x");

    // Never at or above the root.
    auto above = dir.write("outside", "keep me");
    // The blocking file lies beside the root, not below it, so it is kept even though a root was
    // given.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(dir / "outside/x", root), fs::filesystem_error);
    EXPECT_EQ(testsupport::readText(above), "keep me");

    // Never through a symbolic link: a link to a file stays, the call fails.
    auto target = dir.write("target.bin", "precious");
    fs::create_symlink(target, root / "link");
    EXPECT_THROW(ModelCache::createDirectoryRobustly(root / "link/sub", root), fs::filesystem_error);
    EXPECT_EQ(testsupport::readText(target), "precious");
    // This looks at the link itself, which the check of the target's text would not show to be
    // intact.
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    // A link to a folder is used as it is.
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", root / "linked");
    // The new folder lands where the link points, here outside the root.
    ModelCache::createDirectoryRobustly(root / "linked/sub", root);
    EXPECT_TRUE(fs::is_directory(dir / "elsewhere/sub"));
}
