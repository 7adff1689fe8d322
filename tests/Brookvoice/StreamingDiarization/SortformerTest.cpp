// The streaming Sortformer: configuration, feature loading, the FIFO and
// speaker-cache update, the model step, streaming, enrolment and whole
// recordings, on a tiny generated model whose slots follow tone "voices".
#include <gtest/gtest.h>

#include "Brookvoice/Hub/SortformerConfig.h"
#include "Brookvoice/StreamingDiarization/SortformerDiarizer.h"
#include "Brookvoice/StreamingDiarization/SortformerError.h"
#include "Brookvoice/StreamingDiarization/SortformerFeatureLoader.h"
#include "Brookvoice/StreamingDiarization/SortformerModels.h"
#include "Brookvoice/StreamingDiarization/SortformerStateUpdater.h"
#include "TinyStreamingModels.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "platform/dispatch/Tasks.h"
#include "platform/ml/MLError.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using Variant = ModelNames::Sortformer::Variant;
using Precision = ModelNames::Sortformer::ModelPrecision;
// Frames are stored flat here: row t starts at t * D in an embedding array and at t * S in a
// prediction array, so D is the embedding width and S the number of speaker slots.
constexpr std::int64_t D = 512, S = 4;

// Runs fn and compares both the code and the full text of the error, so a change of wording in the
// library breaks the callers of this helper. An exception of another type is not caught here; it
// reaches gtest, which fails the test.
template <class Fn>
void expectSortformerError(Fn&& fn, SortformerError::Code code, const std::string& description) {
    // ADD_FAILURE does not throw, so the catch below cannot mistake "nothing was thrown" for the
    // expected error.
    try {
        fn();
        ADD_FAILURE() << "no error; expected " << description;
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.errorDescription(), description);
    }
}

// The constructor corrects values that cannot work together instead of refusing them, so the test
// reads the public fields back after construction and then checks the values the presets derive.
TEST(SortformerConfig, CorrectionsPresetsAndDerivedValues) {
    struct Case {
        std::int64_t chunkLen, fifoLen, spkcacheLen, period, silence;
        std::int64_t wantChunk, wantCache, wantPeriod;
    };
    // One correction per row. A chunk of 0 becomes 1. A cache of 10 rises to 16, which is 4 slots
    // x (3 silence rows + 1). An update period of 100 is cut to 46, the FIFO's 40 plus the chunk's
    // 6. A period of 2 rises to the chunk length, 6.
    for (const auto& c : std::vector<Case>{{0, 40, 188, 31, 3, 1, 188, 31},
                                           {6, 40, 10, 31, 3, 6, 16, 31},
                                           {6, 40, 188, 100, 3, 6, 188, 46},
                                           {6, 40, 188, 2, 3, 6, 188, 6}}) {
        SortformerConfig config(std::nullopt, Precision::fp16, c.chunkLen, 1, 7, c.fifoLen, c.spkcacheLen, c.period,
                                0.2f, c.silence);
        EXPECT_EQ(config.chunkLen, c.wantChunk);
        EXPECT_EQ(config.spkcacheLen, c.wantCache);
        EXPECT_EQ(config.spkcacheUpdatePeriod, c.wantPeriod);
    }
    const auto& standard = SortformerConfig::defaultConfig();
    EXPECT_EQ(standard, SortformerConfig::fastV2_1());
    EXPECT_FLOAT_EQ(standard.frameDurationSeconds(), 0.08f);
    // One output frame covers 8 mel frames. The left context of 1, the core of 6 and the
    // look-ahead of 7 make 14 output frames, and 14 x 8 = 112; the core alone gives 6 x 8 = 48.
    EXPECT_EQ(standard.chunkMelFrames(), 112);
    EXPECT_EQ(standard.coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::balancedV2_1().spkcacheUpdatePeriod, 144);
    EXPECT_EQ(SortformerConfig::preset(Variant::highContextV2_1).modelVariant, Variant::highContextV2_1);
    // The step from V2 to V2_1 does not matter for compatibility as long as the preset is the
    // same; two different presets do not match, whichever versions they have.
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));
    EXPECT_FALSE(SortformerConfig::balancedV2().isCompatible(SortformerConfig::fastV2()));

    // A new state has a silence mean of D zeros, while clean-up leaves it empty. The two must stay
    // distinguishable, because the updater refuses a state that was cleaned up but accepts a new
    // one.
    SortformerStreamingState state(standard);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(D, 0.0f));
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
}

// Pins the chunk arithmetic. Each chunk advances by one core of 48 mel frames and is handed out
// only if the 56 frames after that core exist too.
TEST(SortformerFeatureLoader, HandsOutCoresWithTheirWholeLookAhead) {
    const auto& config = SortformerConfig::defaultConfig();
    // 16000 samples make 101 mel frames: one core (48) and its look-ahead (56) need 104.
    SortformerFeatureLoader tooShort(config, std::vector<float>(16000, 0.0f));
    EXPECT_FALSE(tooShort.next());

    // 3 s are 48000 samples, which at a hop of 160 give 48000 / 160 + 1 = 301 mel frames. Cores
    // start at 0, 48, 96, 144 and 192; the last needs frames up to 192 + 104 = 296, while a core
    // at 240 would need 344.
    SortformerFeatureLoader loader(config, streamtest::speech(3.0, {{0.5, 2.5, 0}}));
    EXPECT_EQ(loader.featLength, 301);
    EXPECT_EQ(loader.numChunks, 5);
    std::vector<std::int64_t> offsets;
    while (auto chunk = loader.next()) {
        offsets.push_back(chunk->leftOffset);
        EXPECT_EQ(chunk->rightOffset, 56);
        // The features are flat with 128 mel bins per frame, so the size covers left context, core
        // and look-ahead together.
        EXPECT_EQ(static_cast<std::int64_t>(chunk->chunkFeatures.size()), (chunk->leftOffset + 48 + 56) * 128);
    }
    // The first chunk has nothing before it, so its left offset is 0. Later ones carry one output
    // frame of context, which is 8 mel frames.
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 8, 8, 8, 8}));
    EXPECT_EQ(loader.startFeat, 240);  // frames from 240 on have no whole look-ahead
}

// Embedding rows whose first value is the frame's number (+1), prediction
// rows from a function of the frame.
std::vector<float> embeddings(std::int64_t first, std::int64_t count) {
    // The other D - 1 values of a row stay zero; a test needs only the first one to tell which
    // frame ended up where.
    std::vector<float> rows(static_cast<std::size_t>(count * D), 0.0f);
    // Counting from 1 keeps frame 0 distinct from a row that was merely zeroed.
    for (std::int64_t t = 0; t < count; ++t) rows[static_cast<std::size_t>(t * D)] = static_cast<float>(first + t + 1);
    return rows;
}

// Feeds seven chunks of six core frames by hand, building the predictions in the order the updater
// reads them: cache rows, FIFO rows, then the chunk's own rows. Six steps fit (36 frames); the
// seventh makes 42 and forces the one move that the checks after the loop describe.
TEST(SortformerStateUpdater, FifoFillsThenDrainsOneUpdatePeriodIntoTheCache) {
    const auto& config = SortformerConfig::defaultConfig();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Even frames are silent, odd frames speaker 0; the FIFO's predictions
    // are given as 0.7 to show that each step refreshes them.
    auto row = [](std::int64_t frame) {
        return frame % 2 ? std::vector<float>{0.9f, 0.0f, 0.0f, 0.0f} : std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f};
    };
    for (std::int64_t step = 0; step < 7; ++step) {
        std::vector<float> preds;
        // The counts come from the state as the previous step left it, because the updater finds
        // the chunk's rows by skipping spkcacheLength + fifoLength rows. A fixed count would shift
        // all later rows.
        for (std::int64_t t = 0; t < state.spkcacheLength; ++t) preds.insert(preds.end(), S, 0.1f);
        for (std::int64_t t = 0; t < state.fifoLength; ++t) {
            // Frames leave the FIFO from its front and go to the cache, so with an uncompressed
            // cache the FIFO's row t is frame spkcacheLength + t of the stream.
            auto r = row(state.spkcacheLength + t);
            preds.insert(preds.end(), r.begin(), r.end());
        }
        // The look-ahead rows of one step are the first core rows of the next, so the same frame
        // gets the same prediction both times.
        for (std::int64_t t = 0; t < 6 + 2; ++t) {  // core, then two look-ahead rows
            auto r = row(step * 6 + t);
            preds.insert(preds.end(), r.begin(), r.end());
        }
        auto chunk = embeddings(step * 6, 8);
        // The last two arguments are the left and right context in output frames. With 0 and 2,
        // the 8 rows split into 6 confirmed and 2 tentative ones; only the 6 enter the FIFO.
        const auto result = updater.streamingUpdate(state, chunk, preds, 0, 2);
        EXPECT_EQ(result.confirmedFrameCount(), 6);
        EXPECT_EQ(result.tentativeFrameCount(), 2);
        if (step == 0) {
            // After the first step the FIFO holds that core and nothing else, so its predictions
            // must equal the confirmed ones.
            EXPECT_EQ(*state.fifoPreds, result.confirmed);
        }
        if (step < 6) {
            EXPECT_EQ(state.fifoLength, (step + 1) * 6);
        }
    }
    // 42 frames overflow the FIFO of 40: one update period (31) moves.
    EXPECT_EQ(state.fifoLength, 11);
    // The 31 oldest frames go, not just the 2 that do not fit: 42 - 31 = 11 stay. Moving a whole
    // period at once means the cache does not have to be updated at each step.
    EXPECT_EQ(state.spkcacheLength, 31);
    EXPECT_FALSE(state.spkcachePreds);  // the cache has not overflowed yet
    ASSERT_EQ(state.fifo.size(), static_cast<std::size_t>(11 * D));
    ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(31 * D));
    // Frames 0 to 30 moved, so the FIFO now begins with frame 31, whose marker is 32, and the
    // cache ends with marker 31. Order is kept on both sides and no frame is lost or doubled.
    EXPECT_EQ(state.fifo[0], 32.0f);
    EXPECT_EQ(state.spkcache[0], 1.0f);
    EXPECT_EQ(state.spkcache[30 * D], 31.0f);
    EXPECT_EQ(state.fifoPreds->size(), static_cast<std::size_t>(11 * S));
    // The silent frames among the moved ones (0, 2, ..., 30) make the silence mean.
    EXPECT_EQ(state.silenceFrameCount, 16);
    // Silence is counted when frames leave the FIFO, not when they arrive: 21 of the 42 frames are
    // silent, but only the 16 moved ones are in the mean. Their markers add up to 256, and 256 /
    // 16 = 16.
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], 16.0f);  // mean of 1, 3, ..., 31
}

TEST(SortformerStateUpdater, WholeFifoMovesWhenThePeriodExceedsIt) {
    // Chunk 6, FIFO 4, period 9. The period lies between the chunk length and 4 + 6 = 10, so the
    // constructor leaves it alone and the updater itself has to cope with a period larger than
    // what is queued.
    SortformerConfig config(std::nullopt, Precision::fp16, 6, 1, 7, 4, 188, 9);
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::vector<float> preds(static_cast<std::size_t>(6 * S), 0.9f);
    updater.streamingUpdate(state, embeddings(0, 6), preds, 0, 0);
    EXPECT_EQ(state.fifoLength, 0);  // max(6 - 4, 9) is cut to the 6 frames there are
    EXPECT_EQ(state.spkcacheLength, 6);
}

// Calls the compression directly on a hand-made cache, which makes the selection exact enough to
// compare row by row.
TEST(SortformerStateUpdater, CompressionKeepsEachSpeakersClearestFramesAndSilenceRows) {
    const auto& config = SortformerConfig::defaultConfig();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Two rows more than the cache's 188. As 4 slots x 3 rows are set aside for silence, 176 real
    // frames remain, so 190 - 176 = 14 must be dropped.
    const std::int64_t N = 190;
    state.spkcache = embeddings(0, N);
    state.spkcacheLength = N;
    std::vector<float> preds(static_cast<std::size_t>(N * S), 0.0f);
    // Frames 0 to 99 belong clearly to slot 0 and frames 100 to 189 to slot 1; slots 2 and 3 never
    // speak.
    for (std::int64_t t = 0; t < N; ++t) preds[static_cast<std::size_t>(t * S + (t < 100 ? 0 : 1))] = 0.9f;
    state.spkcachePreds = preds;
    // Every real row starts with a positive marker, so -1 identifies an inserted silence row in
    // the result.
    state.meanSilenceEmbedding.assign(D, -1.0f);
    updater.compressSpkcache(state);

    ASSERT_EQ(state.spkcacheLength, 188);
    ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(188 * D));
    // Speaker 0's 100 frames, its 3 silence rows; speaker 1's 90 frames less
    // the 14 weakest (its unboosted frames, the later ones first: equal
    // scores keep the earlier frame), the two newest frames (boosted as
    // latest) kept; its 3 silence rows; 3 for each silent speaker.
    std::vector<float> want;
    for (int t = 0; t < 100; ++t) want.push_back(static_cast<float>(t + 1));
    want.insert(want.end(), 3, -1.0f);
    // Markers 101 to 174 are kept and 175 to 188 are the 14 dropped ones. The newest two, 189 and
    // 190, follow. The sum is 100 + 3 + 74 + 2 + 9 = 188.
    for (int t = 100; t < 174; ++t) want.push_back(static_cast<float>(t + 1));
    want.push_back(189.0f);
    want.push_back(190.0f);
    want.insert(want.end(), 9, -1.0f);
    std::vector<float> got;
    for (std::int64_t i = 0; i < 188; ++i) got.push_back(state.spkcache[static_cast<std::size_t>(i * D)]);
    EXPECT_EQ(got, want);
    // Predictions must be rearranged together with the embeddings. Rows 100 to 102 are slot 0's
    // silence, so row 103 is the first frame of slot 1.
    EXPECT_EQ((*state.spkcachePreds)[100 * S], 0.0f);  // a silence row predicts nothing
    EXPECT_EQ((*state.spkcachePreds)[103 * S + 1], 0.9f);

    // No frame is clearly anyone's: every row becomes the silence mean.
    state.spkcache = embeddings(0, N);
    // The call above replaced the rows and the length, so all three fields are set again;
    // embeddings, length and predictions have to describe the same frames. The silence mean is
    // still the -1 set earlier.
    state.spkcacheLength = N;
    state.spkcachePreds = std::vector<float>(static_cast<std::size_t>(N * S), 0.4f);
    updater.compressSpkcache(state);
    ASSERT_EQ(state.spkcacheLength, 188);
    for (std::int64_t i = 0; i < 188; ++i) EXPECT_EQ(state.spkcache[static_cast<std::size_t>(i * D)], -1.0f);
    EXPECT_EQ(*state.spkcachePreds, std::vector<float>(188 * S, 0.0f));
}

// The chunk has 13 rows, a core of 6 and a look-ahead of 7. The length checks count single values,
// not rows, and those are the numbers the messages carry.
TEST(SortformerStateUpdater, ShortInputsAreRefusedWithTheirNumbers) {
    const auto& config = SortformerConfig::defaultConfig();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    const auto chunk = embeddings(0, 13);
    // One value short of 13 x 4 = 52. The core's 24 values are there, so the failure is reported
    // for the tentative part.
    std::vector<float> preds(static_cast<std::size_t>(13 * S - 1), 0.5f);
    expectSortformerError([&] { updater.streamingUpdate(state, chunk, preds, 0, 7); },
                          SortformerError::Code::insufficientPredsLength,
                          "Insufficient preds length: Not enough predictions for tentative predictions in streaming "
                          "update: 52 > 51");
    // 5 rows are 20 values, fewer than the 24 of the core alone, so now the chunk check is the one
    // that fails.
    preds.resize(5 * S);
    expectSortformerError([&] { updater.streamingUpdate(state, chunk, preds, 0, 7); },
                          SortformerError::Code::insufficientPredsLength,
                          "Insufficient preds length: Not enough predictions for chunk in streaming update: 24 > 20");
    // Neither refused call may have queued frames: a caller that catches the error still has the
    // state it had before.
    EXPECT_EQ(state.fifoLength, 0);
    // A state emptied by clean-up has no silence mean to update.
    state.cleanup();
    // The predictions have their full length this time, which leaves the emptied state as the only
    // reason to refuse.
    expectSortformerError([&] { updater.streamingUpdate(state, chunk, std::vector<float>(13 * S, 0.5f), 0, 7); },
                          SortformerError::Code::invalidState,
                          "Invalid state: The streaming state was cleaned up; a new state is needed first");
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
}

// gtest builds a new fixture object for each test, so each test writes its models into a directory
// of its own.
class SortformerModelTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

// Checks what one model run takes and returns: the chunking read from the model's metadata, how
// inputs are fitted into fixed-size arrays, and how many rows come back.
TEST_F(SortformerModelTest, EmbeddedChunkingAndOneStep) {
    auto models = SortformerModels::load(SortformerConfig::defaultConfig(),
                                         streamtest::writeSortformerModel(dir / "Main.mlmodelc"));
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));

    // A short chunk leaves zeros behind it in the input array; a long one is cut.
    std::vector<float> chunk(10 * 128, 1.0f);
    // The arguments come in pairs of data and length: chunk, speaker cache, FIFO. Empty spans with
    // length 0 are valid for a stream that has just begun.
    auto out = models.runMainModel(chunk, 10, {}, 0, {}, 0, SortformerConfig::defaultConfig());
    EXPECT_EQ(models.chunkArray.value(10 * 128 - 1), 1.0);
    EXPECT_EQ(models.chunkArray.value(10 * 128), 0.0);
    // Only the valid length shrinks: 10 mel frames make 2 output frames, 10 / 8 rounded up. The
    // embeddings still have all 14 rows of the fixed array (112 / 8), so a reader must use
    // chunkLength to know which ones count.
    EXPECT_EQ(out.chunkLength, 2);
    EXPECT_EQ(out.chunkEmbeddings.size(), static_cast<std::size_t>(14 * D));
    EXPECT_EQ(out.predictions.size(), static_cast<std::size_t>(14 * S));
    // 50 rows are offered to an array of 40. Copying them all would run past its end, so the
    // surplus must be cut.
    std::vector<float> fifo(50 * D, 2.0f);
    out = models.runMainModel(chunk, 10, {}, 0, fifo, 40, SortformerConfig::defaultConfig());
    EXPECT_EQ(models.fifoArray.value(40 * D - 1), 2.0);
    // Predictions cover the cache, the FIFO and the chunk in a row: 0 + 40 + 14 = 54. This is the
    // layout the state updater expects.
    EXPECT_EQ(out.predictions.size(), static_cast<std::size_t>(54 * S));

    struct Case {
        std::string chunkLen;
        bool present;
    };
    // Metadata values are text and must be a whole number from the first character to the last. A
    // leading plus sign is accepted; a space, an empty text, trailing letters or a number beyond
    // 64 bits is not. One bad entry makes the whole embedded configuration absent, not just that
    // field.
    for (const auto& c : std::vector<Case>{{"+6", true}, {" 6", false}, {"", false}, {"6x", false},
                                           {"99999999999999999999", false}}) {
        testsupport::TempDir other;
        auto m = SortformerModels::load(SortformerConfig::defaultConfig(),
                                        streamtest::writeSortformerModel(other / "M.mlmodelc",
                                                                         {{"chunk_len", c.chunkLen},
                                                                          {"chunk_left_context", "1"},
                                                                          {"chunk_right_context", "7"},
                                                                          {"fifo_len", "40"},
                                                                          {"spkcache_len", "188"}}));
        EXPECT_EQ(m.embeddedConfig().has_value(), c.present) << c.chunkLen;
    }
}

// Builds one small model step by step, adding the output the previous run lacked. Loading succeeds
// each time: a missing output is noticed only when the model runs.
TEST_F(SortformerModelTest, BrokenModelsAndLoadsGiveClearErrors) {
    speechtest::TinyModel m;
    // The input shapes are those of the default configuration: 112 mel frames of 128 bins, a cache
    // of 188 rows and a FIFO of 40.
    m.inputs = {{"chunk", "float32", {1, 112, 128}},    {"chunk_lengths", "int32", {1}},
                {"spkcache", "float32", {1, 188, 512}}, {"spkcache_lengths", "int32", {1}},
                {"fifo", "float32", {1, 40, 512}},      {"fifo_lengths", "int32", {1}}};
    m.outputs = {{"speaker_preds", "float32", {1, 4}}};
    m.body = "return {\"speaker_preds\": torch.zeros(1, 4)}";
    auto noLengths = SortformerModels::load(SortformerConfig::defaultConfig(), m.write(dir / "A.mlmodelc"));
    EXPECT_FALSE(noLengths.embeddedConfig());  // no creator metadata at all
    expectSortformerError([&] { noLengths.runMainModel({}, 0, {}, 0, {}, 0, SortformerConfig::defaultConfig()); },
                          SortformerError::Code::inferenceFailed,
                          "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    // The lengths are found under their "_out" name too, so the run gets one step further and now
    // stops at the embeddings.
    m.outputs = {{"speaker_preds", "float32", {1, 4}}, {"chunk_pre_encoder_lengths_out", "int32", {1}}};
    m.body = "return {\"speaker_preds\": torch.zeros(1, 4), \"chunk_pre_encoder_lengths_out\": torch.ones(1).int()}";
    auto noEmbeddings = SortformerModels::load(SortformerConfig::defaultConfig(), m.write(dir / "B.mlmodelc"));
    expectSortformerError([&] { noEmbeddings.runMainModel({}, 0, {}, 0, {}, 0, SortformerConfig::defaultConfig()); },
                          SortformerError::Code::inferenceFailed, "Inference failed: Missing chunk_pre_encoder_embs_out");
    // Half-precision embeddings under the "_out" name are widened.
    m.outputs.push_back({"chunk_pre_encoder_embs_out", "float16", {1, 1, 512}});
    m.body = "return {\"speaker_preds\": torch.zeros(1, 4), \"chunk_pre_encoder_lengths_out\": torch.ones(1).int(),"
             " \"chunk_pre_encoder_embs_out\": torch.full([1, 1, 512], 0.5).half()}";
    auto half = SortformerModels::load(SortformerConfig::defaultConfig(), m.write(dir / "C.mlmodelc"));
    // 0.5 is exact in half precision, so the widened values can be compared without a tolerance.
    EXPECT_EQ(half.runMainModel({}, 0, {}, 0, {}, 0, SortformerConfig::defaultConfig()).chunkEmbeddings,
              std::vector<float>(512, 0.5f));

    // A model made for other array sizes is refused by the runtime, naming the input.
    SortformerConfig wide(std::nullopt, Precision::fp16, 6, 1, 7, 80);
    // The input arrays are sized from the configuration, here a FIFO of 80, while the model was
    // made for 40. Loading does not compare the two; the run does.
    auto mismatched = SortformerModels::load(wide, streamtest::writeSortformerModel(dir / "D.mlmodelc"));
    try {
        mismatched.runMainModel({}, 0, {}, 0, {}, 0, wide);
        ADD_FAILURE() << "ran with the wrong shapes";
    } catch (const platform::ml::MLError& error) {
        // The error belongs to the ML runtime, not to Sortformer, so the helper above does not
        // fit. Only the quoted input name is looked for, which leaves the rest of the message free
        // to change.
        EXPECT_NE(std::string(error.what()).find("\"fifo\""), std::string::npos) << error.what();
    }
    EXPECT_THROW(SortformerModels::load(SortformerConfig::defaultConfig(), dir / "Missing.mlmodelc"),
                 platform::ml::MLError);
    // A configuration built without a model variant says nothing about which published model to
    // fetch, so it is refused as unsupported.
    SortformerConfig custom(std::nullopt);
    expectSortformerError([&] { SortformerModels::loadFromHuggingFace(custom, dir.path()); },
                          SortformerError::Code::modelLoadFailed,
                          "Failed to load Sortformer model: Unsupported Sortformer configuration");
}

TEST(SortformerModels, LargeHalfPrecisionModelsRunOnTheCpuOfSmallMachines) {
    using platform::ml::MLComputeUnits;
    const std::uint64_t gb = 1ull << 30;
    const auto& large = SortformerConfig::highContextV2_1();
    // 7.9 GB of memory. The multiplication comes before the division because integer 79 / 10 would
    // already be 7.
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(large, 79 * gb / 10), MLComputeUnits::cpuOnly);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(large, 16 * gb), MLComputeUnits::all);
    // Same sizes, another precision. This case and the next show that a small memory alone does
    // not force the CPU: the model must also be large and in half precision.
    SortformerConfig palettized = large;
    palettized.precision = Precision::palettized;
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(palettized, 4 * gb), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::defaultConfig(), 4 * gb), MLComputeUnits::all);
}

// One model for every diarizer test.
class SortformerDiarizerTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The generated model is only read afterwards,
    // so the tests can share it.
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir();
        streamtest::writeSortformerModel(root_->path() / "Sortformer.mlmodelc");
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::filesystem::path modelPath() { return root_->path() / "Sortformer.mlmodelc"; }

    // Gives each caller its own diarizer, so that streaming state, speakers and timeline do not
    // leak from one test or comparison into another; only the model on disk is shared.
    std::unique_ptr<SortformerDiarizer> ready() {
        auto diarizer = std::make_unique<SortformerDiarizer>();
        diarizer->initialize(modelPath());
        return diarizer;
    }

    static testsupport::TempDir* root_;
};
// Null outside the suite's run: the directory is created in SetUpTestSuite and deleted in
// TearDownTestSuite, not when the program's static objects go.
testsupport::TempDir* SortformerDiarizerTest::root_ = nullptr;

using streamtest::expectNear;
using streamtest::segmentsOf;

// Follows one diarizer through its life: waiting for enough audio, streaming, finishing, reset and
// clean-up.
TEST_F(SortformerDiarizerTest, StreamsChunkByChunkIntoTheTimeline) {
    auto diarizer = ready();
    EXPECT_NEAR(*diarizer->modelFrameHz(), 12.5, 1e-6);
    const auto audio = streamtest::speech(7.0, {{0.5, 2.5, 0}, {3.5, 5.5, 1}});
    // No chunk before the first core and its look-ahead: (104 - 1) x 160 + 400 samples.
    diarizer->addAudio(std::span(audio).first(16879));
    EXPECT_FALSE(diarizer->process());
    // This single sample is number 16880 and completes the 104 mel frames of the first chunk.
    auto first = diarizer->process(std::span(audio).subspan(16879, 1), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.startFrame, 0);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
    EXPECT_FALSE(diarizer->process());  // nothing new
    // Pieces of 1600 samples are much smaller than a core's 48 x 160 = 7680, so many calls return
    // no update. When one does come, it starts on a multiple of the 6 core frames.
    for (std::size_t at = 16880; at < audio.size(); at += 1600) {
        auto update = diarizer->process(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)),
                                        std::nullopt);
        if (update) {
            EXPECT_EQ(update->chunkResult.startFrame % 6, 0);
        }
    }
    // Finishing makes the remaining tentative frames final. Doing it twice must not add them
    // again, so the second call has nothing to return.
    EXPECT_TRUE(diarizer->finalizeSession());
    EXPECT_FALSE(diarizer->finalizeSession());
    const auto timeline = diarizer->timeline();
    expectNear(segmentsOf(*timeline, 0), {{0.5f, 2.5f}});
    expectNear(segmentsOf(*timeline, 1), {{3.5f, 5.5f}});
    EXPECT_GT(diarizer->state().spkcacheLength, 0);  // the FIFO overflowed into the cache

    // The same audio at 48 kHz gives the same frames.
    auto other = ready();
    std::vector<float> fast;
    // Repeating each sample three times turns 16 kHz audio into 48 kHz audio of the same duration.
    for (float s : audio) fast.insert(fast.end(), 3, s);
    other->addAudio(fast, 48000.0);
    other->process();
    // Without the reset the second pass would continue after the first and the frame counts could
    // not be compared.
    diarizer->reset();
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    diarizer->addAudio(audio);
    diarizer->process();
    // The tolerance is one core of 6 frames, since a few samples more or less after resampling can
    // decide whether a last chunk still fits.
    EXPECT_NEAR(static_cast<double>(other->numFramesProcessed()), static_cast<double>(diarizer->numFramesProcessed()), 6);

    // A session in which no chunk ran finalises to nothing.
    auto idle = ready();
    EXPECT_FALSE(idle->finalizeSession());
    EXPECT_FALSE(idle->finalizeSession());
    EXPECT_EQ(idle->numFramesProcessed(), 0);

    // Without a model nothing runs, but audio is still taken.
    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_NO_THROW(diarizer->addAudio(audio));
    expectSortformerError([&] { diarizer->process(); }, SortformerError::Code::notInitialized,
                          "Sortformer diarizer not initialized. Call initialize() first.");
    expectSortformerError([&] { diarizer->finalizeSession(); }, SortformerError::Code::notInitialized,
                          "Sortformer diarizer not initialized. Call initialize() first.");
}

TEST_F(SortformerDiarizerTest, StreamedFeaturesKeepTimeWithTheAudioWhateverThePieces) {
    // A minute in pieces of 0.1 s, 0.5 s and 7 s gives the frames of the
    // whole recording: every piece adds no frame of its own, so a speaker's
    // times do not drift as a stream goes on.
    const auto audio = streamtest::speech(60.0, {{50.0, 55.0, 1}});
    // The only voice speaks late, from 50 s to 55 s, so even a tiny error per piece would have
    // added up enough to show in its times.
    auto whole = ready();
    whole->processComplete(audio, std::nullopt, std::nullopt, true, {});
    const auto frames = whole->numFramesProcessed();
    // 123 cores fit with their look-ahead, giving 123 x 6 = 738 frames, and finishing adds the
    // last look-ahead of 7.
    EXPECT_EQ(frames, 745);
    // None of the sizes is a multiple of the 7680 samples of a core, so each diarizer has to carry
    // a remainder from call to call.
    for (std::size_t piece : {1600u, 8000u, 112000u}) {
        auto diarizer = ready();
        for (std::size_t at = 0; at < audio.size(); at += piece)
            diarizer->process(std::span(audio).subspan(at, std::min(piece, audio.size() - at)), std::nullopt);
        // The whole recording was processed with finishing switched on, so the streams must be
        // finished too before their frame counts can match.
        diarizer->finalizeSession();
        EXPECT_EQ(diarizer->numFramesProcessed(), frames) << piece;
        expectNear(segmentsOf(*diarizer->timeline(), 1), {{50.0f, 55.0f}});
    }
}

TEST_F(SortformerDiarizerTest, AModelExportedForOtherChunkingIsNamedAndStillUsed) {
    // The capture has to exist before initialize(), which is where the mismatch is logged.
    hubtest::LogCapture log;
    testsupport::TempDir other;
    SortformerDiarizer diarizer;
    // Only the metadata claims a chunk length of 25. The mismatch is a warning, not an error, so
    // initialize() returns normally and the diarizer stays available.
    diarizer.initialize(streamtest::writeSortformerModel(other / "M.mlmodelc", {{"chunk_len", "25"},
                                                                               {"chunk_left_context", "1"},
                                                                               {"chunk_right_context", "7"},
                                                                               {"fifo_len", "40"},
                                                                               {"spkcache_len", "188"}}));
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(log.contains("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This "
                             "produces incorrect and much slower diarization. diarizer(chunkLen=6, leftCtx=1, "
                             "rightCtx=7, fifoLen=40, spkcacheLen=188) vs model(chunkLen=25, leftCtx=1, rightCtx=7, "
                             "fifoLen=40, spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig "
                             "matching the model variant."));
}

// Enrolment runs a clip through the model and ties the name to the slot that becomes active. The
// clip's frames and segments are then removed from the timeline, while the slot's speaker entry
// and the model's memory of the voice remain.
TEST_F(SortformerDiarizerTest, EnrolmentBindsNamesToTheSlotsOfTheirVoices) {
    auto diarizer = ready();
    auto ann = diarizer->enrollSpeaker(streamtest::speech(2.0, {{0.0, 2.0, 0}}), std::nullopt, "Ann", false);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->index(), 0);
    auto bob = diarizer->enrollSpeaker(streamtest::speech(2.0, {{0.0, 2.0, 1}}), std::nullopt, "Bob", false);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->index(), 1);
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 2u);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_GT(diarizer->state().fifoLength + diarizer->state().spkcacheLength, 0);  // the voices stay in the model's view

    {
        hubtest::LogCapture log;
        // Slot 0 already has a name and overwriting is off, so the result is empty and the old
        // name stays, as the check on "Ann" shows.
        EXPECT_FALSE(diarizer->enrollSpeaker(streamtest::speech(2.0, {{0.0, 2.0, 0}}), std::nullopt, "Carol", false));
        EXPECT_TRUE(log.contains("Failed to enroll speaker named 'Carol': diarizer matched existing speaker 'Ann' at index "
                                 "0 and overwritingAssignedSpeakerName=false"));
        EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Ann");
        // The same clip with overwriting on: the slot keeps its index and just changes its name.
        // Passing 16000.0 names the sample rate outright instead of leaving it open.
        auto carol = diarizer->enrollSpeaker(streamtest::speech(2.0, {{0.0, 2.0, 0}}), 16000.0, "Carol", true);
        ASSERT_TRUE(carol);
        EXPECT_EQ(carol->index(), 0);
        EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Carol");
        EXPECT_TRUE(log.contains("Newly-enrolled speaker named 'Carol' will overwrite the old one named Ann at index 0"));
    }
    // A name is optional. The voice still claims its slot, and the speaker's name stays empty.
    auto unnamed = diarizer->enrollSpeaker(streamtest::speech(2.0, {{0.0, 2.0, 2}}), std::nullopt, std::nullopt, false);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 2);
    EXPECT_FALSE(unnamed->name());
    // Two seconds are long enough for the model to run, so this clip fails for lack of speech and
    // not for its length.
    EXPECT_FALSE(diarizer->enrollSpeaker(std::vector<float>(32000, 0.0f), std::nullopt, "Dan", false));  // silence

    // Streaming afterwards reports the voices under their names.
    diarizer->addAudio(streamtest::speech(4.0, {{0.5, 1.5, 1}, {2.0, 3.0, 0}}));
    // The expected times below count from the start of this audio; the enrolment clips heard
    // earlier must not shift them.
    diarizer->process();
    diarizer->finalizeSession();
    const auto speakers = diarizer->timeline()->speakers();
    EXPECT_EQ(speakers.at(1)->name(), "Bob");
    expectNear(segmentsOf(*diarizer->timeline(), 1), {{0.5f, 1.5f}});
    expectNear(segmentsOf(*diarizer->timeline(), 0), {{2.0f, 3.0f}});
}

TEST_F(SortformerDiarizerTest, ATooShortEnrolmentClipLeavesNothingBufferedForTheNextStream) {
    auto diarizer = ready();
    hubtest::LogCapture log;
    // An empty clip is reported as having no speech, a different message from the one for clips
    // that are merely too short.
    EXPECT_FALSE(diarizer->enrollSpeaker(std::vector<float>{}, std::nullopt, "Ann", false));
    EXPECT_TRUE(log.contains("Failed to enroll speaker named 'Ann' because no speech detected"));
    const auto clip = streamtest::speech(1.1, {{0.0, 1.1, 0}});
    // Half a second, then a clip only 240 samples short of the 16880 that the first chunk needs.
    for (std::size_t samples : {8000u, 16640u}) {
        EXPECT_FALSE(diarizer->enrollSpeaker(std::span(clip).first(samples), std::nullopt, "Ann", false));
        EXPECT_TRUE(log.contains("Failed to enroll speaker named 'Ann': not enough audio was provided. Please provide at "
                                 "least 1.04 seconds of speech."));
        // A stream after it needs its own full first chunk: the clip's samples are gone.
        const auto stream = streamtest::speech(2.0, {});
        diarizer->addAudio(std::span(stream).first(16879));
        // One sample short of a full first chunk. If anything were left over from the clip, a
        // chunk would already run here.
        EXPECT_FALSE(diarizer->process());
        auto update = diarizer->process(std::span(stream).subspan(16879, 1), std::nullopt);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->chunkResult.startFrame, 0);
        // The stream has processed a chunk, so the second clip size needs a fresh start for
        // startFrame to be 0 again.
        diarizer->reset();
    }
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
}

TEST_F(SortformerDiarizerTest, WholeRecordings) {
    auto diarizer = ready();
    const auto audio = streamtest::speech(6.0, {{0.5, 2.5, 0}, {3.0, 5.0, 3}});
    std::vector<std::int64_t> processed;
    // The fourth argument asks for the session to be finished at the end; the callback reports
    // samples done, samples in total and chunks so far, counted from 1.
    auto timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, true,
                                              [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                  EXPECT_EQ(total, 96000);
                                                  EXPECT_EQ(chunks, static_cast<std::int64_t>(processed.size()) + 1);
                                                  processed.push_back(done);
                                              });
    // The result is the diarizer's own timeline, not a copy. The cancellation checks at the end
    // rely on this when they look at it after later calls.
    EXPECT_EQ(timeline, diarizer->timeline());
    ASSERT_GE(processed.size(), 2u);
    // Progress moves by one core per chunk, 48 mel frames x 160 samples = 7680; the look-ahead is
    // not counted as done.
    EXPECT_EQ(processed[0], 7680);
    EXPECT_EQ(processed[1], 15360);
    EXPECT_LE(processed.back(), 96000);
    expectNear(segmentsOf(*timeline, 0), {{0.5f, 2.5f}});
    expectNear(segmentsOf(*timeline, 3), {{3.0f, 5.0f}});
    EXPECT_EQ(timeline->numTentativeFrames(), 0);

    // Unfinished, the last look-ahead stays tentative.
    diarizer->processComplete(audio, std::nullopt, std::nullopt, false, {});
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 7);

    // Too short for one chunk: an empty timeline.
    timeline = diarizer->processComplete(std::vector<float>(16000, 0.0f), std::nullopt, std::nullopt, true, {});
    // The recording before this one left frames behind, so an empty result also shows that each
    // whole recording starts its timeline anew.
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);

    // Right after an enrolment the enrolled names stay; after streamed audio they go.
    ASSERT_TRUE(diarizer->enrollSpeaker(streamtest::speech(2.0, {{0.0, 2.0, 3}}), std::nullopt, "Ann", false));
    timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(timeline->speakers().at(3)->name(), "Ann");
    // 100 samples are far too few for a chunk to run, yet they already count as streamed audio, so
    // the next whole recording drops the enrolled name.
    diarizer->addAudio(std::span(audio).first(100));
    timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {});
    EXPECT_FALSE(timeline->speakers().at(3)->name());

    // A cancelled task stops before its first chunk: streaming leaves the
    // timeline as it was, a whole recording leaves it started afresh.
    const auto frames = timeline->numFrames();
    // Needed for the checks below: with an empty timeline, "unchanged" and "started afresh" would
    // look the same.
    ASSERT_GT(frames, 0);
    std::stop_source stop;
    stop.request_stop();
    // The stop token reaches the diarizer through this scope and not as an argument, so the scope
    // must live until both calls below have been made.
    platform::CancellationScope cancelled(stop.get_token());
    EXPECT_THROW(diarizer->process(audio, std::nullopt), platform::CancelledError);
    EXPECT_EQ(timeline->numFrames(), frames);
    // The third argument, false, asks for the speakers not to be kept. The timeline is cleared
    // before the first cancellation check, so the throw leaves it with 0 frames, unlike the
    // streaming call above.
    EXPECT_THROW(diarizer->processComplete(audio, std::nullopt, false, true, {}), platform::CancelledError);
    EXPECT_EQ(timeline->numFrames(), 0);
}

}  // namespace
