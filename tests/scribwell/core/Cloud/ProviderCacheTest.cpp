/*
 * Pins down how cached provider answers are named and found, and how a cloud service is judged
 * reachable. The cache tests compare fixed digests and a folder of look-alike names; the probe
 * tests run against loopback servers that refuse, are gone or answer too late.
 */
#include "scribwell/core/Cloud/ProviderCache.h"

#include <gtest/gtest.h>

#include <thread>

#include "scribwell/core/Cloud/CloudService.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;

TEST(ProviderCache, DigestJoinsPartsWithTheUnitSeparator) {
    // Cache file names contain these 16 hex digits, so a changed result would leave existing
    // cached answers unfound. The separator keeps {"a", "b"} apart from {"ab"}.
    EXPECT_EQ(ProviderCache::digest({"abc"}), "ba7816bf8f01cfea");
    EXPECT_EQ(ProviderCache::digest({"a", "b"}), "f04cdced9736a69d");
    EXPECT_EQ(ProviderCache::digest({"ab"}), "fb8e20fc2e4c3f24");
    EXPECT_EQ(ProviderCache::digest({}), "e3b0c44298fc1c14");
}

TEST(ProviderCache, FindsOnlyProviderResultFiles) {
    testsupport::TempDir dir;
    for (const char* name : {"transcript.json", "transcript.whisper.abcdef.json", "transcript.openai.abcdefabcdefabcd.json",
                             "transcript.assemblyai.abcdefabcdefabcd.json", "transcript.openai.abcdefabcdefabcd.txt",
                             "transcript.openaix.json", "transcript.elevenlabs.0123.channel2.json"})
        dir.write(name, "{}");
    // The provider's name must be followed by a dot, which rules out "openaix", and the extension
    // must be .json. The result is sorted by path, neither in the order written nor in that of
    // providers().
    EXPECT_EQ(ProviderCache::files(dir.path()),
              (std::vector<std::filesystem::path>{dir / "transcript.assemblyai.abcdefabcdefabcd.json",
                                                  dir / "transcript.elevenlabs.0123.channel2.json",
                                                  dir / "transcript.openai.abcdefabcdefabcd.json"}));
    // A folder that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE(ProviderCache::files(dir / "missing").empty());
    EXPECT_EQ(ProviderCache::providers(), (std::vector<std::string>{"assemblyai", "openai", "elevenlabs"}));
}

TEST(CloudProbe, AnyAnswerMeansReachable) {
    testsupport::LoopbackServer server;
    std::vector<std::string> seen;
    std::mutex mutex;
    // Every service's probe path answers with a failure status: still reachable.
    auto refuse = [&](int status) {
        // The status is captured by value because the parameter is gone once refuse returns; the
        // list and the mutex outlive the handlers and are taken by reference.
        return [&, status](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            seen.push_back(req.method + " " + req.path + " auth=" + req.get_header_value("authorization") +
                           req.get_header_value("xi-api-key"));
            res.status = status;
        };
    };
    // cpp-httplib passes HEAD requests to Get handlers, so these routes catch the probes.
    server.server().Get("/v2/transcript", refuse(401));
    server.server().Get("/v1/models", refuse(503));
    server.server().Get("/v1/user", refuse(404));
    server.start();
    for (auto s : allCloudServices()) EXPECT_TRUE(reachable(s, server.baseUrl())) << rawValue(s);
    // Nothing follows "auth=", so the probe sends no key in either header.
    EXPECT_EQ(seen, (std::vector<std::string>{"HEAD /v2/transcript auth=", "HEAD /v1/models auth=",
                                              "HEAD /v1/user auth="}));
    EXPECT_EQ(probeURL(CloudService::openAI), "https://api.openai.com/v1/models");
}

TEST(CloudProbe, NoAnswerMeansUnreachable) {
    std::string closed;
    {
        // The inner block destroys the server before the probe, which leaves an address where
        // nothing listens.
        testsupport::LoopbackServer server;
        server.start();
        closed = server.baseUrl();
    }
    EXPECT_FALSE(reachable(CloudService::assemblyAI, closed));

    testsupport::LoopbackServer slow;
    slow.server().Get("/v1/user", [](const httplib::Request&, httplib::Response&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    });
    slow.start();
    // The limit is 0.2 s and the handler takes 0.6 s, so a late answer counts as none.
    EXPECT_FALSE(reachable(CloudService::elevenLabs, slow.baseUrl(), 0.2));
}
