// One stream through the recogniser: chunking, look-ahead, segments, token
// times, language, the energy gate, failures and clean-up. The tiny models
// replay a script (see TinyStreamingModels.h): a chunk of 2560 samples gives
// two encoder frames.
#include <gtest/gtest.h>

#include "Brookvoice/ASR/ASRError.h"
#include "StreamingTestSupport.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using namespace streamtest;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// The encoder frame of each token's start (80 ms per frame).
std::vector<std::int64_t> frames(const std::vector<TokenTiming>& timings) {
    std::vector<std::int64_t> out;
    // Rounds instead of truncating, because a time such as 3 * 0.08 divided by 0.08 may land just
    // beside the whole frame number.
    for (const auto& t : timings) out.push_back(std::llround(t.startTime / 0.08));
    return out;
}

}  // namespace

// A test changes `spec` first and calls load() afterwards, since load() writes the folder from the
// spec as it stands. GoogleTest builds a new fixture for each test, so neither the spec nor the
// folder carries over.
class StreamingSession : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    speechtest::StreamingFolderSpec spec;

    SharedNemotronMultilingualModels load() {
        return Manager::preloadShared(speechtest::writeStreamingFolder(temp / "variant", spec));
    }
};

TEST_F(StreamingSession, ChunksTheBufferedAudioAndComputesTheNextChunkAhead) {
    auto set = load();
    // The probe replaces set.encoder itself, so it has to go in before loadFromShared; a manager
    // loaded earlier would hold the bare model and its calls would not be counted.
    auto encoder = probe(set.encoder);
    Manager manager;
    manager.loadFromShared(set);

    // 2559 samples are one short of a chunk, so they are only buffered; the single sample of the
    // next call completes 2560 and starts the first encoder run.
    EXPECT_EQ(manager.process(tone(kChunk - 1)), "");
    EXPECT_EQ(encoder->calls(), 0);
    EXPECT_EQ(manager.process(tone(1)), "");
    EXPECT_EQ(encoder->calls(), 1);
    EXPECT_EQ(encoder->threads().size(), 1u);

    // Two and a half chunks: the first is decoded with the second computed
    // ahead on another thread, the second takes that result, half stays.
    EXPECT_EQ(manager.process(tone(kChunk * 5 / 2)), "");
    EXPECT_EQ(manager.processedChunks(), 3);
    // Three calls for three chunks: the result computed ahead is used, not computed a second time.
    // The thread set below adds up over the whole test, so 2 means one thread besides this one.
    EXPECT_EQ(encoder->calls(), 3);
    EXPECT_EQ(encoder->threads().size(), 2u);
    // The 1280 samples left over and these 1280 make exactly one more chunk.
    manager.process(tone(kChunk / 2));
    EXPECT_EQ(manager.processedChunks(), 4);
    EXPECT_EQ(encoder->calls(), 4);
    EXPECT_EQ(manager.chunkCount(), 4);
    EXPECT_GT(manager.encNanos(), 0u);
    EXPECT_GT(manager.prepNanos(), 0u);
}

TEST_F(StreamingSession, PartialTextSegmentsAndTokenTimes) {
    // Pairs of encoder frame and token id. Chunk n covers frames 2n and 2n + 1, so chunk 0 says
    // "hello world", chunk 1 "again" (frame 3), chunk 2 "good" (frame 5), and frame 6 waits for a
    // fourth chunk.
    spec.script = {{0, 0}, {1, 1}, {3, 2}, {5, 4}, {6, 5}};
    auto set = load();
    Manager manager;
    manager.loadFromShared(set);
    Transcript transcript;
    transcript.attach(manager);

    manager.process(tone(kChunk * 3));
    EXPECT_EQ(transcript.all(), (std::vector<std::string>{"hello world", "hello world again", "hello world again good"}));
    EXPECT_EQ(frames(manager.getTokenTimings()), (std::vector<std::int64_t>{0, 1, 3, 5}));
    const TokenTiming again = manager.getTokenTimings()[2];
    EXPECT_DOUBLE_EQ(again.startTime, 3 * 0.08);
    // A token lasts one frame, so its end is its start plus 80 ms.
    EXPECT_DOUBLE_EQ(again.endTime, 3 * 0.08 + 0.08);
    EXPECT_EQ(again.tokenId, 2);
    EXPECT_EQ(again.confidence, 1.0f);
    // The timing keeps the raw vocabulary piece with its word-start mark U+2581, which the
    // transcript text shows as a space.
    EXPECT_EQ(manager.getTokenTimings()[1].token, "\xE2\x96\x81world");
    EXPECT_EQ(manager.getPartialTranscript(), "hello world again good");

    EXPECT_EQ(manager.finish(), "hello world again good");
    // Four tokens, no detected language, three chunks. The second finish() has no new audio: its
    // text is empty and its token count 0, but the chunk count stays at 3 because only reset()
    // clears it here.
    EXPECT_EQ(manager.lastDecodeStats(), (Manager::DecodeStats{4, std::nullopt, 3}));
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(manager.lastDecodeStats(), (Manager::DecodeStats{0, std::nullopt, 3}));

    // A short tail is padded to one chunk; times go on from the same base.
    manager.setAppendTerminalPunctuation(true);
    // 1000 samples do not fill a chunk, so the decoding happens in finish. The padded chunk is
    // number 3 counted from zero and starts at frame 6, where the script has its last token. Only
    // that token is returned, as the earlier finish() closed the segment before it.
    manager.process(tone(1000));
    auto [text, timings] = manager.finishWithTokenTimings();
    EXPECT_EQ(text, "Day.");
    EXPECT_EQ(frames(timings), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(manager.processedChunks(), 4);

    // A reset starts the clock again.
    manager.reset();
    EXPECT_EQ(manager.processedChunks(), 0);
    EXPECT_TRUE(manager.getTokenTimings().empty());
}

TEST_F(StreamingSession, FinishDecodesEveryBufferedChunkBeforeTheTail) {
    // One word in each of three chunks and one in the tail.
    spec.script = {{0, 0}, {2, 1}, {4, 2}, {6, 4}};
    auto set = load();
    Manager manager;
    manager.loadFromShared(set);
    PCMBuffer buffer;
    buffer.format = AudioFormat{16000, 1, false};
    buffer.samples = tone(kChunk * 3 + 700);
    buffer.frameLength = static_cast<std::int64_t>(buffer.samples.size());
    // appendAudio only buffers: three whole chunks are waiting, yet none is decoded until finish.
    // Those chunks cover frames 0 to 5, and the 700 samples left are padded to a fourth chunk that
    // holds frame 6.
    manager.appendAudio(buffer);
    EXPECT_EQ(manager.processedChunks(), 0);
    auto [text, timings] = manager.finishWithTokenTimings();
    EXPECT_EQ(text, "hello world again good");
    EXPECT_EQ(frames(timings), (std::vector<std::int64_t>{0, 2, 4, 6}));
    EXPECT_EQ(manager.processedChunks(), 4);
}

TEST_F(StreamingSession, DroppingConsumedAudioChangesNothing) {
    // Frames 33 and 39 lie in chunks 16 and 19 of 20, so the later words come after much audio has
    // been consumed, and a slip in the stream position would move their times.
    spec.script = {{1, 0}, {33, 1}, {39, 2}};
    auto set = load();
    Manager whole, pieces;
    whole.loadFromShared(set);
    pieces.loadFromShared(set);
    const auto audio = tone(kChunk * 20);
    whole.process(audio);
    // 7001 is no multiple of 2560, so chunk borders fall inside the pieces. Seven full pieces make
    // 49007 samples and the eighth has the last 2193, hence the min().
    for (std::size_t at = 0; at < audio.size(); at += 7001)
        pieces.process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(7001, audio.size() - at)));
    EXPECT_EQ(whole.processedChunks(), 20);
    EXPECT_EQ(pieces.processedChunks(), 20);
    EXPECT_EQ(frames(whole.getTokenTimings()), (std::vector<std::int64_t>{1, 33, 39}));
    EXPECT_EQ(whole.getTokenTimings(), pieces.getTokenTimings());
    EXPECT_EQ(whole.finish(), "hello world again");
}

TEST_F(StreamingSession, RefusesAudioWithoutModelsAndCleanupLetsGoOfEveryModel) {
    // Both optional models are switched on so that the release check covers them too; an empty
    // shared_ptr has a use_count of 0 and would fail the comparison with 1.
    spec.decoderJointArgmax = true;
    spec.batchedJoint = true;
    Manager manager;
    // Turns the outcome of a call into text to compare. Only ASRError is caught, so an exception
    // of another type still fails the test.
    auto refused = [&](auto&& call) {
        try {
            call();
            return std::string("accepted");
        } catch (const ASRError& e) {
            return std::string(e.what());
        }
    };
    const std::string notInitialized = "AsrManager not initialized. Call initialize() first.";
    EXPECT_EQ(refused([&] { manager.process(tone(kChunk)); }), notInitialized);
    EXPECT_EQ(refused([&] { manager.finish(); }), notInitialized);
    EXPECT_EQ(manager.getPartialTranscript(), "");

    hubtest::LogCapture log;
    {
        const auto set = load();
        manager.loadFromShared(set);
        manager.process(tone(kChunk * 2));
        // Shows that the manager really shares the pointer, which gives the drop to 1 after
        // cleanup() its meaning. The set itself holds that last reference.
        EXPECT_GT(set.encoder.use_count(), 1);
        manager.cleanup();
        for (const auto* model : {&set.encoder, &set.decoder, &set.joint, &set.decoderJointArgmax, &set.jointNoEncProjBatched})
            EXPECT_EQ(model->use_count(), 1);
        EXPECT_EQ(set.tokenizer.use_count(), 1);
    }
    EXPECT_TRUE(log.contains("StreamingNemotronMultilingualAsrManager resources cleaned up"));
    EXPECT_EQ(refused([&] { manager.process(tone(kChunk)); }), notInitialized);
    EXPECT_EQ(refused([&] { manager.finish(); }), notInitialized);
}

TEST_F(StreamingSession, AFailedChunkIsOfferedAgainByTheNextCall) {
    spec.script = {{0, 0}, {2, 1}};
    auto set = load();
    auto encoder = probe(set.encoder);
    // The probe counts from 0 and counts a call before it runs the hook, so call 1 is the second
    // chunk's first attempt and the retry is call 2, which passes.
    encoder->before = [](int call) {
        if (call == 1) throw std::runtime_error("encoder hiccup");
    };
    Manager manager;
    manager.loadFromShared(set);
    manager.process(tone(kChunk));
    EXPECT_THROW(manager.process(tone(kChunk)), std::runtime_error);
    EXPECT_EQ(manager.processedChunks(), 1);
    // No samples are added, so the chunk decoded here can only be the one kept in the buffer when
    // the encoder threw.
    manager.process(tone(0));
    EXPECT_EQ(manager.processedChunks(), 2);
    EXPECT_EQ(manager.finish(), "hello world");
}

TEST_F(StreamingSession, EnergyGateSkipsQuietChunksAfterTheHangover) {
    // Has to be in place before the first read of the threshold, which is then kept for the life
    // of the process.
    platform::Environment::Scope env(platform::Environment::Map{{"BROOKVOICE_VAD_RMS_THRESHOLD", "0.05"}});
    // The gate reads its settings once per process (ctest runs each case alone).
    if (Manager::vadRmsThreshold() != 0.05f) GTEST_SKIP() << "the gate was set up earlier in this process";
    spec.script = {{0, 0}, {4, 1}};
    auto set = load();
    auto encoder = probe(set.encoder);
    Manager manager;
    manager.loadFromShared(set);
    // A tone's RMS is its peak divided by the square root of 2: about 0.35 for the loud chunks and
    // 0.0007 for the quiet ones, on either side of 0.05. One quiet chunk is still decoded and two
    // are skipped.
    for (float peak : {0.5f, 0.001f, 0.001f, 0.001f, 0.5f}) manager.process(tone(kChunk, peak));
    EXPECT_EQ(manager.chunkCount(), 5);
    EXPECT_EQ(manager.vadSkipCount(), 2);
    EXPECT_EQ(manager.processedChunks(), 3);
    EXPECT_EQ(encoder->calls(), 3);
    // The fifth chunk is the encoder's third; the skipped ones moved the clock.
    EXPECT_EQ(frames(manager.getTokenTimings()), (std::vector<std::int64_t>{0, 8}));

    // A quiet next chunk is not computed ahead, although the hangover decodes it.
    Manager ahead;
    ahead.loadFromShared(set);
    // This manager shares the probe with the first one, so its calls are counted from here. The
    // thread set is not reset: a size of 1 below covers both managers.
    const int before = encoder->calls();
    auto audio = tone(kChunk);
    auto quiet = tone(kChunk, 0.001f);
    audio.insert(audio.end(), quiet.begin(), quiet.end());
    ahead.process(audio);
    EXPECT_EQ(ahead.processedChunks(), 2);
    EXPECT_EQ(encoder->calls() - before, 2);
    EXPECT_EQ(encoder->threads().size(), 1u);
}

TEST_F(StreamingSession, LanguagePromptDetectionAndForcedPrefix) {
    spec.langTags = {6, 7};
    // Token 7 is the German tag and token 6 the English one; tokens 4 and 5 are the words "good"
    // and "day". Each chunk thus has one tag and one word.
    spec.script = {{0, 7}, {1, 4}, {2, 6}, {3, 5}};
    auto set = load();
    auto encoder = probe(set.encoder);
    encoder->record = true;
    hubtest::LogCapture log;
    Manager manager;
    manager.loadFromShared(set);
    EXPECT_EQ(manager.promptId(), 3);
    manager.setLanguage("de_DE");
    EXPECT_EQ(manager.promptId(), 2);
    EXPECT_TRUE(log.contains("Prompt id set to 2 for language de_DE"));
    Transcript transcript;
    transcript.attach(manager);
    manager.process(tone(kChunk * 2));
    EXPECT_EQ(encoder->inputs().at(0).at("prompt_id"), std::vector<double>{2});
    EXPECT_EQ(transcript.all(), (std::vector<std::string>{"good", "good day"}));
    EXPECT_EQ(manager.detectedLanguage(), "de");  // the later English tag does not replace it
    EXPECT_EQ(manager.getTokenTimings().size(), 2u);  // tags get no timing
    EXPECT_EQ(manager.finish(), "good day");
    EXPECT_EQ(manager.lastDecodeStats().detectedLanguage, "de");
    manager.setLanguage(std::nullopt);
    EXPECT_EQ(manager.promptId(), 3);
    EXPECT_TRUE(log.contains("Prompt id set to 3 for language auto"));

    // The forced prefix feeds the tag to the bare decoder.
    Manager seeded;
    seeded.loadFromShared(set);
    seeded.setLanguage("en");
    seeded.setForcedPrefix(true);
    EXPECT_TRUE(log.contains("Forced prefix: seeded decoder with lang-tag token id 6 for en"));
    EXPECT_EQ(seeded.detectedLanguage(), "en");
    // A new language seeds again at once while the forced prefix is on. The spec has tags for two
    // languages only, so "ru" finds none and is logged, not refused.
    seeded.setLanguage("ru");
    EXPECT_TRUE(log.contains("Forced prefix: no lang-tag token for ru; skipping seed"));
}

TEST_F(StreamingSession, StatefulEncoderKeepsItsCachesInItsStateAndIsNeverRunAhead) {
    spec.statefulEncoder = true;
    spec.script = {{0, 0}, {3, 1}, {5, 2}};
    auto set = load();
    EXPECT_TRUE(set.encoderIsStateful);
    auto encoder = probe(set.encoder);
    Manager manager;
    manager.loadFromShared(set);
    manager.process(tone(kChunk * 3));
    // The right text shows that the encoder did run, although the probe, which sees only calls to
    // its own prediction(), counted none.
    EXPECT_EQ(manager.finish(), "hello world again");
    // Stateful predictions go to the runtime directly; none was made ahead.
    EXPECT_EQ(encoder->calls(), 0);
    EXPECT_EQ(manager.processedChunks(), 3);
}

TEST_F(StreamingSession, TwoStreamsShareOneModelSetWithStatesOfTheirOwn) {
    spec.script = {{0, 0}, {1, 1}, {2, 2}};
    auto set = load();
    Manager mic, system;
    mic.loadFromShared(set);
    system.loadFromShared(set);
    // One reference is the set's own and one belongs to each manager.
    EXPECT_EQ(set.encoder.use_count(), 3);
    std::thread a([&] { mic.process(tone(kChunk * 2)); });
    std::thread b([&] { system.process(tone(kChunk)); });
    // Both threads must be joined before finish() touches the managers from this thread, and a
    // std::thread destroyed while still joinable ends the program.
    a.join();
    b.join();
    // Two chunks reach frame 3 and give three words, one chunk reaches frame 1 and gives two;
    // decoder state shared between the streams would mix these texts.
    EXPECT_EQ(mic.finish(), "hello world again");
    EXPECT_EQ(system.finish(), "hello world");
}
