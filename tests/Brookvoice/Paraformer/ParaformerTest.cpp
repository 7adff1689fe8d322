// The Paraformer recogniser: integrate-and-fire against hand-worked cases,
// token decoding, the vocabulary reader, and the whole recogniser on tiny
// generated models (buckets, the frame and token limits, scaling, errors,
// folders and downloads).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Paraformer/ParaformerCif.h"
#include "Brookvoice/Paraformer/ParaformerConfig.h"
#include "Brookvoice/Paraformer/ParaformerManager.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Word-start mark of vocabulary pieces. Decoding turns it into a space and drops the one at the
// very start of the text.
const std::string mark = "\xE2\x96\x81";

// Runs f and returns the message of the ASRError it throws. Without an exception the fixed text
// comes back, which matches no expected message, so the comparison fails; exceptions of other
// types pass through to the test framework.
template <class F>
std::string asrMessage(F&& f) {
    try {
        f();
    } catch (const ASRError& e) {
        return e.message();
    }
    return "(no ASRError)";
}

// Weights add up frame by frame until they reach 1, when an embedding is emitted and the excess is
// carried over. After the last frame a tail of 0.45 is added to the weight only, not to the
// vector. For three times 0.6, frame 1 reaches 1.2 and carries 0.2 of r1; frame 2 adds 0.6 of r2,
// giving (0.6, 0.8).
TEST(ParaformerCif, HandWorkedCases) {
    using Rows = std::vector<std::vector<float>>;
    const Rows rows{{1, 0}, {0, 1}, {1, 1}};
    struct Case {
        const char* name;
        std::vector<float> alphas;
        Rows expected;
    };
    // In the case of 2.5, frame 0 emits 1.0 r0 and carries 1.5 r0. Frame 1 then needs 1 - 1.5 =
    // -0.5 of its own row, hence the negative value in (1.5, -0.5). The 0.5 left over plus the
    // tail is 0.95, so nothing more fires.
    const Case cases[] = {
        // Fires at frame 1 (0.6 r0 + 0.4 r1); the tail lifts 0.2 + 0.6 to 1.25.
        {"three times 0.6", {0.6f, 0.6f, 0.6f}, {{0.6f, 0.4f}, {0.6f, 0.8f}}},
        // 0.5 + 0.45 stays below the threshold: nothing.
        {"too little weight", {0.3f, 0.2f}, {}},
        // One embedding per frame at most: 2.5 fires at frame 0, then the
        // remaining 1.5 fires again at frame 1 whatever its own weight.
        {"a weight past 2", {2.5f, 0.0f}, {{1.0f, 0.0f}, {1.5f, -0.5f}}},
        {"exactly one per frame", {1.0f, 1.0f, 1.0f}, {{1, 0}, {0, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One row per weight, so a case may have at most as many weights as there are rows.
        const Rows used(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(c.alphas.size()));
        const auto fired = ParaformerCif::integrateAndFire(used, c.alphas);
        // Must be an ASSERT: the loop below indexes both lists with the same i, so a length
        // mismatch has to end the test first.
        ASSERT_EQ(fired.size(), c.expected.size());
        for (std::size_t i = 0; i < fired.size(); ++i)
            for (std::size_t d = 0; d < 2; ++d) EXPECT_NEAR(fired[i][d], c.expected[i][d], 1e-6) << i << "," << d;
    }
    // No rows: nothing fires, and the tail alone never reaches 1.
    EXPECT_TRUE(ParaformerCif::integrateAndFire({}, {}).empty());
}

// The smallest bucket that holds the frames is chosen: 128 still fits the first, 129 needs 256.
// Zero frames get the smallest bucket, and 2000 frames get the largest, 1800, although they do not
// fit. Precision names match exactly, case included.
TEST(ParaformerConfig, BucketsAndPrecisions) {
    struct Case {
        std::int64_t frames, bucket;
    };
    for (const Case c : {Case{0, 128}, Case{100, 128}, Case{128, 128}, Case{129, 256}, Case{512, 512},
                         Case{1025, 1800}, Case{2000, 1800}})
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(c.frames), c.bucket) << c.frames;
    EXPECT_EQ(ParaformerPrecisions::fromRawValue("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(ParaformerPrecisions::rawValue(ParaformerPrecision::fp16), "fp16");
    EXPECT_FALSE(ParaformerPrecisions::fromRawValue("INT8"));
    EXPECT_FALSE(ParaformerPrecisions::fromRawValue("fp32"));
}

// Builds a [1, tokens, vocabulary] array. At least one row is needed, and all rows must be as long
// as the first, which sets the last dimension.
MLMultiArray logitsFor(const std::vector<std::vector<float>>& rows, MLMultiArrayDataType type) {
    MLMultiArray a({1, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(rows[0].size())}, type);
    for (std::size_t t = 0; t < rows.size(); ++t)
        for (std::size_t v = 0; v < rows[t].size(); ++v)
            a.setValueAt({0, static_cast<std::int64_t>(t), static_cast<std::int64_t>(v)}, rows[t][v]);
    return a;
}

// Each row is one decoding rule, and the row's best id picks the piece. Seven rows are given but
// only six count, so the last one must leave no trace. The pieces that remain are ids 3, 4 and 5,
// and the leading mark disappears from the joined text.
TEST(ParaformerManager, DecodesBestTokensIntoText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CtcVocabulary vocabulary{{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, mark + "\xE4\xBD\xA0"},
                                   {4, "\xE5\xA5\xBD"}, {5, mark + "ok"}};
    const std::vector<std::vector<float>> rows{
        {0, 0, 0, 9, 1, 1, 0},    // 你
        {0, 9, 9, 1, 9, 1, 0},    // ties: the lowest id (1) wins and is skipped
        {0, 0, 0, 0, 5, nan, 0},  // 好: NaN never wins
        {nan, nan, nan, nan, nan, nan, nan},  // all NaN: id 0, skipped
        {0, 0, 0, 0, 0, 7, 0},    // ok
        {0, 0, 0, 0, 0, 0, 8},    // id 6 has no piece
        {0, 0, 0, 9, 0, 0, 0},    // past the token count
    };
    // Both element types must decode to the same text.
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64})
        EXPECT_EQ(ParaformerManager::decode(logitsFor(rows, type), 6, vocabulary), "\xE4\xBD\xA0\xE5\xA5\xBD ok");
    // A token count of zero gives empty text even though the rows hold winning tokens.
    EXPECT_EQ(ParaformerManager::decode(logitsFor(rows, MLMultiArrayDataType::float32), 0, vocabulary), "");
}

// In an array the position is the id, and empty pieces are kept. In an object the key is read as a
// signed integer, so "+4" becomes 4 and "-1" stays -1, while entries whose key is no number are
// dropped without an error.
TEST(ParaformerModels, VocabularyForms) {
    testsupport::TempDir dir;
    struct Case {
        const char* json;
        CtcVocabulary expected;
    };
    for (const auto& c : {Case{R"(["a", "b", "", "d", "e"])", {{0, "a"}, {1, "b"}, {2, ""}, {3, "d"}, {4, "e"}}},
                          Case{R"({"3": "x", "x": "y", "": "z", "+4": "w", "-1": "m"})", {{3, "x"}, {4, "w"}, {-1, "m"}}},
                          Case{R"({})", {}}}) {
        dir.write("v/vocab.json", c.json);
        EXPECT_EQ(ParaformerModels::loadVocabulary(dir / "v"), c.expected) << c.json;
    }
    // A wrong top-level type, broken JSON and a piece that is not a string all end in the same
    // message. One bad value rejects the whole file, unlike a bad key.
    for (const char* bad : {"5", "not json", R"(["a", 2])", R"({"1": 2})", "\"text\""}) {
        dir.write("v/vocab.json", bad);
        EXPECT_EQ(asrMessage([&] { ParaformerModels::loadVocabulary(dir / "v"); }),
                  "Failed to parse vocab.json (expected array or dict)")
            << bad;
    }
    // A missing file is reported as a filesystem error, not as an ASRError.
    EXPECT_THROW(ParaformerModels::loadVocabulary(dir / "missing"), fs::filesystem_error);
}

// Tiny models keeping the Paraformer contract. The preprocessor gives one
// frame per 960 samples holding the first (scaled) sample; the encoder marks
// valid rows with 1 in column 0, puts the unscaled sample in column 1, the
// frame's CIF weight (cycling through `alphas`) in column 2 and its bucket in
// column 3; the CIF model reads column 2. The decoder checks the frame count,
// token count, bucket, sample value, the copied rows and that every
// embedding sums weights of 1, then answers ids 3, 4, 5, 3, ... or, on any
// mismatch, 15 ("BAD").
struct FolderSpec {
    // Weight per frame, repeated as needed. At 0.5 a token fires on every second frame, so the ten
    // default frames give the five default tokens.
    std::vector<float> alphas{0.5f};
    // What the decoder must be told, after any cutting to the limits. These values do not shape
    // the other models, so they have to agree with the audio length and alphas of the test.
    std::int64_t frames = 10, tokens = 5, bucket = 128;
    // Must equal the value the test audio is filled with, before scaling.
    float sample = 0.25f;
    // Added to the encoder and decoder names only; the preprocessor and CIF model are shared by
    // all precisions.
    std::string precisionSuffix;
    // When false, the decoder's output is named "scores" instead.
    bool decoderOutputsLogits = true;
    // When true, the CIF model returns a single weight however many frames there are.
    bool shortAlphas = false;
};

void writeFolder(const fs::path& folder, const FolderSpec& s) {
    speechtest::TinyModel preprocessor;
    preprocessor.inputs = {{"waveform", "float32", {1, 16000}, {{"shapeRange", nlohmann::json{{1, 1}, {1, 3200000}}}}}};
    preprocessor.outputs = {{"features", "float32", {1, 16, 560}, {{"shapeRange", nlohmann::json{{1, 1}, {0, 4000}, {560, 560}}}}}};
    // Whole frames only: 9600 samples give 10 frames, and samples after the last full 960 are
    // dropped. Less than one frame gives zero rows, which the output range allows.
    preprocessor.body = "t = waveform.size(1) // 960\n"
                        "f = torch.zeros(1, t, 560)\n"
                        "if t > 0:\n"
                        "    f[0, :, 0] = waveform[0, 0:t * 960:960]\n"
                        "return {\"features\": f}";
    preprocessor.write(folder / "ParaformerPreprocessor.mlmodelc");

    speechtest::TinyModel encoder;
    encoder.inputs = {{"speech", "float32", {1, 128, 560}, {{"shapeRange", nlohmann::json{{1, 1}, {128, 1800}, {560, 560}}}}},
                      {"speech_lengths", "int32", {1}}};
    encoder.outputs = {{"enc_out", "float32", {1, 128, 512}, {{"shapeRange", nlohmann::json{{1, 1}, {128, 1800}, {512, 512}}}}}};
    encoder.constants = {{"alphas", {static_cast<std::int64_t>(s.alphas.size())}, s.alphas}};
    // Dividing by 32768 undoes the scaling of the audio, so 0.25 arrives as 8192 and is stored as
    // 0.25 again. Columns 0 to 2 are filled for valid rows only, but column 3 holds the bucket in
    // padding rows too. That lets the decoder notice padding that was copied along.
    encoder.body = "b = speech.size(1)\n"
                   "n = int(speech_lengths[0])\n"
                   "e = torch.zeros(1, b, 512)\n"
                   "e[0, :n, 0] = 1.0\n"
                   "e[0, :n, 1] = speech[0, :n, 0] / 32768.0\n"
                   "e[0, :n, 2] = self.alphas[torch.arange(n) % self.alphas.size(0)]\n"
                   "e[0, :, 3] = float(b)\n"
                   "return {\"enc_out\": e}";
    encoder.write(folder / ("ParaformerEncoder" + s.precisionSuffix + ".mlmodelc"));

    speechtest::TinyModel cif;
    cif.inputs = {{"enc_out", "float32", {1, 128, 512}, {{"shapeRange", nlohmann::json{{1, 1}, {128, 1800}, {512, 512}}}}}};
    cif.outputs = {{"alphas", "float32", {1, 128}, {{"shapeRange", nlohmann::json{{1, 1}, {1, 1800}}}}}};
    cif.body = s.shortAlphas ? "return {\"alphas\": enc_out[:, :1, 2].contiguous()}"
                             : "return {\"alphas\": enc_out[:, :, 2].contiguous()}";
    cif.write(folder / "ParaformerCifAlphas.mlmodelc");

    speechtest::TinyModel decoder;
    // The decoder takes a fixed 512 frames and 128 tokens, whatever the encoder bucket, which is
    // where both limits come from.
    decoder.inputs = {{"enc", "float32", {1, 512, 512}},
                      {"elen", "int32", {1}},
                      {"ac", "float32", {1, 128, 512}},
                      {"tn", "int32", {1}}};
    const std::string output = s.decoderOutputsLogits ? "logits" : "scores";
    decoder.outputs = {{output, "float32", {1, 128, 16}}};
    // The order matters: the body reads frames, tokens, bucket and sample as expect[0] to
    // expect[3].
    decoder.constants = {{"expect", {4},
                          {static_cast<float>(s.frames), static_cast<float>(s.tokens), static_cast<float>(s.bucket), s.sample}}};
    // Rows of enc from n on must be zero, which fails if encoder padding came along, since its
    // column 3 is not zero. Column 0 is 1 in each valid row, so column 0 of an embedding is the
    // sum of its weights and must be 1. A mismatch throws nothing; it shows up as "BAD" in the
    // text.
    decoder.body = "n = int(elen[0])\n"
                   "k = int(tn[0])\n"
                   "ok = n == int(self.expect[0]) and k == int(self.expect[1])\n"
                   "ok = ok and float(enc[0, 0, 3]) == float(self.expect[2])\n"
                   "ok = ok and abs(float(enc[0, 0, 1]) - float(self.expect[3])) < 1e-3\n"
                   "ok = ok and bool((enc[0, :n, 0] == 1.0).all()) and bool((enc[0, n:] == 0.0).all())\n"
                   "ok = ok and bool(((ac[0, :k, 0] - 1.0).abs() < 1e-4).all()) and bool((ac[0, k:] == 0.0).all())\n"
                   "logits = torch.zeros(1, 128, 16)\n"
                   "for i in range(128):\n"
                   "    c = 3 + i % 3\n"
                   "    if not ok:\n"
                   "        c = 15\n"
                   "    logits[0, i, c] = 1.0\n"
                   "return {\"" + output + "\": logits}";
    decoder.write(folder / ("ParaformerDecoder" + s.precisionSuffix + ".mlmodelc"));

    // Ids 3 to 5 are the pieces the decoder answers with. The filler brings the list to 15 entries
    // so that "BAD" lands on id 15, the last of the 16 logits.
    std::vector<std::string> pieces{"<blank>", "<s>", "</s>", mark + "\xE4\xBD\xA0", "\xE5\xA5\xBD", mark + "ok"};
    while (pieces.size() < 15) pieces.push_back("<unused>");
    pieces.push_back(mark + "BAD");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything loads it. It does not create folders, so this comes after the model writes.
    std::ofstream(folder / "vocab.json") << nlohmann::json(pieces).dump();
}

// The text of `count` decoded tokens 3, 4, 5, 3, ...
std::string expectedText(std::int64_t count) {
    const std::string pieces[] = {" \xE4\xBD\xA0", "\xE5\xA5\xBD", " ok"};
    std::string text;
    for (std::int64_t i = 0; i < count; ++i) text += pieces[i % 3];
    // Drops the leading space; five tokens give "你好 ok 你好". Empty text must start at 0, because
    // substr(1) on it would throw.
    return text.substr(text.empty() ? 0 : 1);
}

// Samples divided by 960 give the frames, so 9600 is 10 and 1920 is 2. In the last case the two
// weights and the tail make 0.95, so no token fires and the text is empty.
TEST(ParaformerManager, TranscribesThroughTheFourModels) {
    struct Case {
        const char* name;
        FolderSpec spec;
        std::size_t samples;
        std::string text;
    };
    // 600 frames: cut to 512 (bucket 512); 256 tokens fire, cut to 128.
    const Case cases[] = {
        {"ten frames, five tokens", {}, 9600, expectedText(5)},
        {"frame and token limits", {{0.5f}, 512, 128, 512}, 600 * 960, expectedText(128)},
        {"nothing fires", {{0.3f, 0.2f}, 2, 0, 128}, 1920, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        writeFolder(dir / "m", c.spec);
        ParaformerManager manager(ParaformerModels::load(dir / "m", ParaformerPrecision::fp16));
        hubtest::LogCapture log;
        EXPECT_EQ(manager.transcribe(std::vector<float>(c.samples, 0.25f)), c.text);
        const auto warnings = log.startingWith("audio too long");
        // The warning gives the frame count before cutting, and audio within the limit must not
        // log it.
        if (c.samples > 512 * 960)
            EXPECT_EQ(warnings, std::vector<std::string>{"audio too long (600 frames); truncating to 512"});
        else
            EXPECT_TRUE(warnings.empty());
    }

    // From a file: converted to 16 kHz mono first (16-bit PCM, so the
    // decoder's tolerance covers the rounding).
    testsupport::TempDir dir;
    writeFolder(dir / "m", {});
    const auto wav = AudioWAV::data(std::vector<float>(9600, 0.25f), 16000, false);
    // The temporary stream is flushed and closed here, before the recogniser opens the file.
    std::ofstream(dir / "a.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                           static_cast<std::streamsize>(wav.size()));
    ParaformerManager manager(ParaformerModels::load(dir / "m", ParaformerPrecision::fp16));
    EXPECT_EQ(manager.transcribe(dir / "a.wav"), expectedText(5));
}

// Each step rewrites the same folder with one defect, then loads a new manager from it.
TEST(ParaformerManager, ModelAndOutputErrors) {
    testsupport::TempDir dir;
    FolderSpec spec;
    spec.decoderOutputsLogits = false;
    writeFolder(dir / "m", spec);
    ParaformerManager noLogits(ParaformerModels::load(dir / "m", ParaformerPrecision::fp16));
    EXPECT_EQ(asrMessage([&] { noLogits.transcribe(std::vector<float>(9600, 0.25f)); }),
              "Paraformer decoder produced no `logits`");

    // Back to the defaults first, so the short CIF output is the only defect left.
    spec = {};
    spec.shortAlphas = true;
    writeFolder(dir / "m", spec);
    ParaformerManager shortAlphas(ParaformerModels::load(dir / "m", ParaformerPrecision::fp16));
    // One weight is needed per valid frame, 10 here, not one for each of the 128 bucket rows.
    EXPECT_EQ(asrMessage([&] { shortAlphas.transcribe(std::vector<float>(9600, 0.25f)); }),
              "Paraformer CifAlphas `alphas` has 1 values; expected at least 10");

    // A missing model is already reported on loading, by its name without the extension.
    fs::remove_all(dir / "m" / "ParaformerCifAlphas.mlmodelc");
    EXPECT_EQ(asrMessage([&] { ParaformerModels::load(dir / "m", ParaformerPrecision::fp16); }),
              "Paraformer model not found: ParaformerCifAlphas");
}

TEST(ParaformerModels, FoldersPackagesAndDownloads) {
    testsupport::TempDir dir;
    // Places the models root inside the temporary folder, so that the downloads and deletions
    // below stay there.
    platform::Environment::Scope scope(platform::Environment::Map{{"XDG_DATA_HOME", dir.path().string()}});
    const fs::path folder = dir / "Brookvoice" / "Models" / "paraformer-large-zh";
    EXPECT_EQ(ParaformerModels::modelsRootDirectory() / "paraformer-large-zh", folder);
    FolderSpec spec;
    spec.precisionSuffix = "_int8";
    writeFolder(folder, spec);
    // Presence is checked per precision. Only the encoder and decoder carry the suffix, so for
    // fp16 the shared models are found and the encoder is the first one reported missing.
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    EXPECT_EQ(asrMessage([&] { ParaformerModels::load(folder, ParaformerPrecision::fp16); }),
              "Paraformer model not found: ParaformerEncoder");

    // Packages only: not counted as present, yet loadable.
    fs::rename(folder / "ParaformerDecoder_int8.mlmodelc", folder / "ParaformerDecoder_int8.mlpackage");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    // Only the folder name changed, so the renamed decoder loads and answers as before.
    ParaformerManager manager(ParaformerModels::load(folder, ParaformerPrecision::int8));
    EXPECT_EQ(manager.transcribe(std::vector<float>(9600, 0.25f)), expectedText(5));
    // Undone so that the download below finds a complete compiled set.
    fs::rename(folder / "ParaformerDecoder_int8.mlpackage", folder / "ParaformerDecoder_int8.mlmodelc");

    // The setting is shared by the whole process, so it is saved here and put back at the end.
    const bool wasOffline = ModelHub::offlineMode();
    ModelHub::setOfflineMode(true);  // any fetch fails at once
    // Succeeds offline because all int8 files are present and nothing needs to be fetched.
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8), folder);
    // The fp16 files are missing, so the hub is asked.
    EXPECT_ANY_THROW(ParaformerModels::download(ParaformerPrecision::fp16));
    // The failed fp16 download left the existing files alone. This has to be checked before the
    // forced download below.
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    // Forcing removes the present files before fetching, so when the fetch fails the old copy is
    // gone too, as the last check shows.
    EXPECT_ANY_THROW(ParaformerModels::download(ParaformerPrecision::int8, true));
    ModelHub::setOfflineMode(wasOffline);
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
}

}  // namespace
