/*
 * Writes to disk a model repository whose synthesis result can be worked out by hand. The stage
 * models pass data on by tensor name: token ids give durations, durations give a frame count F,
 * prosody doubles it to 2F, noise fills that length with one timbre value, the vocoder cuts it
 * back to F and the tail stretches it into samples. writeRepository puts the stages, vocabulary
 * and voice pack together, while sampleValue repeats the voice pack's row formula, so the two must
 * change together.
 */
#include "tests/Brookvoice/TTS/Kokoro/KokoroFixtures.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/Brookvoice/support/TinyModel.h"

namespace fs = std::filesystem;
using speechtest::TinyModel;

namespace kokorotest {

namespace {

// Each pair becomes a [low, high] array, one per dimension, so {{1, 1}, {1, 600}} gives
// {"shapeRange": [[1, 1], [1, 600]]}.
nlohmann::json range(std::initializer_list<std::pair<int, int>> dims) {
    nlohmann::json out = nlohmann::json::array();
    for (auto [lo, hi] : dims) out.push_back({lo, hi});
    return {{"shapeRange", out}};
}

// The bound of 600 leaves room for the 512 ids that a 510-character phoneme string encodes to.
const nlohmann::json tokens = range({{1, 1}, {1, 600}});
const nlohmann::json tokens3 = range({{1, 1}, {1, 600}, {1, 1}});
const nlohmann::json frames = range({{1, 1}, {1, 5000}});
const nlohmann::json frames2 = range({{1, 1}, {1, 10000}});
// 3000000 is 5000 frames times 600 samples, so it has to grow with the bound of frames.
const nlohmann::json audio = range({{1, 1}, {1, 3000000}});

void writeStages(const fs::path& repo, const std::string& skip) {
    // The skip name must match the whole bundle name, such as "KokoroTail.mlmodelc"; one that
    // matches no bundle leaves all seven in place.
    auto write = [&](const TinyModel& model, const std::string& bundle) {
        if (bundle != skip) model.write(repo / bundle);
    };
    TinyModel albert;
    albert.inputs = {{"input_ids", "int32", {1, 2}, tokens}, {"attention_mask", "int32", {1, 2}, tokens}};
    albert.outputs = {{"bert_dur", "float16", {1, 2, 1}, tokens3}};
    albert.body =
        "assert bool((attention_mask == 1).all())\n"
        "return {\"bert_dur\": input_ids.float().unsqueeze(2)}";
    write(albert, "KokoroAlbert.mlmodelc");

    TinyModel post;
    post.inputs = {{"bert_dur", "float16", {1, 2, 1}, tokens3},
                   {"input_ids", "int32", {1, 2}, tokens},
                   {"style_s", "float16", {1, 128}},
                   {"speed", "float16", {1}},
                   {"attention_mask", "int32", {1, 2}, tokens}};
    post.outputs = {{"duration", "float32", {1, 2}, tokens},
                    {"d", "float16", {1, 2, 1}, tokens3},
                    {"t_en", "float16", {1, 2, 1}, tokens3}};
    // Every token gets the speed as its duration, and bert_dur passes through as d and t_en so
    // that the alignment stage can compare token counts.
    post.body =
        "T = input_ids.size(1)\n"
        "assert bert_dur.size(1) == T\n"
        "dur = torch.ones(1, T) * speed.float()[0]\n"
        "return {\"duration\": dur, \"d\": bert_dur, \"t_en\": bert_dur}";
    write(post, "KokoroPostAlbert.mlmodelc");

    TinyModel alignment;
    alignment.inputs = {{"pred_dur", "int32", {1, 2}, tokens},
                        {"d", "float16", {1, 2, 1}, tokens3},
                        {"t_en", "float16", {1, 2, 1}, tokens3}};
    alignment.outputs = {{"en", "float16", {1, 2}, frames}, {"asr", "float16", {1, 2}, frames}};
    // Only the length of en and asr carries information: durations {1, 2, 1} give F = 4 frames of
    // ones.
    alignment.body =
        "assert pred_dur.size(1) == d.size(1)\n"
        "F = int(pred_dur.sum())\n"
        "return {\"en\": torch.ones(1, F), \"asr\": torch.ones(1, F)}";
    write(alignment, "KokoroAlignment.mlmodelc");

    TinyModel prosody;
    prosody.inputs = {{"en", "float16", {1, 2}, frames}, {"style_s", "float16", {1, 128}}};
    prosody.outputs = {{"F0", "float32", {1, 4}, frames2}, {"N", "float32", {1, 4}, frames2}};
    prosody.body = "x = en.float().repeat(1, 2)\nreturn {\"F0\": x, \"N\": x}";
    write(prosody, "KokoroProsody.mlmodelc");

    TinyModel noise;
    noise.inputs = {{"F0_curve", "float32", {1, 4}, frames2}, {"style_timbre", "float32", {1, 128}}};
    noise.outputs = {{"x_source_0", "float32", {1, 4}, frames2}, {"x_source_1", "float32", {1, 4}, frames2}};
    // Multiplying by zero keeps the 2F length of F0_curve but drops its values, leaving the first
    // timbre value everywhere.
    noise.body = "x = F0_curve * 0.0 + style_timbre[0, 0]\nreturn {\"x_source_0\": x, \"x_source_1\": x}";
    write(noise, "KokoroNoise_v2.mlmodelc");

    TinyModel vocoder;
    vocoder.inputs = {{"asr", "float16", {1, 2}, frames},         {"F0_curve", "float16", {1, 4}, frames2},
                      {"N_pred", "float16", {1, 4}, frames2},     {"x_source_0", "float16", {1, 4}, frames2},
                      {"x_source_1", "float16", {1, 4}, frames2}, {"style_timbre", "float16", {1, 128}}};
    vocoder.outputs = {{"x_pre", "float16", {1, 2}, frames}};
    // The asserts catch a wrong prosody length and a timbre that differs from the one the noise
    // stage was given.
    vocoder.body =
        "F = asr.size(1)\n"
        "assert F0_curve.size(1) == 2 * F and N_pred.size(1) == 2 * F\n"
        "assert bool((x_source_1 == style_timbre[0, 0]).all())\n"
        "return {\"x_pre\": x_source_0[:, :F]}";
    write(vocoder, "KokoroVocoder.mlmodelc");

    TinyModel tail;
    tail.inputs = {{"x_pre", "float32", {1, 2}, frames}};
    tail.outputs = {{"audio", "float32", {1, 1200}, audio}};
    tail.body = "return {\"audio\": x_pre.repeat_interleave(600, dim=1)}";
    write(tail, "KokoroTail.mlmodelc");
}

}  // namespace

// Letters get ids 1 to 26, the nine signs 27 to 35 and the digits 36 to 45. Id 0 stays free
// because the encoder puts it at both ends of a sequence.
std::string vocabJson() {
    nlohmann::json vocab = nlohmann::json::object();
    int id = 1;
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = id++;
    for (const char* c : {" ", ",", ".", "!", "?", "'", "\u0259", "\u02c8", ":"}) vocab[c] = id++;
    for (char c = '0'; c <= '9'; ++c) vocab[std::string(1, c)] = id++;
    return vocab.dump();
}

// The file holds 130560 floats, the exact count the loader asks for. With base 0 or 0.5 each step
// of 1/1024 is exact even in float16, so values survive the half-precision tensors unchanged.
void writeVoicePack(const fs::path& file, float base) {
    std::vector<float> values(510 * 256);
    for (int row = 0; row < 510; ++row)
        for (int col = 0; col < 256; ++col)
            values[row * 256 + col] = col < 128 ? base + float(row) / 1024.0f : float(row + 1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

void writeRepository(const fs::path& repo, const std::string& variant, const std::string& skipStage) {
    fs::create_directories(repo);
    writeStages(repo, skipStage);
    std::ofstream(repo / "vocab.json") << vocabJson();
    if (variant == "english") writeVoicePack(repo / "af_heart.bin", 0.0f);
    if (variant == "mandarin") {
        writeVoicePack(repo / "voices" / "zf_001.bin", 0.0f);
        fs::create_directories(repo / "g2pw" / "g2pw.mlmodelc");
    }
    if (variant == "japanese") writeVoicePack(repo / "voices" / "jf_alpha.bin", 0.0f);
}

fs::path repoFolder(const fs::path& base, const std::string& variant) {
    if (variant == "mandarin") return base / "kokoro-82m-coreml" / "ANE-zh";
    if (variant == "japanese") return base / "kokoro-82m-coreml" / "ANE-ja";
    return base / "kokoro-82m-coreml" / "ANE";
}

// Count 42 reads row 41 and gives base + 41 / 1024; counts below 1 use row 0 and counts above 510
// use row 509.
float sampleValue(float base, int count) {
    int row = count - 1;
    if (row < 0) row = 0;
    if (row > 509) row = 509;
    return base + float(row) / 1024.0f;
}

void writeLexicon(const fs::path& kokoroFolder, const std::map<std::string, std::vector<std::string>>& lower,
                  const std::map<std::string, std::vector<std::string>>& caseSensitive) {
    fs::create_directories(kokoroFolder);
    // Both keys are written even for empty tables, since the loader rejects a file that has no
    // "caseSensitive".
    nlohmann::json doc{{"lower", lower}, {"caseSensitive", caseSensitive}};
    std::ofstream(kokoroFolder / "us_lexicon_cache.json") << doc.dump();
}

}  // namespace kokorotest
