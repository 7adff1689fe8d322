/*
 * Drives the engine's transcribe call against a scripted HTTP service on the loopback interface
 * and checks the requests it sends, the waits it makes, the errors it throws and the files it
 * leaves beside the audio. A Rig joins a temporary folder, the service and a recorded sleep that
 * moves a shared clock, so minutes of polling take no real time. A test scripts answers per job
 * id, or plants a cache or job file, before it calls transcribe. A fresh run goes upload, submit,
 * poll; its job file lasts until the job ends, and the cache file then holds the finished answer.
 */
#include "scribwell/core/Cloud/AssemblyAIEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "CloudFixtures.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/Cloud/CloudAudio.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;

namespace {

// Tests search the captured log and the job file for this exact text to show that the key was not
// written there, so it must not occur in them by chance.
const std::string key = "aai-secret-key";

// Plays the service: upload, create, and status answers scripted per job.
class FakeAssemblyAI {
public:
    // The handlers run on the server's threads while a test waits in transcribe, so each takes the
    // mutex before it touches the logs or the scripted answers.
    FakeAssemblyAI() {
        auto& s = server_.server();
        s.Post("/v2/upload", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            log_.push_back("upload");
            uploads_.push_back(req.body);
            // Keeps just the latest upload's headers, joined by a bar so that one comparison
            // covers both.
            uploadHeaders_ = req.get_header_value("authorization") + "|" + req.get_header_value("content-type");
            // The engine must hand this URL back as audio_url when it submits the job; the first
            // test compares the two.
            res.set_content(R"({"upload_url":"https://files.example/u1"})", "application/json");
        });
        s.Post("/v2/transcript", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            log_.push_back("submit");
            submitted_.push_back(req.body);
            res.set_content(json{{"id", nextId}}.dump(), "application/json");
        });
        // The path is matched after percent-decoding, so the id captured here is the plain one,
        // while the target logged below keeps the encoding that was sent.
        s.Get(R"(/v2/transcript/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            const std::string id = req.matches[1];
            log_.push_back("poll " + id);
            targets_.push_back(req.target);
            // An id with no script gets an empty queue here and so answers 404, as a job the
            // service doesn't know would.
            auto& queue = polls[id];
            if (queue.empty()) {
                res.status = 404;
                res.set_content(R"({"error":"not found"})", "application/json");
                return;
            }
            // A copy, since the pop below destroys the front entry before the answer is sent.
            auto [status, body] = queue.front();
            // The last entry stays in place. With {processing, completed} the first poll gets
            // processing, and the second and later ones get completed.
            if (queue.size() > 1) queue.pop_front();
            if (status == 0) {  // drop the connection before the body
                // Promises ten bytes and then gives up without sending one, so the client sees the
                // connection end in the middle of an answer.
                res.set_content_provider(10, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            }
            res.status = status;
            res.set_content(body, "application/json");
        });
        // Started after the routes are set, so no request can arrive before its handler exists.
        server_.start();
    }

    std::string base() const { return server_.baseUrl(); }
    // Returns a copy made under the lock, as the other getters do, so a test can inspect it
    // without racing the handlers.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<std::string> submitted() {
        std::lock_guard lock(mutex_);
        return submitted_;
    }
    std::vector<std::string> uploads() {
        std::lock_guard lock(mutex_);
        return uploads_;
    }
    std::string uploadHeaders() {
        std::lock_guard lock(mutex_);
        return uploadHeaders_;
    }
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

    // Status answers per job id; the last one repeats.
    std::map<std::string, std::deque<std::pair<int, std::string>>> polls;
    // Handed out as the id of each submitted job. Tests write to polls without taking the mutex,
    // and the same would hold here: change either one only while no request is in flight.
    std::string nextId = "job1";

private:
    std::mutex mutex_;
    std::vector<std::string> log_, submitted_, uploads_, targets_;
    std::string uploadHeaders_;
    // Declared last and so destroyed first, while the mutex, logs and scripts its handlers use
    // still exist.
    testsupport::LoopbackServer server_;
};

// Times are in milliseconds. Against the two-second tone from Rig, four utterances give two
// segments: the second is cut from 3.2 s to 2.0 s, and the last two start right at the end and are
// dropped. Tests that expect a size of 2 rely on this.
const std::string completed =
    R"({"status":"completed","text":"hello there","audio_duration":2,"utterances":[)"
    R"({"speaker":"A","text":"hello","start":100,"end":900},)"
    R"({"speaker":"B","text":"there","start":1500,"end":3200},)"
    R"({"speaker":"A","text":"late","start":2000,"end":2500},)"
    R"({"speaker":"B","text":"after","start":2000,"end":2600}]})";

// One test's whole world. Engines take their key, address, sleep and clock from options(), so two
// engines built in one Rig see the same service, folder and time.
struct Rig {
    testsupport::TempDir dir;
    FakeAssemblyAI service;
    cloudtest::RecordedSleep sleep;
    std::shared_ptr<double> clock = std::make_shared<double>(0);

    AssemblyAIEngine::Options options(std::vector<std::string> expected = {"ru", "en"}) {
        AssemblyAIEngine::Options o;
        o.apiKey = key;
        o.expected = std::move(expected);
        o.baseURL = service.base();
        // The callbacks hold copies, not references to the Rig. Copies of the sleep share one
        // record, which is why rig.sleep.waits() shows what the engine's copy was asked to wait.
        auto recorded = sleep;
        auto now = clock;
        // Waiting moves the engine's clock on, so polling deadlines pass in no time.
        o.sleep = [recorded, now](std::chrono::milliseconds d, std::stop_token t) {
            // Records the wait as asked, then moves the clock, which counts in seconds: a wait of
            // 10,000 ms adds 10.0.
            recorded(d, t);
            *now += static_cast<double>(d.count()) / 1000.0;
        };
        o.now = [now] { return *now; };
        return o;
    }
    // Writes the tone on the first call and returns the same file afterwards. Its two channels are
    // why the tests pass true to cacheURL for it.
    std::filesystem::path stereo() {
        auto p = dir / "audio.wav";
        if (!std::filesystem::exists(p)) cloudtest::writeTone(p, 2.0, 2);
        return p;
    }
};

// Takes seconds despite its name and returns milliseconds, to compare with the recorded waits:
// ms({10, 10}) is two waits of 10,000 ms.
std::vector<std::chrono::milliseconds> ms(std::initializer_list<int> seconds) {
    std::vector<std::chrono::milliseconds> out;
    for (int s : seconds) out.push_back(std::chrono::seconds(s));
    return out;
}

}  // namespace

TEST(AssemblyAIEngine, UploadsSubmitsPollsAndCachesTheResult) {
    Rig rig;
    // Three answers, two of them unfinished, so three polls and two waits are expected: there is
    // no wait before the first poll nor after the finished one.
    rig.service.polls["job1"] = {{200, R"({"status":"queued"})"}, {200, R"({"status":"processing"})"}, {200, completed}};
    AssemblyAIEngine engine(rig.options());
    EXPECT_EQ(engine.model(), "universal \u00B7 ru+en");
    const auto audio = rig.stereo();

    testing::internal::CaptureStderr();
    auto segments = engine.transcribe(audio);
    const std::string err = testing::internal::GetCapturedStderr();

    // Bounded to the 2.0 s file: 1.5-3.2 s is cut at the end; one starting at 2.0 s is dropped.
    EXPECT_EQ(segments, (std::vector<TranscriptSegment>{{0.1, 0.9, "hello", "A"}, {1.5, 2.0, "there", "B"}}));
    EXPECT_EQ(rig.service.log(), (std::vector<std::string>{"upload", "submit", "poll job1", "poll job1", "poll job1"}));
    EXPECT_EQ(rig.service.uploadHeaders(), key + "|application/octet-stream");
    EXPECT_EQ(rig.service.uploads().at(0), testsupport::readText(audio));
    // Compared as parsed JSON, so the order of the fields doesn't matter. The fallback language is
    // the first of the expected ones.
    EXPECT_EQ(json::parse(rig.service.submitted().at(0)),
              json::parse(R"({"audio_url":"https://files.example/u1","speaker_labels":true,"punctuate":true,)"
                          R"("format_text":true,"language_detection":true,"multichannel":true,)"
                          R"("language_detection_options":{"code_switching":true,"expected_languages":["ru","en"],)"
                          R"("fallback_language":"ru"}})"));
    EXPECT_EQ(rig.sleep.waits(), ms({10, 10}));
    EXPECT_THAT(err, HasSubstr("assemblyai: submitted job1\n"));
    EXPECT_EQ(err.find(key), std::string::npos);

    const auto cache = engine.cacheURL(audio, true);
    // The name is a digest of the scheme's tag, the file name, the model, the languages and the
    // channel mode, so a change to one of them leads to another cache file instead of an answer
    // made under other settings.
    EXPECT_EQ(cache.filename(), "transcript.assemblyai." +
                                    ProviderCache::digest({"code-switching-v1", "audio.wav", "universal", "ru+en",
                                                           "multichannel"}) +
                                    ".json");
    // The cache keeps the service's answer byte for byte, not the segments made from it, so
    // trimming to the file's length happens again on each read.
    EXPECT_EQ(testsupport::readText(cache), completed);
    EXPECT_FALSE(std::filesystem::exists(AssemblyAIEngine::jobURL(cache)));

    // A second run reads the cache and sends nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.transcribe(audio), segments);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("assemblyai: reusing cached " + cache.filename().string()));
    // Still the five entries of the first run.
    EXPECT_EQ(rig.service.log().size(), 5u);
}

TEST(AssemblyAIEngine, MonoFileWithoutLanguagesOrSpeechModel) {
    Rig rig;
    rig.service.polls["job1"] = {{200, R"({"status":"completed","text":"  just text \n"})"}};
    // With no expected languages the request carries neither a language list nor a fallback, just
    // the code-switching flag checked below.
    auto options = rig.options({});
    options.speechModel = "slam-1";
    AssemblyAIEngine engine(options);
    EXPECT_EQ(engine.model(), "slam-1 \u00B7 auto-detect");
    const auto mono = rig.dir / "mono.wav";
    cloudtest::writeTone(mono, 1.5, 1);
    testing::internal::CaptureStderr();
    auto segments = engine.transcribe(mono);
    testing::internal::GetCapturedStderr();
    // No utterances: the whole file as one segment without a speaker.
    EXPECT_EQ(segments, (std::vector<TranscriptSegment>{{0, 1.5, "just text", std::nullopt}}));
    auto body = json::parse(rig.service.submitted().at(0));
    EXPECT_FALSE(body.contains("multichannel"));
    EXPECT_EQ(body["language_detection_options"], json::parse(R"({"code_switching":true})"));
    EXPECT_EQ(body["speech_model"], "slam-1");
    // The channel mode is part of the name, so one file has separate caches for its mono and
    // multichannel answers.
    EXPECT_NE(engine.cacheURL(mono, false), engine.cacheURL(mono, true));
    EXPECT_TRUE(std::filesystem::exists(engine.cacheURL(mono, false)));
}

// Plants an answer as the cache, so segments are built without the service. Utterances that all
// lie past the end give an empty list, while an answer with no text but blanks is an error: the
// first held speech, the second none.
TEST(AssemblyAIEngine, BuildsSegmentsFromACachedAnswer) {
    struct Case {
        const char* name;
        std::string answer;
        std::vector<TranscriptSegment> expected;
        bool empty;
    } cases[] = {
        {"utterances", completed, {{0.1, 0.9, "hello", "A"}, {1.5, 2.0, "there", "B"}}, false},
        {"no speaker kept absent", R"({"status":"completed","utterances":[{"text":"x","start":0,"end":500}]})",
         {{0, 0.5, "x", std::nullopt}}, false},
        {"all out of range", R"({"status":"completed","utterances":[{"text":"x","start":2000,"end":2500}]})", {}, false},
        {"blank text", R"({"status":"completed","text":" \n\t","utterances":[]})", {}, true},
        {"no text at all", R"({"status":"completed"})", {}, true},
        {"only Unicode blanks", R"({"status":"completed","text":"\u00a0\u3000\u2028"})", {}, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        AssemblyAIEngine engine(rig.options());
        const auto audio = rig.stereo();
        // The bare file name is enough because the cache lies in the same folder as the audio.
        rig.dir.write(engine.cacheURL(audio, true).filename().string(), c.answer);
        testing::internal::CaptureStderr();
        try {
            EXPECT_EQ(engine.transcribe(audio), c.expected) << c.name;
            // Reached only when transcribe returned, so a case that should have thrown fails here.
            EXPECT_FALSE(c.empty) << c.name;
        } catch (const AssemblyAIEngine::EngineError& e) {
            EXPECT_TRUE(c.empty) << c.name;
            EXPECT_EQ(e.kind(), AssemblyAIEngine::EngineError::Kind::empty);
            EXPECT_TRUE(e.isPermanent());
            EXPECT_STREQ(e.what(), "assemblyai returned no speech");
        }
        // Ends the capture on both paths, returned or thrown; GoogleTest allows one stderr capture
        // at a time, and the next round starts its own.
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rig.service.log().empty()) << c.name;
    }
}

TEST(AssemblyAIEngine, IgnoresAnUnfinishedOrBrokenCache) {
    for (std::string cached : {R"({"status":"processing"})", "{broken"}) {
        Rig rig;
        rig.service.polls["job1"] = {{200, completed}};
        AssemblyAIEngine engine(rig.options());
        const auto audio = rig.stereo();
        rig.dir.write(engine.cacheURL(audio, true).filename().string(), cached);
        testing::internal::CaptureStderr();
        EXPECT_EQ(engine.transcribe(audio).size(), 2u);
        testing::internal::GetCapturedStderr();
        // A cache that can't be used counts as none: the run begins again from the upload.
        EXPECT_EQ(rig.service.log().front(), "upload") << cached;
    }
}

// A job file is resumed if its key digest matches or is absent. A 401 or 404 for a resumed job
// leads to a new submission, whereas a 401 for a job submitted in the same run is thrown to the
// caller.
TEST(AssemblyAIEngine, ResumesAJobFromItsJobFile) {
    struct Case {
        const char* name;
        json job;
        std::deque<std::pair<int, std::string>> oldJob;
        std::vector<std::string> log;
        const char* line;
    } cases[] = {
        {"no key recorded", {{"id", "old"}}, {{200, completed}}, {"poll old"}, "assemblyai: resuming old\n"},
        {"same key", {{"id", "old"}, {"key", AssemblyAIEngine::digest(key)}}, {{200, completed}}, {"poll old"},
         "assemblyai: resuming old\n"},
        {"another key", {{"id", "old"}, {"key", AssemblyAIEngine::digest("other")}}, {{200, completed}},
         {"upload", "submit", "poll job1"}, "assemblyai: old was submitted with another key — submitting again\n"},
        {"gone", {{"id", "old"}}, {{404, "{}"}}, {"poll old", "upload", "submit", "poll job1"},
         "assemblyai: old is gone (assemblyai poll was rejected: HTTP 404 {}) — submitting again\n"},
        {"refused", {{"id", "old"}}, {{401, "{}"}}, {"poll old", "upload", "submit", "poll job1"}, "is gone"},
        {"unusable id", {{"id", ".."}}, {}, {"upload", "submit", "poll job1"}, "submitted job1"},
        {"not a job", json::array({1, 2}), {}, {"upload", "submit", "poll job1"}, "submitted job1"},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Empty for the last two cases, where the expected log shows that the old id must not be
        // polled at all.
        rig.service.polls["old"] = c.oldJob;
        rig.service.polls["job1"] = {{200, R"({"status":"processing"})"}, {200, completed}};
        AssemblyAIEngine engine(rig.options());
        const auto audio = rig.stereo();
        const auto job = AssemblyAIEngine::jobURL(engine.cacheURL(audio, true));
        rig.dir.write(job.filename().string(), c.job.dump());
        testing::internal::CaptureStderr();
        EXPECT_EQ(engine.transcribe(audio).size(), 2u) << c.name;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.line)) << c.name;
        auto log = rig.service.log();
        // The new job needs two polls, so "poll job1" appears twice in a row; adjacent repeats are
        // folded to let one expected list fit each case.
        log.erase(std::unique(log.begin(), log.end()), log.end());
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_FALSE(std::filesystem::exists(job)) << c.name;
    }
}

TEST(AssemblyAIEngine, KeepsTheJobAcrossATimeOutAndResumesIt) {
    Rig rig;
    rig.service.polls["job1"] = {{200, R"({"status":"processing"})"}};
    auto options = rig.options();
    // In seconds of the Rig's clock. The job stays in processing and each wait adds ten, so the
    // limit is reached after a handful of polls.
    options.timing.pollTimeout = 60;
    AssemblyAIEngine engine(options);
    const auto audio = rig.stereo();
    const auto job = AssemblyAIEngine::jobURL(engine.cacheURL(audio, true));
    testing::internal::CaptureStderr();
    try {
        engine.transcribe(audio);
        ADD_FAILURE();
    } catch (const AssemblyAIEngine::EngineError& e) {
        EXPECT_EQ(e.kind(), AssemblyAIEngine::EngineError::Kind::timedOut);
        EXPECT_FALSE(e.isPermanent());
        EXPECT_FALSE(e.isEnvironmental());
    }
    // The job file keeps the id and only a digest of the key.
    auto saved = platform::readJsonFile(job);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (json{{"id", "job1"}, {"key", AssemblyAIEngine::digest(key)}}));
    EXPECT_EQ(testsupport::readText(job).find(key), std::string::npos);

    // After a "restart" (a new engine), the same job is polled again.
    rig.service.polls["job1"] = {{200, completed}};
    // Shares nothing with the first engine but the options and the folder, so it can learn of job1
    // only from the job file.
    AssemblyAIEngine again(options);
    EXPECT_EQ(again.transcribe(audio).size(), 2u);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("assemblyai: resuming job1\n"));
    auto log = rig.service.log();
    // Counted over both runs: the second one sent no audio.
    EXPECT_EQ(std::count(log.begin(), log.end(), "upload"), 1);
    EXPECT_FALSE(std::filesystem::exists(job));
}

TEST(AssemblyAIEngine, AFailedJobDropsItsJobFile) {
    for (std::string message : {"Audio is too short", "File has NO SPOKEN AUDIO in it"}) {
        Rig rig;
        rig.service.polls["job1"] = {{200, json{{"status", "error"}, {"error", message}}.dump()}};
        AssemblyAIEngine engine(rig.options());
        const auto audio = rig.stereo();
        testing::internal::CaptureStderr();
        try {
            engine.transcribe(audio);
            ADD_FAILURE();
        } catch (const AssemblyAIEngine::EngineError& e) {
            EXPECT_EQ(e.kind(), AssemblyAIEngine::EngineError::Kind::transcriptFailed);
            EXPECT_EQ(std::string(e.what()), "assemblyai returned an error: " + message);
            // The test's own way to pick out the second message: a file without speech fails for
            // good, one called too short does not.
            EXPECT_EQ(e.isPermanent(), message.find("SPOKEN") != std::string::npos);
        }
        testing::internal::GetCapturedStderr();
        // A failed job has nothing left to poll, so its file must go or the next run would resume
        // it.
        EXPECT_FALSE(std::filesystem::exists(AssemblyAIEngine::jobURL(engine.cacheURL(audio, true))));
    }
}

TEST(AssemblyAIEngine, ToleratesABoundedRunOfPollFailures) {
    {
        Rig rig;
        // Twelve failures in a row are borne. The processing answer between the two runs of twelve
        // starts the count afresh, so 24 failures in all still end in a result.
        std::deque<std::pair<int, std::string>> answers(12, {503, "busy"});
        answers.push_back({200, R"({"status":"processing"})"});
        answers.insert(answers.end(), 12, {503, "busy"});
        answers.push_back({200, completed});
        rig.service.polls["job1"] = answers;
        AssemblyAIEngine engine(rig.options());
        testing::internal::CaptureStderr();
        EXPECT_EQ(engine.transcribe(rig.stereo()).size(), 2u);
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("assemblyai: poll failed (assemblyai poll failed: HTTP 503 busy) — asking again shortly\n"));
        // 20, 40, 80, 160 then 300 s; the success between the runs resets the count.
        auto run = ms({20, 40, 80, 160, 300, 300, 300, 300, 300, 300, 300, 300});
        std::vector<std::chrono::milliseconds> expected = run;
        // The ordinary wait after a processing answer; the next failure then starts again at 20 s.
        expected.push_back(10s);
        expected.insert(expected.end(), run.begin(), run.end());
        EXPECT_EQ(rig.sleep.waits(), expected);
    }
    {
        Rig rig;
        rig.service.polls["job1"] = {{503, "busy"}};
        AssemblyAIEngine engine(rig.options());
        testing::internal::CaptureStderr();
        try {
            engine.transcribe(rig.stereo());
            ADD_FAILURE();
        } catch (const CloudHTTP::Failure& f) {
            EXPECT_EQ(f.kind(), CloudHTTP::Failure::Kind::unavailable);
        }
        testing::internal::GetCapturedStderr();
        auto log = rig.service.log();
        // Twelve failures waited out, and the thirteenth thrown.
        EXPECT_EQ(std::count(log.begin(), log.end(), "poll job1"), 13);
        // The service being unavailable says nothing about the job itself, so its file stays for a
        // later run to resume.
        EXPECT_TRUE(std::filesystem::exists(AssemblyAIEngine::jobURL(engine.cacheURL(rig.stereo(), true))));
    }
}

TEST(AssemblyAIEngine, ThrowsPollFailuresThatRetryingCannotMend) {
    struct Case {
        std::pair<int, std::string> answer;
        CloudHTTP::Failure::Kind kind;
    } cases[] = {{{401, "no"}, CloudHTTP::Failure::Kind::unauthorized},
                 {{400, "no"}, CloudHTTP::Failure::Kind::rejected},
                 {{200, R"({"no_status":1})"}, CloudHTTP::Failure::Kind::malformed}};
    for (const auto& c : cases) {
        Rig rig;
        rig.service.polls["job1"] = {c.answer};
        AssemblyAIEngine engine(rig.options());
        testing::internal::CaptureStderr();
        try {
            engine.transcribe(rig.stereo());
            ADD_FAILURE();
        } catch (const CloudHTTP::Failure& f) {
            EXPECT_EQ(f.kind(), c.kind);
        }
        testing::internal::GetCapturedStderr();
        // No wait at all: the first such answer is thrown at once, without the backoff that a 503
        // gets.
        EXPECT_TRUE(rig.sleep.waits().empty());
    }
}

TEST(AssemblyAIEngine, ATamperedJobIdStaysOnePathSegment) {
    Rig rig;
    // Scripted under the plain id, since the service looks it up after decoding the path.
    rig.service.polls["../../v1/evil?x=1"] = {{200, completed}};
    AssemblyAIEngine engine(rig.options());
    const auto audio = rig.stereo();
    rig.dir.write(AssemblyAIEngine::jobURL(engine.cacheURL(audio, true)).filename().string(),
                  json{{"id", "../../v1/evil?x=1"}}.dump());
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.transcribe(audio).size(), 2u);
    testing::internal::GetCapturedStderr();
    // Slashes, the question mark and the equals sign are encoded, so the id can neither climb out
    // of /v2/transcript/ nor add a query.
    EXPECT_EQ(rig.service.targets(), std::vector<std::string>{"/v2/transcript/..%2F..%2Fv1%2Fevil%3Fx%3D1"});
}

TEST(AssemblyAIEngine, RefusesAnEmptyFileAndAMissingKey) {
    Rig rig;
    AssemblyAIEngine engine(rig.options());
    const auto empty = rig.dir / "empty.wav";
    cloudtest::writeTone(empty, 0, 2);
    EXPECT_THROW(engine.transcribe(empty), CorruptAudioFile);
    EXPECT_THROW(engine.transcribe(rig.dir / "missing.wav"), CorruptAudioFile);
    // Both files are turned down before a request is made.
    EXPECT_TRUE(rig.service.log().empty());

    auto options = rig.options();
    // A missing key is reported by the constructor, so no engine exists to call. It is marked
    // environmental, as the setup is at fault and not the audio.
    options.apiKey.reset();
    try {
        AssemblyAIEngine missing(options);
        ADD_FAILURE();
    } catch (const AssemblyAIEngine::EngineError& e) {
        EXPECT_EQ(e.kind(), AssemblyAIEngine::EngineError::Kind::noAPIKey);
        EXPECT_TRUE(e.isEnvironmental());
        EXPECT_THAT(std::string(e.what()), HasSubstr("keys/assemblyai (chmod 600), set ASSEMBLYAI_API_KEY"));
    }
}

TEST(AssemblyAIEngine, CancellationDuringAWaitKeepsTheJob) {
    Rig rig;
    rig.service.polls["job1"] = {{200, R"({"status":"processing"})"}};
    auto options = rig.options();
    // Throws from the first wait, as a cancelled sleep would. By then the job has been submitted
    // and polled once, so its file must already be on disk.
    options.sleep = [](std::chrono::milliseconds, std::stop_token) { throw platform::CancelledError(); };
    AssemblyAIEngine engine(options);
    const auto audio = rig.stereo();
    testing::internal::CaptureStderr();
    EXPECT_THROW(engine.transcribe(audio), platform::CancelledError);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::exists(AssemblyAIEngine::jobURL(engine.cacheURL(audio, true))));
    EXPECT_FALSE(std::filesystem::exists(engine.cacheURL(audio, true)));
}

TEST(AssemblyAIEngine, ADroppedPollConnectionIsWaitedOut) {
    Rig rig;
    rig.service.polls["job1"] = {{0, ""}, {200, completed}};
    AssemblyAIEngine engine(rig.options());
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.transcribe(rig.stereo()).size(), 2u);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("— asking again shortly\n"));
    // A cut connection counts as a failed poll: the wait is the backoff's first step of 20 s, not
    // the ordinary 10 s.
    EXPECT_EQ(rig.sleep.waits(), ms({20}));
}
