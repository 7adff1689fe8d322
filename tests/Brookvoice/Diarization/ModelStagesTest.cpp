// The model-driven stages on tiny generated models: PLDA projection, the
// embedding extractor's model contract, segmentation, and the PLDA file.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Diarization/OfflineDiarizerModels.h"
#include "Brookvoice/Diarization/OfflineEmbeddingExtractor.h"
#include "Brookvoice/Diarization/OfflineSegmentationProcessor.h"
#include "Brookvoice/Diarization/PLDATransform.h"
#include "Brookvoice/Diarization/WeightInterpolation.h"
#include "TinyDiarizerModels.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using Code = OfflineDiarizationError::Code;
namespace fs = std::filesystem;

// Compares the whole message as well as the code, since one code covers many causes; rewording a
// message therefore breaks these tests. An exception of another type is not caught here: it leaves
// the test body, and gtest reports the test as failed.
template <class Fn>
void expectDiarizationError(Fn&& fn, Code code, const std::string& text) {
    try {
        fn();
        ADD_FAILURE() << "expected: " << text;
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(std::string(error.what()), text);
    }
}

// Writes a PLDA model whose Python body must return a tensor named `rho`. minimumBatch is both the
// declared batch size and the lower end of its range, with 32 as the upper end. The folder name is
// built from type and columns, so two models in one directory must differ in one of them.
std::shared_ptr<platform::ml::MLModel> rhoModel(const fs::path& dir, const std::string& type, int columns,
                                                const std::string& body, int minimumBatch = 1) {
    speechtest::TinyModel m;
    m.inputs = {{"embeddings", "float32", {minimumBatch, 256}, {{"shapeRange", {{minimumBatch, 32}, {256, 256}}}}}};
    m.outputs = {{"rho", type, {minimumBatch, columns}, {{"shapeRange", {{minimumBatch, 32}, {columns, columns}}}}}};
    m.body = body;
    return platform::ml::MLModel::load(m.write(dir / ("Rho" + type + std::to_string(columns) + ".mlmodelc")));
}

std::vector<std::vector<float>> numberedEmbeddings(int count) {
    std::vector<std::vector<float>> embeddings(count, std::vector<float>(256, 0.0f));
    for (int i = 0; i < count; ++i) embeddings[i][1] = static_cast<float>(i);
    return embeddings;
}

TEST(PLDATransformTest, BatchesOfAtMost32InInputOrder) {
    testsupport::TempDir dir;
    // Column 0 carries the size of the batch the row was sent in; column 1 the
    // input's own number. A batch of one is refused, so the warm-up fails.
    auto model = rhoModel(dir.path(), "float32", 128,
                          "n = embeddings.shape[0]\n"
                          "return {\"rho\": torch.cat([torch.full([n, 1], float(n)), embeddings[:, 1:128]], dim=1)}",
                          2);
    PLDATransform transform(model, std::vector<double>(128, 1.0));
    auto rows = transform.transform(numberedEmbeddings(70));
    ASSERT_EQ(rows.size(), 70u);
    // 70 inputs are sent as 32 + 32 + 6, so rows 0 to 63 report a batch of 32 and rows 64 to 69 a
    // batch of 6. Column 1 shows that the order survives when the batches are joined.
    for (int i = 0; i < 70; ++i) {
        ASSERT_EQ(rows[i].size(), 128u);
        EXPECT_EQ(rows[i][1], i);
        EXPECT_EQ(rows[i][0], i < 64 ? 32 : 6);
    }
    EXPECT_TRUE(transform.transform(std::vector<std::vector<float>>{}).empty());

    auto embeddings = numberedEmbeddings(5);
    // One short row among five is enough to refuse the whole call, and the message names its
    // length. The overload for a single vector has a message of its own, with "embedding" in the
    // singular.
    embeddings[2].resize(255);
    expectDiarizationError([&] { transform.transform(embeddings); }, Code::invalidConfiguration,
                           "Invalid configuration: Expected 256-dim embeddings, got 255");
    expectDiarizationError([&] { transform.transform(std::vector<float>(100)); }, Code::invalidConfiguration,
                           "Invalid configuration: Expected 256-dim embedding, got 100");
}

TEST(PLDATransformTest, ChecksTheElementTypeAndCountOfTheOutput) {
    testsupport::TempDir dir;
    const std::string scaled = "return {\"rho\": embeddings[:, :128] * 0.5}";
    // Half precision is converted.
    PLDATransform half(rhoModel(dir.path(), "float16", 128, scaled), {});
    auto rows = half.transform(numberedEmbeddings(3));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][1], 1.0);
    // A short output or integers are refused instead of read past their end.
    PLDATransform narrow(rhoModel(dir.path(), "float32", 64, "return {\"rho\": embeddings[:, :64]}"), {});
    // Two rows of 64 columns make 128 values, where two rows of 128 are needed.
    expectDiarizationError([&] { narrow.transform(numberedEmbeddings(2)); }, Code::processingFailed,
                           "Processing failed: PldaRho rho output holds 128 values, expected 256");
    PLDATransform integers(rhoModel(dir.path(), "int32", 128, scaled), {});
    expectDiarizationError([&] { integers.transform(numberedEmbeddings(1)); }, Code::processingFailed,
                           "Processing failed: PldaRho rho output has element type int32, expected float32");
}

TEST(PLDATransformTest, Score) {
    // Scoring compares vectors that are already projected and runs without a model, hence the
    // null. A vector scored against itself gives 1. Unequal lengths, an all-zero vector, which has
    // no direction to compare, and lengths other than 128 give 0 instead of an error.
    PLDATransform transform(nullptr, {});
    std::vector<double> a(128, 0.5), zero(128, 0.0);
    EXPECT_NEAR(transform.score(a, a), 1.0, 1e-12);
    EXPECT_EQ(transform.score(a, std::vector<double>(127, 0.5)), 0.0);
    EXPECT_EQ(transform.score(a, zero), 0.0);
    EXPECT_EQ(transform.score(std::vector<double>(64, 1), std::vector<double>(64, 1)), 0.0);
}

TEST(WeightInterpolationTest, HalfPixelLinearResampling) {
    using WeightInterpolation::InterpolationCoefficients;
    // Output i sits at (i + 0.5) * 2 / 4 - 0.5 in the input: -0.25, 0.25, 0.75 and 1.25. Positions
    // outside 0 to 1 are held at the ends, so the values are 1, 1 + 0.25 * 4 = 2, 1 + 0.75 * 4 =
    // 4, and 5.
    auto up = InterpolationCoefficients(2, 4).interpolate({1, 5});
    EXPECT_EQ(up, (std::vector<float>{1, 2, 4, 5}));
    // Halving puts the outputs at 0.5 and 2.5, midway between two inputs: (1 + 3) / 2 = 2 and (5 +
    // 9) / 2 = 7.
    EXPECT_EQ(InterpolationCoefficients(4, 2).interpolate({1, 3, 5, 9}), (std::vector<float>{2, 7}));
    EXPECT_EQ(InterpolationCoefficients(3, 3).interpolate({1, 2, 3}), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(InterpolationCoefficients(3, 3).interpolate({}).empty());
}

// Gives each test a fresh set of tiny models in a directory of its own, so a test can add model
// folders there without affecting the others.
class ExtractorTest : public ::testing::Test {
protected:
    void SetUp() override { diartest::writeModels(dir_.path()); }
    fs::path folder() const { return dir_.path() / "speaker-diarization"; }
    std::shared_ptr<platform::ml::MLModel> load(const std::string& name) {
        return platform::ml::MLModel::load(folder() / name);
    }
    OfflineEmbeddingExtractor extractor(std::shared_ptr<platform::ml::MLModel> fbank,
                                        std::shared_ptr<platform::ml::MLModel> embedding,
                                        OfflineDiarizerConfig config = diartest::testConfig()) {
        return OfflineEmbeddingExtractor(fbank, embedding, PLDATransform(load("PldaRho.mlmodelc"), {}), config);
    }
    testsupport::TempDir dir_;
};

TEST_F(ExtractorTest, ReadsShapesFromTheModels) {
    auto e = extractor(load("FBank.mlmodelc"), load("Embedding.mlmodelc"));
    EXPECT_EQ(e.fbankInputShape, (std::vector<std::int64_t>{1, 1, 2000}));
    EXPECT_EQ(e.weightInputShape, (std::vector<std::int64_t>{1, 20}));
    EXPECT_EQ(e.weightFrameCount, 20);
    EXPECT_EQ(e.audioSampleCount, 2000);

    // Models that declare names only fall back to one window and 589 frames.
    speechtest::TinyModel bare;
    bare.inputs = {{"audio", "float32", {}}};
    bare.outputs = {{"fbank_features", "float32", {}}};
    bare.body = "return {\"fbank_features\": audio}";
    auto fbank = platform::ml::MLModel::load(bare.write(dir_.path() / "BareFBank.mlmodelc"));
    bare.inputs = {{"fbank_features", "float32", {}}, {"weights", "float32", {}}};
    bare.outputs = {{"embedding", "float32", {}}};
    bare.body = "return {\"embedding\": weights}";
    auto embedding = platform::ml::MLModel::load(bare.write(dir_.path() / "BareEmbedding.mlmodelc"));
    auto config = diartest::testConfig();
    // 100 is more than one batch may hold, so the extractor lowers it to 32.
    config.embedding.batchSize = 100;
    auto fallback = extractor(fbank, embedding, config);
    EXPECT_EQ(fallback.fbankInputShape, (std::vector<std::int64_t>{1, 1, 2000}));
    EXPECT_EQ(fallback.weightInputShape, (std::vector<std::int64_t>{1, 589}));
    EXPECT_EQ(fallback.modelBatchLimit, 32);

    // A model without the weights input gives no extractor.
    expectDiarizationError([&] { extractor(fbank, fbank); }, Code::modelNotLoaded,
                           "Model not loaded: Embedding model missing `fbank_features` multiarray input");
}

// What the two models declare decides the input shapes and how many samples
// and frame weights one input carries (a window is 2000 samples here).
TEST_F(ExtractorTest, ShapeRulesOfTheDeclaredInputs) {
    using speechtest::TinyFeature;
    using Shape = std::vector<std::int64_t>;
    const nlohmann::json unbounded = {{1, 1}, {1, 1}, {0, -1}};
    struct Case {
        const char* what;
        TinyFeature audio, weights;
        std::int64_t batchSize;
        std::int64_t samples;
        Shape fbankShape;
        std::int64_t frames;
        Shape weightShape;
        std::int64_t batchLimit;
    };
    // A fixed size of 2500 keeps its shape, but no more than one window of 2000 samples counts. A
    // weight shape of {1, 0} gives one frame, while a lone {0} gives shape {1} and 589 frames. Of
    // enumerated shapes the first decides the input shape, yet the sample count follows the
    // declared 1800. Ranges use their lower ends, 800 and 10, unless these are 0; then 2000 and
    // 589 apply. Batch sizes are held between 1 and 32: 0 and -3 become 1, and 100 becomes 32.
    const Case cases[] = {
        {"more samples than a window", {"audio", "float32", {1, 1, 2500}}, {"weights", "float32", {1, 20}}, 8,
         2000, {1, 1, 2500}, 20, {1, 20}, 8},
        {"a flexible last weight dimension", {"audio", "float32", {1, 1, 2000}}, {"weights", "float32", {1, 0}}, 0,
         2000, {1, 1, 2000}, 1, {1, 1}, 1},
        {"a lone flexible weight dimension", {"audio", "float32", {1, 1, 2000}}, {"weights", "float32", {0}}, -3,
         2000, {1, 1, 2000}, 589, {1}, 1},
        {"the first enumerated shape", {"audio", "float32", {1, 1, 1800}, {{"enumeratedShapes", {{1, 1, 1500}, {1, 1, 3000}}}}},
         {"weights", "float32", {}, {{"enumeratedShapes", {{1, 30}, {1, 60}}}}}, 100,
         1800, {1, 1, 1500}, 30, {1, 30}, 32},
        {"size ranges", {"audio", "float32", {}, {{"shapeRange", {{1, 1}, {1, 1}, {800, 4000}}}}},
         {"weights", "float32", {}, {{"shapeRange", {{1, 1}, {10, 100}}}}}, 32,
         800, {1, 1, 800}, 10, {1, 10}, 32},
        {"size ranges from 0", {"audio", "float32", {}, {{"shapeRange", unbounded}}},
         {"weights", "float32", {}, {{"shapeRange", {{1, 1}, {0, 1000}}}}}, 1,
         2000, {1, 1, 2000}, 589, {1, 589}, 1},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The number keeps the folder names apart, since all cases write into the same directory.
        const std::string tag = std::to_string(index++);
        speechtest::TinyModel fbank;
        fbank.inputs = {c.audio};
        fbank.outputs = {{"fbank_features", "float32", {}}};
        fbank.body = "return {\"fbank_features\": audio}";
        speechtest::TinyModel embedding;
        embedding.inputs = {{"fbank_features", "float32", {}}, c.weights};
        embedding.outputs = {{"embedding", "float32", {}}};
        embedding.body = "return {\"embedding\": weights}";
        auto config = diartest::testConfig();
        config.embedding.batchSize = c.batchSize;
        auto e = extractor(platform::ml::MLModel::load(fbank.write(dir_.path() / ("F" + tag + ".mlmodelc"))),
                           platform::ml::MLModel::load(embedding.write(dir_.path() / ("E" + tag + ".mlmodelc"))), config);
        EXPECT_EQ(e.audioSampleCount, c.samples) << c.what;
        EXPECT_EQ(e.fbankInputShape, c.fbankShape) << c.what;
        EXPECT_EQ(e.weightFrameCount, c.frames) << c.what;
        EXPECT_EQ(e.weightInputShape, c.weightShape) << c.what;
        EXPECT_EQ(e.modelBatchLimit, c.batchLimit) << c.what;
    }

    // Input arrays: the samples given, at most one window's, then zeros.
    auto e = extractor(load("FBank.mlmodelc"), load("Embedding.mlmodelc"));
    // With 700 samples, position 699 still holds 0.5 and position 700 is the first zero. With
    // 2600, position 1999 is the last one filled; an input of 2000 has nothing after it, so the
    // zero check is skipped.
    std::vector<float> samples(2600, 0.5f);
    for (const std::int64_t given : {std::int64_t{700}, std::int64_t{2600}}) {
        auto input = e.prepareFbankInput(samples.data(), given);
        const auto copied = std::min<std::int64_t>(given, 2000);
        EXPECT_EQ(input.value(copied - 1), 0.5) << given;
        if (copied < 2000) {
            EXPECT_EQ(input.value(copied), 0.0) << given;
        }
    }
}

TEST_F(ExtractorTest, EmbeddingOutputTypeIsChecked) {
    testsupport::TempDir other;
    // Writes a second set of models whose embedding output is half precision. The FBank model
    // still comes from the fixture, so it does not change along with the type under test.
    diartest::writeModels(other.path(), "float16");
    auto half = extractor(load("FBank.mlmodelc"),
                          platform::ml::MLModel::load(other.path() / "speaker-diarization" / "Embedding.mlmodelc"));
    auto samples = diartest::tones(2, {{0, 2, 200}});
    std::vector<float> weights(20, 1.0f);
    auto embedding = half.runEmbeddingModel(half.runFbankModel(half.prepareFbankInput(samples.data(), 2000)),
                                            half.prepareWeightsInput(weights));
    ASSERT_EQ(embedding.size(), 256u);
    // Component 1 answers to the 200 tone. A value near 1 shows that the float16 output was
    // converted to float and not read as raw bits.
    EXPECT_GT(embedding[1], 0.99f);

    diartest::writeModels(other.path(), "int32");
    // Loading the model and building the extractor stay outside the checked call: the type is
    // examined when the embedding is run, not when the model is loaded.
    auto integers = extractor(load("FBank.mlmodelc"),
                              platform::ml::MLModel::load(other.path() / "speaker-diarization" / "Embedding.mlmodelc"));
    expectDiarizationError(
        [&] {
            integers.runEmbeddingModel(integers.runFbankModel(integers.prepareFbankInput(samples.data(), 2000)),
                                       integers.prepareWeightsInput(weights));
        },
        Code::processingFailed, "Processing failed: Embedding model embedding output has element type int32, expected float32");
}

TEST_F(ExtractorTest, MasksDecideWhichSpeakersAreEmbedded) {
    auto e = extractor(load("FBank.mlmodelc"), load("Embedding.mlmodelc"));
    SegmentationOutput s;
    s.numChunks = 2;
    s.numFrames = 20;
    s.numSpeakers = 3;
    s.chunkOffsets = {0.0, NAN};
    s.frameDuration = 0.1;
    s.speakerWeights.assign(2, FloatMatrix(20, std::vector<float>(3, 0.0f)));
    // In window 0, speakers 0 and 1 overlap in frames 0 to 2, and overlapped frames are taken out
    // of both masks. Speaker 0 keeps frames 3 to 9; speaker 1 keeps none and gets no embedding. In
    // window 1, speaker 2 is alone in frames 5 to 16. That leaves two embeddings out of six slots.
    for (int f = 0; f < 20; ++f) {
        s.speakerWeights[0][f][0] = f < 10 ? 1.0f : 0.0f;  // 10 frames alone: embedded
        s.speakerWeights[0][f][1] = f < 3 ? 1.0f : 0.0f;   // 3 frames, all overlapped: not
        s.speakerWeights[1][f][2] = f >= 5 && f < 17 ? 1.0f : 0.0f;
    }
    auto audio = diartest::tones(4, {{0, 2, 50}, {2, 4, 200}});
    auto embeddings = e.extractEmbeddings(audio, s);
    ASSERT_EQ(embeddings.size(), 2u);
    EXPECT_EQ(embeddings[0].speakerIndex, 0);
    EXPECT_EQ(embeddings[0].startFrame, 3);  // overlapped frames 0-2 are excluded
    EXPECT_EQ(embeddings[0].endFrame, 9);
    // The end is that of the last frame: (9 + 1) * 0.1 = 1.0 s, not the 0.9 s at which frame 9
    // starts.
    EXPECT_NEAR(embeddings[0].endTime, 1.0, 1e-12);
    EXPECT_GT(embeddings[0].embedding256[0], 0.99f);  // low tone
    // The second window has no usable offset and is placed at 2 s.
    EXPECT_EQ(embeddings[1].chunkIndex, 1);
    EXPECT_EQ(embeddings[1].speakerIndex, 2);
    // The fallback start of 2 s is one whole window after the first, although segmentation with
    // the same configuration steps by 1 s. Frame 5 adds 0.5 s.
    EXPECT_NEAR(embeddings[1].startTime, 2.5, 1e-12);
    EXPECT_GT(embeddings[1].embedding256[1], 0.99f);  // high tone
    EXPECT_EQ(embeddings[1].rho128.size(), 128u);

    ArrayAudioSampleSource source(audio);
    expectDiarizationError([&] { e.embedSpan(source, 3.0, 3.0); }, Code::processingFailed,
                           "Processing failed: embedSpan: empty span [3.0s, 3.0s)");
    // A span of 1.5 s is shorter than the 2 s window and still gives an embedding, here from the
    // high tone.
    EXPECT_GT(e.embedSpan(source, 2.0, 3.5)[1], 0.99f);
}

// Writes a segmentation model that takes 1 to 32 windows of 2000 samples and whose body must
// return `scores`. The name becomes the folder name, so models in one directory need different
// names.
std::shared_ptr<platform::ml::MLModel> segmentationModel(const fs::path& dir, const std::string& name,
                                                         const std::string& body, const std::string& type = "float32",
                                                         std::vector<std::int64_t> outputShape = {1, 20, 7}) {
    speechtest::TinyModel m;
    m.inputs = {{"audio", "float32", {1, 1, 2000}, {{"shapeRange", {{1, 32}, {1, 1}, {2000, 2000}}}}}};
    nlohmann::json range = nlohmann::json::array();
    // A three-dimensional output has the batch first, so that dimension may run from 1 to 32. With
    // fewer dimensions the first one is no batch, and all sizes stay fixed.
    for (std::size_t i = 0; i < outputShape.size(); ++i)
        range.push_back(i == 0 && outputShape.size() == 3 ? nlohmann::json{1, 32}
                                                           : nlohmann::json{outputShape[i], outputShape[i]});
    m.outputs = {{"scores", type, outputShape, {{"shapeRange", range}}}};
    m.body = body;
    return platform::ml::MLModel::load(m.write(dir / (name + ".mlmodelc")));
}

// Scores with every class at 0 except the given ones.
std::string constantScores(int classes, const std::string& assignments) {
    // The return line is appended straight after the assignments, so a non-empty text must end
    // with a line break. There are 20 frames per window, and the batch size follows the input.
    return "s = torch.zeros(audio.shape[0], 20, " + std::to_string(classes) + ")\n" + assignments +
           "return {\"scores\": s}";
}

TEST(SegmentationTest, WindowsBatchesAndDecoding) {
    testsupport::TempDir dir;
    auto config = diartest::testConfig();
    // Classes 1 and 2 tie: the lower one (speaker 0 alone) wins.
    auto model = segmentationModel(dir.path(), "Tie", constantScores(7, "s[:, :, 1] = 5.0\ns[:, :, 2] = 5.0\n"));

    OfflineSegmentationProcessor processor;
    ArrayAudioSampleSource empty(std::vector<float>{});
    expectDiarizationError([&] { processor.process(empty, *model, config); }, Code::noSpeechDetected,
                           "No speech detected in audio");

    // Windows start every 1000 samples while audio is left, so 2000 samples give windows at 0 and
    // 1 s, the second one half full.
    ArrayAudioSampleSource oneWindow(std::vector<float>(2000, 0.1f));
    auto two = processor.process(oneWindow, *model, config);
    EXPECT_EQ(two.numChunks, 2);
    EXPECT_EQ(two.chunkOffsets, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(two.numFrames, 20);
    EXPECT_DOUBLE_EQ(two.frameDuration, 0.1);
    EXPECT_EQ(two.speakerWeights[1][7], (std::vector<float>{1, 0, 0}));
    // Two of the seven classes are at 5 and five are at 0, so the softmax denominator is 2 * e^5 +
    // 5 and the result is about -0.71.
    EXPECT_NEAR(two.logProbs[0][0][1], 5 - std::log(2 * std::exp(5.0) + 5), 1e-5);  // log-softmax of the row

    // 33 windows: a batch of 32 and a batch of 1; the handler may stop early.
    OfflineSegmentationProcessor batched;
    ArrayAudioSampleSource long33(std::vector<float>(33000, 0.1f));
    int calls = 0;
    // Returning stop after the first chunk ends the callbacks but not the segmentation: the output
    // still holds all 33 windows, the last one at 32 s.
    auto output = batched.process(long33, *model, config, [&](const SegmentationChunk& chunk) {
        ++calls;
        EXPECT_EQ(chunk.chunkIndex, 0);
        return SegmentationChunkContinuation::stop;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(output.numChunks, 33);
    EXPECT_EQ(output.chunkOffsets.back(), 32.0);
    EXPECT_EQ(batched.memoryOptimizer->pooledBufferCount(), 3u);  // warm-up, 32 and 1 windows
}

TEST(SegmentationTest, OutputShapesAndClassCounts) {
    testsupport::TempDir dir;
    auto config = diartest::testConfig();
    ArrayAudioSampleSource audio(std::vector<float>(3000, 0.1f));  // three windows, one batch

    // A two-dimensional output stands for one window only.
    auto single = segmentationModel(dir.path(), "Single", "return {\"scores\": torch.zeros(20, 7)}", "float32", {20, 7});
    // Three windows go in, but 20 x 7 scores describe a single one, so the result has one chunk
    // and the other two windows are left out.
    auto one = OfflineSegmentationProcessor().process(audio, *single, config);
    EXPECT_EQ(one.numChunks, 1);

    // Nine classes: best class 8 decodes as all three speakers.
    auto nine = segmentationModel(dir.path(), "Nine", constantScores(9, "s[:, :, 8] = 5.0\n"), "float32", {1, 20, 9});
    auto all = OfflineSegmentationProcessor().process(audio, *nine, config);
    EXPECT_EQ(all.speakerWeights[2][0], (std::vector<float>{1, 1, 1}));

    // Half precision is converted; integers are refused.
    auto half = segmentationModel(dir.path(), "Half", constantScores(7, "s[:, :, 3] = 4.0\n"), "float16");
    EXPECT_EQ(OfflineSegmentationProcessor().process(audio, *half, config).speakerWeights[0][0],
              (std::vector<float>{0, 0, 1}));
    auto integers = segmentationModel(dir.path(), "Int", constantScores(7, ""), "int32");
    expectDiarizationError([&] { OfflineSegmentationProcessor().process(audio, *integers, config); },
                           Code::processingFailed,
                           "Processing failed: Segmentation output has element type int32, expected float32");

    // 140 is 20 * 7, the right number of values for one window, yet the output is refused: the
    // number of dimensions is checked, not just the count.
    auto flat = segmentationModel(dir.path(), "Flat", "return {\"scores\": torch.zeros(140)}", "float32", {140});
    expectDiarizationError([&] { OfflineSegmentationProcessor().process(audio, *flat, config); }, Code::processingFailed,
                           "Processing failed: Unexpected segmentation output shape [140]");
}

TEST(PLDAParametersTest, LocationsAndDecoding) {
    testsupport::TempDir dir;
    expectDiarizationError([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); }, Code::processingFailed,
                           "Processing failed: PLDA parameters file not found in " + dir.path().string());
    dir.write("speaker-diarization/plda-parameters.json", diartest::pldaJson({1.0f, 2.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{1.0, 2.0}));
    // The top level wins, and line breaks in the text are skipped.
    dir.write("plda-parameters.json", diartest::pldaJson({0.5f, 3.0f, -4.0f, 8.0f, 16.0f}, true));
    // The file in speaker-diarization still holds 1 and 2, so these five values can come from the
    // top-level one alone. They keep their order and sign.
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{0.5, 3.0, -4.0, 8.0, 16.0}));

    // An empty message marks a text that loads. The decoded bytes are read as four-byte floats and
    // a remainder is ignored: six bytes give one value, while three bytes give none and count as
    // an empty tensor. A data field that is not a string and a `tensors` entry that is not an
    // object end in the same decoding error.
    const struct {
        std::string text, message;
    } cases[] = {
        {R"({"tensors": {"psi": {"data_base64": "AACAPwAA"}}})", ""},  // six bytes: one value
        {R"({"tensors": {"psi": {"data_base64": "AAAA"}}})", "Processing failed: PLDA psi tensor is empty"},
        {R"({"tensors": {"psi": {"data_base64": 5}}})", "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": []})", "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto& c : cases) {
        // Replaces the top-level file, which is preferred. With a bad one there, the loader does
        // not turn to the valid file in the subfolder.
        dir.write("plda-parameters.json", c.text);
        if (c.message.empty()) {
            EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{1.0}));
        } else {
            expectDiarizationError([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); }, Code::processingFailed,
                                   c.message);
        }
    }
    dir.write("plda-parameters.json", "{not json");
    // Text that is not JSON at all reaches the caller as the parser's own exception, not as
    // OfflineDiarizationError, so a caller has to expect both types.
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(dir.path()), nlohmann::json::exception);
}

}  // namespace

namespace {

// The models as the models folder holds them, with no download behind: all
// there or not, and loaded from there alone. A model that doesn't load is
// an error, and the folder is left exactly as it was.
TEST(OfflineDiarizerModelsOnDisk, AreUsedAsTheFolderHoldsThemAndNeverDeleted) {
    testsupport::TempDir root;
    EXPECT_FALSE(brookvoice::OfflineDiarizerModels::onDisk(root.path()));
    diartest::writeModels(root.path());
    ASSERT_TRUE(brookvoice::OfflineDiarizerModels::onDisk(root.path()));
    const auto models = brookvoice::OfflineDiarizerModels::loadFromDisk(root.path());
    EXPECT_TRUE(models.segmentationModel && models.fbankModel && models.embeddingModel && models.pldaRhoModel);
    EXPECT_FALSE(models.pldaPsi.empty());

    const fs::path folder = root / "speaker-diarization";
    // The temporary stream is closed at the end of the statement, so the new content is on disk
    // before the load. The model folder stays in place; one file in it is replaced.
    std::ofstream(folder / "Embedding.mlmodelc" / "model.pt", std::ios::trunc) << "not a model";
    EXPECT_THROW(brookvoice::OfflineDiarizerModels::loadFromDisk(root.path()), std::exception);
    // onDisk goes by what is present, not by whether it loads, so it stays true for a broken
    // model. The check after it shows that the failed load neither deleted nor replaced the file.
    EXPECT_TRUE(brookvoice::OfflineDiarizerModels::onDisk(root.path()));
    EXPECT_EQ(testsupport::readText(folder / "Embedding.mlmodelc" / "model.pt"), "not a model");

    // One missing model is enough for the set to count as absent, and the load throws instead of
    // returning the other three. It must not clear away what is left either, hence the check on
    // the FBank folder.
    fs::remove_all(folder / "Segmentation.mlmodelc");
    EXPECT_FALSE(brookvoice::OfflineDiarizerModels::onDisk(root.path()));
    EXPECT_THROW(brookvoice::OfflineDiarizerModels::loadFromDisk(root.path()), std::exception);
    EXPECT_TRUE(fs::exists(folder / "FBank.mlmodelc"));
}

}  // namespace
