/*
 * Checks the OpenAI transcription engine against a local server that replies from a queue of
 * prepared answers and records what it received. A test writes a tone file, runs transcribe, then
 * looks at the form fields, the segments, the cache files and the messages on stderr. Small mixes
 * go out whole; larger ones are cut into pieces that are cached one by one, so a failed run can be
 * resumed. The handler and the test share the queue and the records under a mutex. Parsing rules
 * are checked without a server through the static segments function.
 */
#include "scribwell/core/Cloud/OpenAITranscriptionEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <mutex>

#include "CloudFixtures.h"
#include "platform/env/Environment.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;

namespace {

// One request as the server saw it. The uploaded bytes are kept as well, so a test can prove that
// a small mix is sent unchanged.
struct Received {
    std::string authorization;
    std::map<std::string, std::string> fields;
    std::string fileName, fileType, fileBytes;
    std::vector<std::string> scratchBodies;  // request body files seen while the request ran, with their modes
};

// Plays the transcription endpoint: answers in turn (the last repeats).
class FakeOpenAI {
public:
    // Needs at least one answer, since the handler reads the front of the queue without checking
    // that there is one.
    explicit FakeOpenAI(std::deque<std::pair<int, std::string>> answers) : answers_(std::move(answers)) {
        server_.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            Received r;
            std::error_code ignoreMissing;
            r.authorization = req.get_header_value("authorization");
            for (const auto& [name, part] : req.files) {
                if (name == "file") {
                    r.fileName = part.filename;
                    r.fileType = part.content_type;
                    r.fileBytes = part.content;
                } else {
                    r.fields[name] = part.content;
                }
            }
            // Looks into the scratch folder while the client is still waiting, as the body file is
            // gone once transcribe returns. If no folder is set, the path doesn't exist; the error
            // code overload then gives an empty range instead of throwing. The field is read
            // before the lock is taken, so a test must set it before the first request.
            for (const auto& entry : std::filesystem::directory_iterator(scratch.empty() ? "/nonexistent" : scratch,
                                                                         ignoreMissing)) {
                const std::string name = entry.path().filename();
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test that skips other files in the folder.
                if (name.rfind("Vesk ScribWell-openai-", 0) != 0) continue;
                struct stat st {};
                ::stat(entry.path().c_str(), &st);
                char mode[8];
                // The mask drops the file type bits and leaves the permissions, at most three
                // octal digits such as "600", which fit the buffer with the closing null.
                std::snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
                r.scratchBodies.push_back(mode);
            }
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(r));
            auto [status, body] = answers_.front();
            // The last answer stays in the queue, so a retry or a later piece beyond the prepared
            // ones gets it again.
            if (answers_.size() > 1) answers_.pop_front();
            res.status = status;
            res.set_content(body, "application/json");
        });
        server_.start();
    }
    std::string base() const { return server_.baseUrl(); }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The private scratch folder of the test, where request bodies must be.
    std::filesystem::path scratch;

    // Replaces what is left of the queue but keeps the recorded requests, so counts continue from
    // the earlier run.
    void answer(std::deque<std::pair<int, std::string>> answers) {
        std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<int, std::string>> answers_;
    std::vector<Received> received_;
    testsupport::LoopbackServer server_;
};

// Four segments of which three survive: " Hi \n" is trimmed, the second ends before it starts and
// becomes 5.0–5.0, the blank third is dropped, and the fourth has no speaker. The segments run to
// 9.0 although the duration says 3, and they aren't cut to it.
const std::string diarized = R"({"text":"hi there","duration":3,"segments":[)"
                             R"({"start":0.5,"end":1.5,"text":" Hi \n","speaker":"A","id":"seg_0"},)"
                             R"({"start":5.0,"end":4.2,"text":"there","speaker":"B"},)"
                             R"({"start":6.0,"end":7.0,"text":"  ","speaker":"A"},)"
                             R"({"start":8.0,"end":9.0,"text":"unlabelled"}]})";

// One expected language is sent as a fixed language; with two, the service is left to detect it.
// The default of one is why the digests in most tests contain "en".
OpenAITranscriptionEngine::Options openAIOptions(const std::string& base, cloudtest::RecordedSleep sleep,
                                                 std::vector<std::string> expected = {"en"}) {
    OpenAITranscriptionEngine::Options o;
    o.apiKey = "sk-test";
    o.expected = std::move(expected);
    o.baseURL = base;
    o.sleep = sleep;
    return o;
}

}  // namespace

TEST(OpenAITranscriptionEngine, SendsASmallMixWholeAndCachesTheAnswer) {
    testsupport::TempDir dir;
    const auto mixed = dir / "mixed.wav";
    cloudtest::writeTone(mixed, 3, 1);
    // A scratch folder of this test's own, so parallel tests can't be seen in it.
    testsupport::TempDir tmp;
    platform::Environment::Scope environment({{"TMPDIR", tmp.path().string()}});
    FakeOpenAI service({{200, diarized}});
    // Asked for only after the environment scope above is in place, so that the folder found is
    // the one inside this test's TMPDIR.
    service.scratch = platform::PrivateTemp::directory();
    cloudtest::RecordedSleep sleep;
    OpenAITranscriptionEngine engine(openAIOptions(service.base(), sleep));
    EXPECT_EQ(engine.model(), "gpt-4o-transcribe-diarize");
    EXPECT_EQ(engine.input(), TranscriptionInput::mixed);

    // GoogleTest allows one stderr capture at a time, so this one has to be collected before the
    // next is started further down.
    testing::internal::CaptureStderr();
    auto segments = engine.transcribe(mixed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(segments, (std::vector<TranscriptSegment>{{0.5, 1.5, "Hi", "A"},
                                                        {5.0, 5.0, "there", "B"},
                                                        {8.0, 9.0, "unlabelled", std::nullopt}}));
    // The message about pieces is printed only when the mix is cut, so its absence shows that the
    // file went out whole.
    EXPECT_EQ(err.find("pieces"), std::string::npos);

    auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].authorization, "Bearer sk-test");
    // Compared as a whole map, so an extra field fails the test as surely as a missing one.
    EXPECT_EQ(received[0].fields, (std::map<std::string, std::string>{{"model", "gpt-4o-transcribe-diarize"},
                                                                      {"response_format", "diarized_json"},
                                                                      {"chunking_strategy", "auto"},
                                                                      {"language", "en"}}));
    EXPECT_EQ(received[0].fileName, "mixed.wav");
    EXPECT_EQ(received[0].fileType, "audio/wav");
    EXPECT_EQ(received[0].fileBytes, testsupport::readText(mixed));
    // The request body sat in the private scratch folder, readable by us alone, and is gone now.
    EXPECT_EQ(received[0].scratchBodies, std::vector<std::string>{"600"});
    EXPECT_TRUE(cloudtest::names(service.scratch).empty());

    // The parts are the file name, the model, the language, the request limit and the number of
    // pieces. The cutting test below has 2000000 and 3 in the last two places, so answers for a
    // differently cut mix are never mixed up with these.
    const std::string digest =
        ProviderCache::digest({"mixed.wav", "gpt-4o-transcribe-diarize", "en", "26214400", "1"});
    EXPECT_EQ(testsupport::readText(dir / ("transcript.openai." + digest + ".json")), diarized);
    EXPECT_FALSE(std::filesystem::exists(dir / "openai-slices"));

    // Run again: the cached answer is used.
    testing::internal::CaptureStderr();
    // Equal segments from the cached body show that the parsing rules give the same result on a
    // stored answer as on a fresh one.
    EXPECT_EQ(engine.transcribe(mixed), segments);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("openai: reusing cached transcript.openai." + digest + ".json\n"));
    EXPECT_EQ(service.received().size(), 1u);
}

TEST(OpenAITranscriptionEngine, DetectsTheLanguageWhenTwoAreExpected) {
    testsupport::TempDir dir;
    const auto mixed = dir / "mixed.wav";
    cloudtest::writeTone(mixed, 1, 1);
    FakeOpenAI service({{200, diarized}});
    OpenAITranscriptionEngine engine(openAIOptions(service.base(), {}, {"ru", "en"}));
    engine.transcribe(mixed);
    // The language field is left out entirely, and "detect" takes its place in the digest. Answers
    // with a fixed language and with a detected one therefore have separate cache files.
    EXPECT_EQ(service.received().at(0).fields.count("language"), 0u);
    const std::string digest =
        ProviderCache::digest({"mixed.wav", "gpt-4o-transcribe-diarize", "detect", "26214400", "1"});
    EXPECT_TRUE(std::filesystem::exists(dir / ("transcript.openai." + digest + ".json")));
}

// The first run stores two of three pieces and fails on the last; the second must send that one
// alone and still return all three in order.
TEST(OpenAITranscriptionEngine, CutsALargeMixIntoPiecesAndResumesAfterAFailure) {
    testsupport::TempDir dir;
    const auto mixed = dir / "mixed.wav";
    cloudtest::writeTone(mixed, 130, 1);  // about 4.2 MB
    // Times count from the start of the piece and are the same in each answer, so only the
    // engine's own offsets can tell the results apart.
    const auto piece = [](const char* speaker) {
        return json{{"segments", {{{"start", 1.0}, {"end", 2.0}, {"text", "words"}, {"speaker", speaker}}}}}.dump();
    };
    // Piece 3 fails first.
    FakeOpenAI service({{200, piece("A")}, {200, piece("B")}, {400, R"({"error":"bad"})"}});
    cloudtest::RecordedSleep sleep;
    auto o = openAIOptions(service.base(), sleep);
    // The first term is about 53 s, so the minimum of 60 s wins. The 130 s mix is then cut at 60
    // and 120, which leaves a last piece of about 10 s.
    o.requestLimit = 2000000;  // pieces of max(2e6 x 0.85 x 130 / size, 60) = 60 s
    OpenAITranscriptionEngine engine(o);

    testing::internal::CaptureStderr();
    EXPECT_THROW(engine.transcribe(mixed), CloudHTTP::Failure);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("openai: 3 pieces — the mix is over the API's limit\n"));
    auto received = service.received();
    // Exactly three requests: the 400 answer is final and isn't tried again, unlike the 500 in the
    // next test.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].fileName, "slice-000.m4a");
    EXPECT_EQ(received[0].fileType, "audio/mp4");
    // The cut pieces stay on disk after a failure and are removed only when the whole mix is done,
    // as the end of this test checks.
    EXPECT_TRUE(std::filesystem::exists(dir / "openai-slices"));
    const std::string digest =
        ProviderCache::digest({"mixed.wav", "gpt-4o-transcribe-diarize", "en", "2000000", "3"});
    // Cache files number the pieces from 1 while the slice files count from 0, so slice-002.m4a
    // belongs to the answer ending in .3.json.
    EXPECT_TRUE(std::filesystem::exists(dir / ("transcript.openai." + digest + ".1.json")));
    EXPECT_TRUE(std::filesystem::exists(dir / ("transcript.openai." + digest + ".2.json")));
    EXPECT_FALSE(std::filesystem::exists(dir / ("transcript.openai." + digest + ".3.json")));

    // The 400 was the last answer and would be repeated, so the queue has to be replaced before
    // the second run.
    service.answer({{200, piece("A")}});
    testing::internal::CaptureStderr();
    auto segments = engine.transcribe(mixed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("openai: reusing cached transcript.openai." + digest + ".1.json\n"));
    EXPECT_THAT(err, HasSubstr("openai: reusing cached transcript.openai." + digest + ".2.json\n"));
    received = service.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].fileName, "slice-002.m4a");
    ASSERT_EQ(segments.size(), 3u);
    // Letters are given afresh in each piece, so "A" in piece 1 and "A" in piece 3 need not be the
    // same voice. The piece number in front keeps them apart.
    const char* speakers[] = {"1A", "2B", "3A"};
    for (int i = 0; i < 3; ++i) {
        // Expected starts are the piece's offset plus 1.0, so 1, 61 and 121 s, with a tolerance of
        // 0.05 s.
        EXPECT_NEAR(segments[i].start, 60.0 * i + 1.0, 0.05);
        EXPECT_EQ(segments[i].speaker, speakers[i]);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "openai-slices"));
}

// The blocks use the same mix and folder, so a block can reach its own fake only if no earlier
// block left a cached answer behind.
TEST(OpenAITranscriptionEngine, ReportsServiceFailures) {
    testsupport::TempDir dir;
    const auto mixed = dir / "mixed.wav";
    cloudtest::writeTone(mixed, 1, 1);
    {
        // A server error, then success after the back-off.
        FakeOpenAI service({{500, "oops"}, {200, diarized}});
        cloudtest::RecordedSleep sleep;
        OpenAITranscriptionEngine engine(openAIOptions(service.base(), sleep));
        EXPECT_EQ(engine.transcribe(mixed).size(), 3u);
        // This fake sends no Retry-After header, so the 2 s are the engine's own first back-off.
        EXPECT_EQ(sleep.waits(), std::vector<std::chrono::milliseconds>{2s});
        // Removes the one cached answer; otherwise the refused key in the next block would never
        // be met.
        std::filesystem::remove(ProviderCache::files(dir.path()).at(0));
    }
    {
        FakeOpenAI service({{401, R"({"error":"bad key"})"}});
        OpenAITranscriptionEngine engine(openAIOptions(service.base(), {}));
        try {
            engine.transcribe(mixed);
            ADD_FAILURE();
        } catch (const CloudHTTP::Failure& f) {
            EXPECT_STREQ(f.what(), R"(openai transcription refused the API key: HTTP 401 {"error":"bad key"})");
            // A refused key counts as a fault of the setup, not of the recording.
            EXPECT_TRUE(f.isEnvironmental());
        }
    }
    {
        // The segment lacks its end and text, so the body is valid JSON but not a valid answer.
        // The message quotes the body to show what came back.
        FakeOpenAI service({{200, R"({"segments":[{"start":1}]})"}});
        OpenAITranscriptionEngine engine(openAIOptions(service.base(), {}));
        try {
            engine.transcribe(mixed);
            ADD_FAILURE();
        } catch (const CloudHTTP::Failure& f) {
            EXPECT_STREQ(f.what(), R"(openai transcription returned a body Vesk can't read: {"segments":[{"start":1}]})");
        }
        // The body is parsed before it is stored: an unreadable answer in the cache would make
        // each later run fail as well.
        EXPECT_TRUE(ProviderCache::files(dir.path()).empty());
    }
    {
        // Both the text and the only segment are blank. That is a readable answer, so the error is
        // the engine's own "no speech", marked permanent, and not an HTTP failure.
        FakeOpenAI service({{200, R"({"text":"  ","segments":[{"start":1,"end":2,"text":" "}]})"}});
        OpenAITranscriptionEngine engine(openAIOptions(service.base(), {}));
        try {
            engine.transcribe(mixed);
            ADD_FAILURE();
        } catch (const OpenAITranscriptionEngine::EngineError& e) {
            EXPECT_STREQ(e.what(), "openai returned no speech");
            EXPECT_TRUE(e.isPermanent());
        }
    }
}

// The second argument of segments is the piece's offset in seconds, the third its number. The
// number is put before a speaker's letter but isn't used alone: a segment with no speaker stays
// unlabelled even in piece "2".
TEST(OpenAITranscriptionEngine, TurnsAnswersIntoSegments) {
    using R = OpenAITranscriptionEngine::Response;
    auto parse = [](const char* text) { return R::fromJSON(json::parse(text)); };
    // Text alone: one segment over the stated duration, at the piece's offset.
    EXPECT_EQ(OpenAITranscriptionEngine::segments(parse(R"({"text":"  Hello \n","duration":12.5})"), 1114.1, "2"),
              (std::vector<TranscriptSegment>{{1114.1, 1126.6, "Hello", std::nullopt}}));
    // An empty segment list falls back to the text, just like a missing one. Without a duration
    // the segment has no length and ends where it starts.
    EXPECT_EQ(OpenAITranscriptionEngine::segments(parse(R"({"text":"Hello","segments":[]})"), 0, std::nullopt),
              (std::vector<TranscriptSegment>{{0, 0, "Hello", std::nullopt}}));
    EXPECT_TRUE(OpenAITranscriptionEngine::segments(parse(R"({})"), 0, std::nullopt).empty());
    // No-break and ideographic spaces are blanks too.
    EXPECT_TRUE(OpenAITranscriptionEngine::segments(
                    parse(R"({"segments":[{"start":0,"end":1,"text":"\u00a0\u3000"}],"text":"\u2028"})"), 0,
                    std::nullopt)
                    .empty());
    EXPECT_EQ(OpenAITranscriptionEngine::segments(parse(R"({"text":"\u00a0Hi\u3000","duration":1})"), 0, std::nullopt),
              (std::vector<TranscriptSegment>{{0, 1, "Hi", std::nullopt}}));
    // The end is raised to the start and the offset added: 5.0–4.2 at offset 10 gives 15.0–15.0,
    // not 15.0–14.2.
    EXPECT_EQ(OpenAITranscriptionEngine::segments(
                  parse(R"({"segments":[{"start":5.0,"end":4.2,"text":"x","speaker":"B"}]})"), 10, "3"),
              (std::vector<TranscriptSegment>{{15.0, 15.0, "x", "3B"}}));
    // A segment must have its text, whereas the top-level text, duration and segment list may each
    // be missing.
    EXPECT_THROW(parse(R"({"segments":[{"start":1,"end":2}]})"), std::exception);
}

TEST(OpenAITranscriptionEngine, NeedsAKey) {
    try {
        OpenAITranscriptionEngine engine(OpenAITranscriptionEngine::Options{});
        ADD_FAILURE();
    } catch (const OpenAITranscriptionEngine::EngineError& e) {
        // A missing key can be put right and the same recording tried again, so the error is
        // environmental and not permanent, the reverse of "no speech".
        EXPECT_TRUE(e.isEnvironmental());
        EXPECT_FALSE(e.isPermanent());
        EXPECT_THAT(std::string(e.what()), HasSubstr("keys/openai (chmod 600) or set OPENAI_API_KEY"));
    }
}
