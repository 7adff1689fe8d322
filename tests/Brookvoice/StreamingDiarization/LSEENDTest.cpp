// LS-EEND: the model's self-description, its caches and input, the chunk
// queue and feature stream with snapshot and rollback, and the diarizer with
// enrolment, on a tiny generated model whose slots follow tone "voices".
#include <gtest/gtest.h>

#include "Brookvoice/StreamingDiarization/LSEENDDiarizer.h"
#include "Brookvoice/StreamingDiarization/LSEENDError.h"
#include "Brookvoice/StreamingDiarization/LSEENDFeatureProvider.h"
#include "Brookvoice/StreamingDiarization/LSEENDModel.h"
#include "Brookvoice/StreamingDiarization/StreamingChunkQueue.h"
#include "TinyStreamingModels.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;

// Runs fn and checks both the code and the whole message. Any other exception type is not caught
// here and fails the test through the framework, so an error that should have been translated
// cannot pass.
template <class Fn>
void expectLSEENDError(Fn&& fn, LSEENDError::Code code, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(std::string(error.what()), message);
    }
}

// Flattens an array into a vector of its own. The tests rely on this copy: predictions overwrite
// the caches in place, and a kept vector still holds the earlier values.
std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(static_cast<float>(array.value(i)));
    return out;
}

// Puts the six caches in a fixed order, so two states can be compared with one ==.
std::vector<std::vector<float>> caches(const LSEENDState& state) {
    return {values(state.encRetKv),  values(state.encRetScale), values(state.encConvCache),
            values(state.cnnWindow), values(state.decRetKv),    values(state.decRetScale)};
}

TEST(LSEENDMetadata, DecodesEitherKeyStyleAndDerivesItsSizes) {
    auto snake = nlohmann::json::parse(streamtest::lseendConfigJson());
    const auto metadata = LSEENDMetadata::fromJson(snake);
    EXPECT_EQ(metadata.chunkSize, 4);
    EXPECT_EQ(metadata.maxNspks, 4);
    EXPECT_EQ(metadata.encNLayers, 1);
    EXPECT_FLOAT_EQ(metadata.frameDurationSeconds, 0.1f);
    EXPECT_EQ(metadata.nFFT(), 512);
    EXPECT_EQ(metadata.melFrames(), 51);
    EXPECT_EQ(metadata.headDim(), 4);
    EXPECT_EQ(LSEENDMetadata::fromJson(metadata.toJson()), metadata);  // the field names decode too
    // The FFT size is a power of two, and a window that is already one keeps its length: 512 stays
    // 512 and is not doubled.
    auto exact = metadata;
    exact.winLength = 512;
    EXPECT_EQ(exact.nFFT(), 512);
    // A configuration that is incomplete or describes no stream is refused by name.
    auto missing = snake;
    // The removed key is in snake case, but the message reports the field name, convDelay.
    missing.erase("conv_delay");
    expectLSEENDError([&] { LSEENDMetadata::fromJson(missing); }, LSEENDError::Code::initializationFailed,
                      "Invalid `config` in model metadata: missing key convDelay");
    auto zero = snake;
    zero["subsampling"] = 0;
    expectLSEENDError([&] { LSEENDMetadata::fromJson(zero); }, LSEENDError::Code::initializationFailed,
                      "Invalid `config` in model metadata: key subsampling is out of range (0)");
    // Broken text surfaces as the model's own error, not as the JSON library's exception.
    expectLSEENDError([&] { LSEENDMetadata::fromJsonText("{"); }, LSEENDError::Code::initializationFailed,
                      "Invalid `config` in model metadata: not valid JSON");
}

// The model is written to disk once for the suite, and each call of model() loads a fresh instance
// from there. The caches live in the inputs and not in the model, so tests do not affect one
// another.
class LSEENDTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir();
        streamtest::writeLSEENDModel(root_->path() / "LSEEND.mlmodelc");
    }
    static void TearDownTestSuite() {
        // Deleting here ties the folder's lifetime to the suite instead of to the end of the
        // program.
        delete root_;
        root_ = nullptr;
    }
    static std::shared_ptr<LSEENDModel> model() {
        return std::make_shared<LSEENDModel>(root_->path() / "LSEEND.mlmodelc", platform::ml::MLComputeUnits::cpuOnly);
    }
    static testsupport::TempDir* root_;
};
testsupport::TempDir* LSEENDTest::root_ = nullptr;

TEST_F(LSEENDTest, AModelWithoutItsConfigurationIsRefused) {
    testsupport::TempDir dir;
    speechtest::TinyModel m;
    m.inputs = {{"x", "float32", {1}}};
    m.outputs = {{"y", "float32", {1}}};
    m.body = "return {\"y\": x}";
    // Three ways to lack a configuration: no metadata, another key in its place, and a config that
    // is a number instead of text. All give the same message. The model is otherwise complete, so
    // the metadata is the reason for the refusal.
    for (auto metadata : {nlohmann::json::object(), nlohmann::json{{"creatorDefined", {{"other", "1"}}}},
                          nlohmann::json{{"creatorDefined", {{"config", 1}}}}}) {
        m.metadata = metadata;
        const auto folder = m.write(dir / "Bare.mlmodelc");
        expectLSEENDError([&] { LSEENDModel(folder, platform::ml::MLComputeUnits::cpuOnly); },
                          LSEENDError::Code::initializationFailed, "No `config` found in model metadata");
    }
}

TEST_F(LSEENDTest, PredictionsUpdateTheCachesInPlace) {
    auto lseend = model();
    const auto& metadata = lseend->metadata();
    LSEENDInput input(metadata);
    std::vector<float> mel(static_cast<std::size_t>(metadata.melFrames() * metadata.nMels), 0.0f);
    // A mask of two zeros gives two warm-up frames.
    input.loadInputs(mel, std::vector<float>{0, -0.0f, 1, 1});
    // The negative zero counts as a zero of the mask.
    EXPECT_EQ(input.warmupFrames(), 2);
    // Warm-up frames produce no rows: 4 - 2 = 2 frames of 4 speakers remain, or 8 values.
    EXPECT_EQ(lseend->predict(input).size(), 2u * 4u);
    // In this tiny model the two scales go up by one with each prediction, so they show how many
    // times it ran on this state.
    EXPECT_EQ(input.state().encRetScale.value(0), 1.0);
    EXPECT_EQ(input.state().decRetScale.value(0), 1.0);
    EXPECT_EQ(input.state().cnnWindow.value(0), 2.0);  // the mask's sum
    const auto copy = input.state().copy();
    // The mask has no zeros here; the explicit count of 4 decides how many frames are warm-up.
    input.loadInputs(mel, std::vector<float>{1, 1, 1, 1}, 4);
    EXPECT_TRUE(lseend->predict(input).empty());  // every frame is warm-up, yet the model ran
    EXPECT_EQ(input.state().encRetScale.value(0), 2.0);
    EXPECT_EQ(copy.encRetScale.value(0), 1.0);  // the copy stands apart
    // A mask must cover the whole chunk: two entries against a chunk size of 4 are refused.
    expectLSEENDError([&] { input.loadInputs(mel, std::vector<float>{1, 1}); }, LSEENDError::Code::invalidInputSize,
                      "Input size mismatch: new=2 expected=4");
    input.resetState();
    for (const auto& array : caches(input.state()))
        for (float v : array) EXPECT_EQ(v, 0.0f);
}

TEST(StreamingChunkQueue, HandsOutOverlappingChunks) {
    // A chunk is 2 + 4 + 1 = 7 floats, left context, body and look-ahead, and reading one moves on
    // by 4. The last three floats therefore come back at the start of the next chunk.
    StreamingChunkQueue queue(4, 2, 1, 1);
    EXPECT_EQ(queue.unreadFloats(), 2);  // the left context as zeros
    EXPECT_FALSE(queue.hasChunk());
    std::vector<float> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    queue.append(values);
    EXPECT_EQ(queue.readyChunks(), 2);  // 13 unread floats: two chunks and the context
    auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::vector<float>(first->begin(), first->end()), (std::vector<float>{0, 0, 1, 2, 3, 4, 5}));
    // One chunk is left after the first pop: 13 - 4 = 9 unread floats hold 7, but not the 11 that
    // two would need.
    auto rest = queue.popAllChunks();
    ASSERT_TRUE(rest);
    EXPECT_EQ(std::vector<float>(rest->begin(), rest->end()), (std::vector<float>{3, 4, 5, 6, 7, 8, 9}));
    // Five floats remain, two short of a chunk. The failed pop leaves them in place, as the count
    // of 5 + 40 = 45 below shows.
    EXPECT_FALSE(queue.popNextChunk());
    // Appending past the reserved room drops the consumed floats, not the unread ones.
    queue.append(0.5f, 40);
    EXPECT_EQ(queue.unreadFloats(), 45);
    queue.reset();
    EXPECT_EQ(queue.unreadFloats(), 2);
}

TEST_F(LSEENDTest, FeatureStreamChunksWarmUpAndRollsBackExactly) {
    const auto metadata = model()->metadata();
    LSEENDFeatureProvider provider(metadata);
    // One model chunk of audio: 4 output frames of 10 mel frames at 160 samples, 6400 in all. The
    // 3 s of audio below hold seven and a half of them.
    const std::int64_t chunkSamples = 160 * 10 * 4;
    const auto audio = streamtest::speech(3.0, {{0.5, 2.5, 1}});
    // Two audio chunks make 80 mel frames; the first model chunk needs one
    // more for its look-ahead.
    provider.enqueueAudio(std::span(audio).first(2 * chunkSamples), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_FALSE(provider.emitNextChunk());
    provider.enqueueAudio(std::span(audio).subspan(2 * chunkSamples, chunkSamples), 16000.0, false);
    auto* first = provider.emitNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->warmupFrames(), 2);
    EXPECT_EQ(values(first->decoderMask()), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(values(first->melFeatures())[0], 0.0f);  // the left context

    auto lseend = model();
    // The prediction writes the new caches into the input the provider handed out, so the snapshot
    // has to come after it to include them.
    lseend->predict(*first);
    const auto snapshot = provider.takeSnapshot();
    const auto cachesBefore = caches(snapshot.state);
    {
        // A stream can also start from a snapshot.
        LSEENDFeatureProvider restored(metadata, snapshot);
        const auto copy = restored.takeSnapshot();
        EXPECT_EQ(caches(copy.state), cachesBefore);
        EXPECT_EQ(copy.melQueue.buffer, snapshot.melQueue.buffer);
        EXPECT_EQ(copy.cmnCount, snapshot.cmnCount);
        // One chunk of four frames has been masked so far.
        EXPECT_EQ(copy.decoderMaskEnd, 4);
    }

    provider.enqueueAudio(std::span(audio).subspan(3 * chunkSamples), std::nullopt, true);
    // The enqueued rest holds several chunks, but one call hands out one; the others stay queued
    // until the rollback discards them.
    auto* second = provider.emitNextChunk();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->warmupFrames(), 0);
    EXPECT_EQ(values(second->decoderMask()), (std::vector<float>{1, 1, 1, 1}));
    lseend->predict(*second);
    const auto cachesAfter = caches(second->state());
    // If the two states were equal, the comparisons after each rollback could not tell which one
    // was restored.
    ASSERT_NE(cachesAfter, cachesBefore);

    // With the caches kept only the stream goes back.
    provider.rollback(snapshot, true);
    auto kept = provider.takeSnapshot();
    // The queues and the running mean are back at the snapshot while the caches still include the
    // second prediction.
    EXPECT_EQ(caches(kept.state), cachesAfter);
    EXPECT_EQ(kept.cmnMean, snapshot.cmnMean);
    // A full rollback restores everything the snapshot held.
    provider.enqueueAudio(std::span(audio).subspan(3 * chunkSamples), std::nullopt, true);
    // Emitting without predicting moves the queues, the running mean and the mask on, so the full
    // rollback has something to undo besides the caches.
    provider.emitNextChunk();
    provider.rollback(snapshot, false);
    const auto back = provider.takeSnapshot();
    EXPECT_EQ(caches(back.state), cachesBefore);
    EXPECT_EQ(back.melQueue.buffer, snapshot.melQueue.buffer);
    EXPECT_EQ(back.melQueue.head, snapshot.melQueue.head);
    EXPECT_EQ(back.audioQueue.buffer, snapshot.audioQueue.buffer);
    EXPECT_EQ(back.audioQueue.head, snapshot.audioQueue.head);
    EXPECT_EQ(back.cmnMean, snapshot.cmnMean);
    EXPECT_EQ(back.cmnCount, snapshot.cmnCount);
    EXPECT_EQ(back.decoderMaskEnd, snapshot.decoderMaskEnd);
    // The restored caches are the ones the model now updates.
    provider.enqueueAudio(std::span(audio).subspan(3 * chunkSamples), std::nullopt, true);
    // The same audio from the same snapshot must lead to exactly the caches the second chunk gave
    // the first time. That fails if any part of the stream came back wrong.
    lseend->predict(*provider.emitNextChunk());
    EXPECT_EQ(caches(provider.takeSnapshot().state), cachesAfter);

    // Draining with a flush turns everything but the context into mel frames.
    provider.drainRightContextWithSilence(true);
    // What remains unread is the queue's fixed context, which it needs for whatever audio comes
    // next.
    EXPECT_EQ(provider.takeSnapshot().audioQueue.unreadFloats(), snapshot.audioQueue.contextFloats);

    // A stream of one repeated frame normalises to zeros from its first frame.
    provider.reset();
    provider.enqueueAudio(std::vector<float>(3 * chunkSamples, 0.0f), std::nullopt, true);
    auto* flat = provider.emitNextChunk();
    ASSERT_TRUE(flat);
    // With identical frames the running mean equals the frame itself, and the left context is zero
    // already.
    for (float v : values(flat->melFeatures())) ASSERT_NEAR(v, 0.0f, 1e-5f);
}

using streamtest::expectNear;
using streamtest::segmentsOf;

TEST_F(LSEENDTest, DiarizerStreamsFinalizedRowsOnly) {
    LSEENDDiarizer empty;
    EXPECT_FALSE(empty.isAvailable());
    // Empty audio is accepted without a model; the first real sample raises the error.
    EXPECT_NO_THROW(empty.addAudio(std::vector<float>{}, std::nullopt));
    expectLSEENDError([&] { empty.addAudio(std::vector<float>(10, 0.0f), std::nullopt); },
                      LSEENDError::Code::notInitialized, "LS-EEND diarizer not initialized.");

    LSEENDDiarizer diarizer(model(), std::nullopt);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 10.0, 1e-6);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    const auto audio = streamtest::speech(6.0, {{1.0, 2.5, 0}, {3.5, 5.0, 1}});
    const std::size_t chunk = 6400;
    // Adding audio queues it without running the model. Two chunks are one mel frame short of the
    // first model chunk, so process() returns nothing.
    diarizer.addAudio(std::span(audio).first(2 * chunk), std::nullopt);
    EXPECT_FALSE(diarizer.process());  // no look-ahead yet
    auto first = diarizer.process(std::span(audio).subspan(2 * chunk, chunk), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(diarizer.numFramesProcessed(), 2);  // the two warm-up frames are held back
    diarizer.process(std::span(audio).subspan(3 * chunk, chunk), std::nullopt);
    // A later chunk has no warm-up, so all of its four frames count: 2 + 4 = 6.
    EXPECT_EQ(diarizer.numFramesProcessed(), 6);
    diarizer.process(std::span(audio).subspan(4 * chunk), std::nullopt);
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 0);
    EXPECT_TRUE(diarizer.finalizeSession());
    // A session is finalized once, and a second call reports that there was nothing to do.
    EXPECT_FALSE(diarizer.finalizeSession());
    // 6 s at 10 frames a second make 60 frames. Without the flush, the frames waiting for
    // look-ahead would be missing from the end.
    EXPECT_GE(diarizer.numFramesProcessed(), 56);  // silence pushed the last chunks through
    expectNear(segmentsOf(*diarizer.timeline(), 0), {{1.0f, 2.5f}});
    expectNear(segmentsOf(*diarizer.timeline(), 1), {{3.5f, 5.0f}});

    // Cleaning up keeps what was found.
    auto timeline = diarizer.timeline();
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    // The timeline is the same object as before, so pointers held by callers still show the
    // results after the model is gone.
    EXPECT_EQ(diarizer.timeline(), timeline);
    EXPECT_EQ(segmentsOf(*timeline, 0).size(), 1u);
    expectLSEENDError([&] { diarizer.process(); }, LSEENDError::Code::notInitialized,
                      "LS-EEND diarizer not initialized.");
}

TEST_F(LSEENDTest, WholeRecordingsReportProgress) {
    LSEENDDiarizer diarizer(model(), std::nullopt);
    const auto audio = streamtest::speech(6.0, {{1.0, 2.5, 2}});
    std::vector<std::int64_t> done;
    auto timeline = diarizer.processComplete(audio, std::nullopt, std::nullopt, true,
                                             [&](std::int64_t processed, std::int64_t total, std::int64_t chunks) {
                                                 done.push_back(processed);
                                                 // Progress moves in whole chunks of 6400 samples and
                                                 // stays within the total.
                                                 EXPECT_EQ(processed, chunks * 6400);
                                                 EXPECT_LE(processed, total);
                                             });
    EXPECT_FALSE(done.empty());
    expectNear(segmentsOf(*timeline, 2), {{1.0f, 2.5f}});
    // A second run starts over.
    timeline = diarizer.processComplete(audio, 48000.0, std::nullopt, true, {});
    // The same samples declared as 48 kHz last 2 s instead of 6, with the tones three times as
    // high, so the voice may not be recognised. The check is loose for that reason: at most one
    // segment, which still fails if the first run's segment were kept beside a new one.
    EXPECT_TRUE(timeline->speakers().empty() || segmentsOf(*timeline, 2).size() <= 1);
}

// Maps each slot to its name, with an empty optional for a speaker without one. Comparing two maps
// thus notices new slots as well as changed names.
std::map<std::int64_t, std::optional<std::string>> namesOf(const DiarizerTimeline& timeline) {
    std::map<std::int64_t, std::optional<std::string>> names;
    for (const auto& [slot, speaker] : timeline.speakers()) names[slot] = speaker->name();
    return names;
}

TEST_F(LSEENDTest, EnrolmentNamesTheVoicesSlotOrLeavesEverythingAsItWas) {
    // The clips end in silence, so that their segments are closed and final.
    LSEENDDiarizer diarizer(model(), std::nullopt);
    auto ann = diarizer.enrollSpeaker(streamtest::speech(2.5, {{0.0, 2.0, 0}}), std::nullopt, "Ann", false);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->index(), 0);
    EXPECT_EQ(ann->name(), "Ann");
    // Enrolment assigns the slot but leaves none of the clip's speech in the timeline.
    EXPECT_FALSE(diarizer.timeline()->hasSegments());

    // A clip with no voice, and a named clip landing on a named slot, change nothing.
    const auto before = diarizer.session()->takeSnapshot();
    const auto namesBefore = namesOf(*diarizer.timeline());
    const auto framesBefore = diarizer.framesFedToModel();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first clip is 2 s of silence; the second has the voice already enrolled as Ann,
        // which may not be renamed without overwriting.
        const auto clip = attempt == 0 ? std::vector<float>(32000, 0.0f) : streamtest::speech(2.5, {{0.0, 2.0, 0}});
        EXPECT_FALSE(diarizer.enrollSpeaker(clip, std::nullopt, "Bob", false));
        const auto after = diarizer.session()->takeSnapshot();
        // Both attempts are compared with the state from before the loop, so leftovers from the
        // first would show in the second too. Caches, queues, running mean, frame count and names
        // must all be put back together, or the next audio would continue from a mixed state.
        EXPECT_EQ(caches(after.state), caches(before.state));
        EXPECT_EQ(after.melQueue.buffer, before.melQueue.buffer);
        EXPECT_EQ(after.audioQueue.buffer, before.audioQueue.buffer);
        EXPECT_EQ(after.cmnMean, before.cmnMean);
        EXPECT_EQ(after.cmnCount, before.cmnCount);
        EXPECT_EQ(diarizer.framesFedToModel(), framesBefore);
        EXPECT_EQ(namesOf(*diarizer.timeline()), namesBefore);
        EXPECT_EQ(diarizer.timeline()->speakers().at(0)->name(), "Ann");
    }
    // With overwriting, the named slot takes the new name.
    auto renamed = diarizer.enrollSpeaker(streamtest::speech(2.5, {{0.0, 2.0, 0}}), std::nullopt, "Bob", true);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->index(), 0);
    EXPECT_EQ(renamed->name(), "Bob");

    // A named enrolment prefers a slot without a name over a better-scoring named one.
    auto unnamed = diarizer.enrollSpeaker(streamtest::speech(2.5, {{0.0, 2.0, 3}}), std::nullopt, std::nullopt, false);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 3);
    // The voice of slot 0 speaks for 1.6 s and that of slot 3 for 0.4 s. Slot 0 scores higher but
    // is already named Bob, so the name goes to slot 3, enrolled without one just before.
    auto carol = diarizer.enrollSpeaker(streamtest::speech(2.5, {{0.0, 1.6, 0}, {1.6, 2.0, 3}}), std::nullopt, "Carol",
                                        false);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->index(), 3);

    // A whole recording right after enrolment keeps the names; after ordinary audio they go.
    auto timeline = diarizer.processComplete(streamtest::speech(3.0, {{0.5, 2.0, 0}}), std::nullopt, std::nullopt,
                                             true, {});
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Bob");
    timeline = diarizer.processComplete(streamtest::speech(3.0, {{0.5, 2.0, 1}}), std::nullopt, std::nullopt, true, {});
    // The recording before this one was ordinary audio, so this run starts afresh and the names
    // from enrolment are gone.
    for (const auto& [slot, speaker] : timeline->speakers()) EXPECT_FALSE(speaker->name()) << slot;
}

}  // namespace
