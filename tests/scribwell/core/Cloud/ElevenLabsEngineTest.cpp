/*
 * Checks the ElevenLabs engine against a local HTTP server that takes the service's place, so real
 * uploads, retries and cache files are exercised without the network. A test writes a tone file,
 * points the engine at the fake's base URL, calls transcribe, then compares the segments with the
 * requests the fake recorded and the files left on disk. The fake's handler and the test share the
 * request list behind a mutex. The last two tests need no server: they call the static label and
 * segments functions directly with hand-built answers.
 */
#include "scribwell/core/Cloud/ElevenLabsEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "CloudFixtures.h"
#include "platform/env/Environment.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Cloud/CloudAudio.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Without a speaker the speaker_id key is left out altogether rather than set to null, which is
// how the cases below describe a word with no known voice.
json word(double start, double end, const std::string& text, std::optional<std::string> speaker = std::nullopt,
          const std::string& type = "word") {
    json w{{"start", start}, {"end", end}, {"text", text}, {"type", type}};
    if (speaker) w["speaker_id"] = *speaker;
    return w;
}

// Start and end are the same moment, so a spacing item takes up no time of its own and matters
// only for the blank it puts between two words.
json spacing(double at, std::optional<std::string> speaker = std::nullopt) {
    return word(at, at, " ", std::move(speaker), "spacing");
}

// One upload as the server saw it. The part named "file" goes to fileName and fileType; the other
// form parts land in fields, so comparing that map as a whole also catches a field that was added
// or dropped.
struct Request {
    std::string key, fileName, fileType;
    std::map<std::string, std::string> fields;
};

// Plays the speech-to-text endpoint; the answer is chosen by the sent file's name.
class FakeElevenLabs {
public:
    using Answer = std::function<std::pair<int, std::string>(const std::string& fileName, int call)>;
    // The route has to be registered before the server starts. The handler touches the members
    // declared above server_, which is declared last and therefore destroyed first, while the
    // mutex, the answer function and the list still exist.
    explicit FakeElevenLabs(Answer answer) : answer_(std::move(answer)) {
        server_.server().Post("/v1/speech-to-text", [this](const httplib::Request& req, httplib::Response& res) {
            Request r;
            r.key = req.get_header_value("xi-api-key");
            for (const auto& [name, part] : req.files) {
                if (name == "file") {
                    r.fileName = part.filename;
                    r.fileType = part.content_type;
                } else {
                    r.fields[name] = part.content;
                }
            }
            // Held until the handler returns, so the answer function is never run by two requests
            // at once. The request is stored before the function is called, which makes the call
            // number start at 1.
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
            auto [status, body] = answer_(r.fileName, static_cast<int>(requests_.size()));
            res.status = status;
            // Sent with a 429 answer alone; the failure test expects the engine to wait exactly
            // these 7 seconds before it tries again.
            if (status == 429) res.set_header("Retry-After", "7");
            res.set_content(body, "application/json");
        });
        server_.start();
    }
    std::string base() const { return server_.baseUrl(); }
    // Hands out a copy taken under the lock. It doesn't grow with later uploads, so a test has to
    // call this again after another transcribe.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    Answer answer_;
    std::vector<Request> requests_;
    testsupport::LoopbackServer server_;
};

// The sleep object is stored as a copy, yet tests read waits() from their own one afterwards.
// Copies of RecordedSleep must therefore share one record.
ElevenLabsEngine::Options elevenLabsOptions(const std::string& base, cloudtest::RecordedSleep sleep = {}) {
    ElevenLabsEngine::Options o;
    o.apiKey = "xi-key";
    o.baseURL = base;
    o.sleep = sleep;
    return o;
}

// Two voices in one channel: "hi" by speaker_0 and "yes" by speaker_1, which become two turns. The
// times stay below the 4 s tones used with them, because segments are clamped to the length of the
// file.
const json firstChannel{{"text", "hi yes"},
                        {"words",
                         {word(0.0, 0.4, "hi", "speaker_0"), spacing(0.4, "speaker_0"), word(3.0, 3.5, "yes", "speaker_1")}}};
const json secondChannel{{"text", "hello"}, {"words", {word(1.0, 1.5, "hello", "speaker_0")}}};

// Binds a private scratch folder of the test's own (parallel tests can't be
// seen in it) and lists what is left in it.
class Scratch {
public:
    Scratch() : environment_({{"TMPDIR", tmp_.path().string()}}) {}
    std::vector<std::string> leftovers() const { return cloudtest::names(platform::PrivateTemp::directory()); }

private:
    // Declared before environment_, which is built from its path. On the way out the order is
    // reversed: the environment scope ends first, then the folder goes.
    testsupport::TempDir tmp_;
    platform::Environment::Scope environment_;
};

}  // namespace

// With one channel the original file is uploaded under its own name and type, and labels carry no
// channel number: speaker_0 becomes plain "A". The channel argument of cacheURL is then nullopt.
TEST(ElevenLabsEngine, SendsASingleChannelFileAsItIs) {
    Scratch scratch;
    testsupport::TempDir dir;
    const auto audio = dir / "mono.wav";
    cloudtest::writeTone(audio, 4, 1);
    FakeElevenLabs service([](const std::string&, int) { return std::pair{200, firstChannel.dump()}; });
    ElevenLabsEngine engine(elevenLabsOptions(service.base()));
    EXPECT_EQ(engine.model(), "scribe_v2");
    EXPECT_EQ(engine.input(), TranscriptionInput::multichannel);

    EXPECT_EQ(engine.transcribe(audio),
              (std::vector<TranscriptSegment>{{0.0, 0.4, "hi", "A"}, {3.0, 3.5, "yes", "B"}}));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].key, "xi-key");
    EXPECT_EQ(requests[0].fileName, "mono.wav");
    EXPECT_EQ(requests[0].fileType, "audio/wav");
    EXPECT_EQ(requests[0].fields, (std::map<std::string, std::string>{{"model_id", "scribe_v2"},
                                                                      {"timestamps_granularity", "word"},
                                                                      {"tag_audio_events", "false"},
                                                                      {"diarize", "true"}}));
    // The digest covers the file name, the model and then the form fields as name=value in this
    // order. A change to one of them leads to a different cache file name, so an answer obtained
    // with other settings isn't picked up.
    const std::string digest = ProviderCache::digest({"mono.wav", "scribe_v2", "model_id=scribe_v2",
                                                      "timestamps_granularity=word", "tag_audio_events=false",
                                                      "diarize=true"});
    EXPECT_EQ(ElevenLabsEngine::cacheURL(audio, std::nullopt), dir / ("transcript.elevenlabs." + digest + ".json"));
    // The cache keeps the service's body byte for byte, not the segments made from it.
    EXPECT_EQ(testsupport::readText(dir / ("transcript.elevenlabs." + digest + ".json")), firstChannel.dump());
    EXPECT_TRUE(scratch.leftovers().empty());
}

// The fake tells the channels apart by the uploaded file's name. Both channels have a speaker_0 of
// their own, so the channel number goes in front of the letter: "1A" and "2A" are different
// voices. Sorting by start time (0.0, 1.0, 3.0) puts channel 2's word between the two of channel
// 1.
TEST(ElevenLabsEngine, SendsEachChannelAndMergesThemInTimeOrder) {
    Scratch scratch;
    testsupport::TempDir dir;
    const auto audio = dir / "stereo.wav";
    cloudtest::writeTone(audio, 4, 2);
    FakeElevenLabs service([](const std::string& file, int) {
        return std::pair{200, (file.find("-channel1-") != std::string::npos ? firstChannel : secondChannel).dump()};
    });
    ElevenLabsEngine engine(elevenLabsOptions(service.base()));
    EXPECT_EQ(engine.transcribe(audio), (std::vector<TranscriptSegment>{{0.0, 0.4, "hi", "1A"},
                                                                        {1.0, 1.5, "hello", "2A"},
                                                                        {3.0, 3.5, "yes", "1B"}}));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].fileName, StartsWith("scribwell-elevenlabs-"));
    EXPECT_THAT(requests[0].fileName, HasSubstr("-channel1-"));
    EXPECT_THAT(requests[1].fileName, HasSubstr("-channel2-"));
    EXPECT_EQ(requests[0].fileType, "audio/mp4");
    EXPECT_TRUE(scratch.leftovers().empty());
    // Channels count from 0 in cacheURL but from 1 in file names and labels, so channel 1 here is
    // the file ending in .channel2.json.
    EXPECT_TRUE(std::filesystem::exists(ElevenLabsEngine::cacheURL(audio, 0)));
    EXPECT_THAT(ElevenLabsEngine::cacheURL(audio, 1).filename().string(), testing::EndsWith(".channel2.json"));

    // Both channels cached: nothing is sent. Only the second cached: only the first is sent.
    EXPECT_EQ(engine.transcribe(audio).size(), 3u);
    EXPECT_EQ(service.requests().size(), 2u);
    std::filesystem::remove(ElevenLabsEngine::cacheURL(audio, 0));
    EXPECT_EQ(engine.transcribe(audio).size(), 3u);
    requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(requests[2].fileName, HasSubstr("-channel1-"));
}

// The blocks share one stereo file and its folder, so a cached answer from one block would be
// reused by the next.
TEST(ElevenLabsEngine, ReportsFailuresAndKeepsDoneChannels) {
    Scratch scratch;
    testsupport::TempDir dir;
    const auto audio = dir / "stereo.wav";
    cloudtest::writeTone(audio, 2, 2);
    {
        // Rate limited once, then answered; the second channel's answer lacks its words.
        cloudtest::RecordedSleep sleep;
        FakeElevenLabs service([](const std::string& file, int call) {
            // The text is wrapped in std::string because the lambda has no declared return type:
            // each return must yield the same pair of int and std::string.
            if (call == 1) return std::pair{429, std::string("slow down")};
            if (file.find("-channel1-") != std::string::npos) return std::pair{200, secondChannel.dump()};
            return std::pair{200, std::string(R"({"text":"no words"})")};
        });
        ElevenLabsEngine engine(elevenLabsOptions(service.base(), sleep));
        try {
            engine.transcribe(audio);
            // Reached only if transcribe returns without throwing.
            ADD_FAILURE();
        } catch (const CloudHTTP::Failure& f) {
            EXPECT_EQ(f.kind(), CloudHTTP::Failure::Kind::malformed);
        }
        // Just one wait: the rate limit is retried, while the answer without words fails straight
        // away.
        EXPECT_EQ(sleep.waits(), std::vector<std::chrono::milliseconds>{7s});
        // The finished channel stays cached although the whole run failed, so a later run has only
        // the other one to send. The unreadable answer was not cached.
        EXPECT_TRUE(std::filesystem::exists(ElevenLabsEngine::cacheURL(audio, 0)));
        EXPECT_FALSE(std::filesystem::exists(ElevenLabsEngine::cacheURL(audio, 1)));
        EXPECT_TRUE(scratch.leftovers().empty());
        // Without this the next block would find channel 1 cached and its count of two requests
        // would be wrong.
        std::filesystem::remove(ElevenLabsEngine::cacheURL(audio, 0));
    }
    {
        FakeElevenLabs service([](const std::string&, int) { return std::pair{200, std::string(R"({"words":[]})")}; });
        ElevenLabsEngine engine(elevenLabsOptions(service.base()));
        try {
            engine.transcribe(audio);
            ADD_FAILURE();
        } catch (const ElevenLabsEngine::EngineError& e) {
            EXPECT_STREQ(e.what(), "elevenlabs returned no speech");
            EXPECT_TRUE(e.isPermanent());
        }
        // An empty word list is a valid answer for one channel, so both channels are sent before
        // the engine concludes that there is no speech.
        EXPECT_EQ(service.requests().size(), 2u);
    }
    {
        FakeElevenLabs service([](const std::string&, int) { return std::pair{200, std::string("{}")}; });
        ElevenLabsEngine engine(elevenLabsOptions(service.base()));
        const auto empty = dir / "empty.wav";
        cloudtest::writeTone(empty, 0, 1);
        // A file with no audio is turned down before anything is uploaded; the fake's answer is
        // never used.
        EXPECT_THROW(engine.transcribe(empty), CorruptAudioFile);
        EXPECT_TRUE(service.requests().empty());
    }
    EXPECT_THROW(ElevenLabsEngine(ElevenLabsEngine::Options{}), ElevenLabsEngine::EngineError);
}

TEST(ElevenLabsEngine, LabelsSpeakers) {
    // Numbers 0 to 51 turn into letters: 0 to 25 give A to Z, then 26 starts again at AA and 51 =
    // 26 + 25 gives AZ. From 52 on, and for a negative, missing or non-numeric number, the
    // identifier is kept as it came.
    const std::pair<const char*, const char*> cases[] = {
        {"speaker_0", "A"},   {"speaker_25", "Z"},  {"speaker_26", "AA"},       {"speaker_51", "AZ"},
        {"speaker_52", "speaker_52"}, {"speaker_-1", "speaker_-1"}, {"speaker_", "speaker_"}, {"speaker_x", "speaker_x"},
        {"speaker", ""},      {"narrator", "narrator"}};
    for (const auto& [id, label] : cases) EXPECT_EQ(ElevenLabsEngine::label(id), label) << id;
}

TEST(ElevenLabsEngine, BuildsTurnsFromWords) {
    using R = ElevenLabsEngine::Response;
    // One answer, the channel it belongs to and the turns expected from it. The channel counts
    // from 0, so 0 puts "1" before the label; nullopt stands for a single-channel file and adds
    // nothing. If no word names a speaker, the label is the channel number alone, or absent
    // without a channel.
    struct Case {
        const char* name;
        json answer;
        std::optional<int> channel;
        std::vector<TranscriptSegment> expected;
    } cases[] = {
        {"spacing joins two words",
         {{"words", {word(0.0, 0.4, "Hello", "speaker_0"), spacing(0.4, "speaker_0"), word(0.5, 0.9, "world", "speaker_0")}}},
         std::nullopt,
         {{0.0, 0.9, "Hello world", "A"}}},
        {"a gap of 1.5 s still joins, 1.6 s starts a new turn",
         {{"words", {word(0.0, 1.0, "a", "speaker_0"), word(2.5, 3.0, "b", "speaker_0"), word(4.6, 5.0, "c", "speaker_0")}}},
         std::nullopt,
         {{0.0, 3.0, "ab", "A"}, {4.6, 5.0, "c", "A"}}},
        {"spacing of another voice or before any word is dropped",
         {{"words", {spacing(0.0, "speaker_0"), word(0.1, 0.5, "x", "speaker_0"), spacing(0.5, "speaker_1"),
                     word(0.6, 0.9, "y", "speaker_0")}}},
         0,
         {{0.1, 0.9, "xy", "1A"}}},
        {"words without a speaker take the last one's",
         {{"words", {word(0.0, 0.5, "one", "speaker_1"), spacing(0.5), word(0.6, 1.0, "two")}}},
         1,
         {{0.0, 1.0, "one two", "2B"}}},
        {"no speakers at all, one channel", {{"words", {word(0.0, 0.5, "solo")}}}, std::nullopt,
         {{0.0, 0.5, "solo", std::nullopt}}},
        {"no speakers at all, two channels", {{"words", {word(0.0, 0.5, "solo")}}}, 1, {{0.0, 0.5, "solo", "2"}}},
        {"odd identifiers kept after the channel", {{"words", {word(0.0, 0.5, "x", "speaker_52")}}}, 0,
         {{0.0, 0.5, "x", "1speaker_52"}}},
        {"clamped to the file",
         {{"words", {word(-1.0, 0.5, "early", "speaker_0"), word(9.5, 11.0, "late", "speaker_1"),
                     word(10.0, 10.5, "after", "speaker_0"), word(std::nan(""), 1, "nan", "speaker_0"),
                     word(1.0, 2.0, "[laughs]", "speaker_0", "audio_event")}}},
         std::nullopt,
         {{0.0, 0.5, "early", "A"}, {9.5, 10.0, "late", "B"}}},
        {"text without usable words covers the file", {{"text", " all of it \n"}, {"words", {word(12, 13, "x")}}}, 0,
         {{0.0, 10.0, "all of it", "1"}}},
        {"nothing at all", {{"words", json::array()}}, std::nullopt, {}},
        {"Unicode blanks are no speech",
         {{"text", "\u3000"}, {"words", {word(0.0, 0.5, "\u00a0", "speaker_0"), word(1.0, 1.5, "\u3000", "speaker_1")}}},
         std::nullopt,
         {}},
    };
    // The file is taken as 10 s long. A word from 9.5 to 11.0 is cut to 9.5–10.0, one starting at
    // 10.0 is dropped, and one from -1.0 starts at 0.0. The answers are passed as json values
    // rather than text, because dumping would turn the NaN start into null.
    for (const auto& c : cases)
        EXPECT_EQ(ElevenLabsEngine::segments(R::fromJSON(c.answer), 10.0, c.channel), c.expected) << c.name;
    // With a length of zero no part of a word lies inside the file, so an answer that gives a turn
    // above gives none here.
    EXPECT_TRUE(ElevenLabsEngine::segments(R::fromJSON(cases[0].answer), 0, std::nullopt).empty());
    // Text may be missing, as in most cases above, but the word list may not. The next check
    // leaves out a word's type, which is required too, unlike its speaker.
    EXPECT_THROW(R::fromJSON(json{{"text", "x"}}), std::exception);
    EXPECT_THROW(R::fromJSON(json{{"words", {{{"start", 0}, {"end", 1}, {"text", "x"}}}}}), std::exception);
}
