/*
 * Writes a repository folder of tiny models whose outputs can be worked out by hand, so that a
 * test can tell from the sound which values reached which model. The voice style numbers are the
 * thread through it: the duration model multiplies by the first style_dp value, the text encoder
 * copies the first style_ttl value into its embedding, and the estimator asserts that the
 * embedding and the style it receives agree. Style files are written separately from the
 * repository.
 */
#include "tests/Brookvoice/TTS/Supertonic3/Supertonic3Fixtures.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "Brookvoice/TTS/Supertonic3/Supertonic3Config.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace fs = std::filesystem;
using speechtest::TinyModel;

namespace supertonictest {

namespace {

// Gives bounds for each dimension, for example {"shapeRange": [[1,1],[144,144],[1,4096]]}. Each
// pair starts with a number, so the JSON library stores it as a two-element array and not as an
// object member.
nlohmann::json range(std::initializer_list<std::pair<int, int>> dims) {
    nlohmann::json out = nlohmann::json::array();
    for (auto [lo, hi] : dims) out.push_back({lo, hi});
    return {{"shapeRange", out}};
}

// A fixedLength of 0 means any length from 1 to 4096, with 16 as the nominal one; another value
// becomes the only declared length and the inputs carry no range.
TinyModel vectorEstimator(int fixedLength, bool keepsSize) {
    const auto latent = fixedLength ? nlohmann::json::object() : range({{1, 1}, {144, 144}, {1, 4096}});
    const auto mask = fixedLength ? nlohmann::json::object() : range({{1, 1}, {1, 1}, {1, 4096}});
    const std::int64_t P = fixedLength ? fixedLength : 16;
    TinyModel m;
    m.inputs = {{"noisy_latent", "float32", {1, 144, P}, latent},
                {"text_emb", "float32", {1, 256, 128}},
                {"style_ttl", "float32", {1, 50, 256}},
                {"latent_mask", "float32", {1, 1, P}, mask},
                {"text_mask", "float32", {1, 1, 128}},
                {"current_step", "float32", {1}},
                {"total_step", "float32", {1}}};
    // The upper bound is 4097, one above the input's, to leave room for the extra frame appended
    // when keepsSize is false.
    m.outputs = {{"denoised_latent", "float32", {1, 144, P}, range({{1, 1}, {144, 144}, {1, 4097}})}};
    // The mask must be a run of ones followed by padding. Multiplying the latent by 0.0 keeps its
    // shape but drops its values, so only the last step shows in the result: step 4 of 5 gives 4 +
    // 1 + 500 = 505.
    m.body = std::string(
                 "n = int(latent_mask.sum())\n"
                 "assert bool((latent_mask[0, 0, :n] == 1).all())\n"
                 "assert bool((noisy_latent[:, :, n:] == 0).all())\n"
                 "assert bool(text_emb[0, 0, 0] == style_ttl[0, 0, 0])\n"
                 "out = (noisy_latent * 0.0 + current_step[0] + 1.0 + 100.0 * total_step[0]) * latent_mask\n") +
             (keepsSize ? "return {\"denoised_latent\": out}"
                        : "return {\"denoised_latent\": torch.cat([out, torch.zeros(1, 144, 1)], 2)}");
    return m;
}

}  // namespace

void writeRepository(const fs::path& folder, const RepositoryOptions& options) {
    // The folder has to exist first, because an ofstream does not create directories.
    fs::create_directories(folder);
    std::ofstream(folder / "tts.json") << (options.ttsJson.empty() ? brookvoice::Supertonic3Config::defaults().encode()
                                                                    : options.ttsJson);
    nlohmann::json indexer = nlohmann::json::array();
    for (int i = 0; i < 128; ++i) indexer.push_back(i);
    std::ofstream(folder / "unicode_indexer.json") << indexer.dump();

    TinyModel duration;
    duration.inputs = {{"text_ids", "int32", {1, 128}}, {"text_mask", "float32", {1, 1, 128}},
                       {"style_dp", "float32", {1, 8, 16}}};
    const std::string name = options.durationOutput ? "duration" : "seconds";
    duration.outputs = {{name, "float32", {1}}};
    // A mask with 15 ones and a style value of 0.1 gives 1.5 seconds. The ids are multiplied by
    // zero: they are read but do not change the result.
    duration.body = "return {\"" + name +
                    "\": (text_mask.sum() * style_dp[0, 0, 0]).reshape(1) + 0.0 * text_ids.sum().float()}";
    duration.write(folder / "DurationPredictor.mlmodelc");

    TinyModel text;
    text.inputs = {{"text_ids", "int32", {1, 128}}, {"text_mask", "float32", {1, 1, 128}},
                   {"style_ttl", "float32", {1, 50, 256}}};
    text.outputs = {{"text_emb", "float32", {1, 256, 128}}};
    text.body =
        "return {\"text_emb\": torch.zeros(1, 256, 128) + style_ttl[0, 0, 0] + 0.0 * text_ids.sum().float() + 0.0 * "
        "text_mask.sum()}";
    text.write(folder / "TextEncoder.mlmodelc");

    TinyModel vocoder;
    vocoder.inputs = {{"latent", "float32", {1, 144, 16}, range({{1, 1}, {144, 144}, {1, 4096}})}};
    vocoder.outputs = {{"wav", "float32", {1, samplesPerFrame}, range({{1, 1}, {1, 4096 * samplesPerFrame}})}};
    // The mean over channels is [1, L], and each value is repeated 3072 times before flattening,
    // so sample i comes from frame i / 3072. Repeating on a new last axis keeps a frame's samples
    // together.
    vocoder.body = "return {\"wav\": latent.mean(1).unsqueeze(2).repeat(1, 1, " + std::to_string(samplesPerFrame) +
                   ").reshape(1, -1)}";
    vocoder.write(folder / "Vocoder.mlmodelc");

    vectorEstimator(0, options.estimatorKeepsSize).write(folder / "VectorEstimator.mlmodelc");
    // The quantization appears only in the file name; these models compute the same as the
    // unquantized one.
    for (const char* q : {"int8", "int4"})
        vectorEstimator(0, options.estimatorKeepsSize)
            .write(folder / "VectorEstimatorVariants" / ("VectorEstimator_" + std::string(q) + ".mlmodelc"));
    for (int bucket : {128, 256, 512})
        vectorEstimator(bucket, options.estimatorKeepsSize)
            .write(folder / "VectorEstimatorVariants" /
                   ("VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc"));
}

std::string voiceStyleJson(float dp, float ttl) {
    auto component = [](int tokens, int width, float value) {
        // The count-and-value constructor repeats a row of width values tokens times, and the
        // outer array adds the leading dimension of 1 that "dims" declares.
        return nlohmann::json{
            {"data", nlohmann::json::array({nlohmann::json(std::size_t(tokens), nlohmann::json(std::size_t(width), value))})},
            {"dims", {1, tokens, width}},
            {"type", "float32"}};
    };
    return nlohmann::json{{"style_ttl", component(50, 256, ttl)}, {"style_dp", component(8, 16, dp)}}.dump();
}

void writeVoiceStyle(const fs::path& file, float dp, float ttl) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << voiceStyleJson(dp, ttl);
}

}  // namespace supertonictest
