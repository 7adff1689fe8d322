/*
 * Builds the inputs of the vocabulary tests: log-probability rows computed directly, and folders
 * with generated models and JSON files. The two models work as a pair: the first averages audio
 * down to one number per frame, and the second turns that number back into a frame index and looks
 * up the token scripted for it. Everything in a folder has to come from the same piece list,
 * because the blank is the id right after the last piece.
 */
#include "VocabularyKit.h"

#include <cmath>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/TextUnits.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace vocabtest {

namespace fs = std::filesystem;
using speechtest::TinyModel;

// With V = 6 and p = 0.9 the other five entries get log(0.1 / 5), about -3.91, against about
// -0.105 for the chosen one. V must be at least 2, and each id must lie in 0 to V - 1 because it
// indexes the frame directly.
brookvoice::LogProbMatrix spikes(std::int64_t V, const std::vector<std::int64_t>& ids, float p) {
    brookvoice::LogProbMatrix frames;
    const float rest = std::log((1.0f - p) / static_cast<float>(V - 1));
    for (auto id : ids) {
        std::vector<float> frame(static_cast<std::size_t>(V), rest);
        frame[static_cast<std::size_t>(id)] = std::log(p);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The values are not normalised, so the caller picks probabilities that sum to 1. A probability of
// 0 becomes minus infinity.
std::vector<float> logs(const std::vector<float>& probabilities) {
    std::vector<float> out;
    for (float p : probabilities) out.push_back(std::log(p));
    return out;
}

void writeCtcModels(const fs::path& folder, const CtcPairSpec& spec) {
    const std::int64_t V = spec.pieces + 1;
    TinyModel mel;
    mel.inputs = {{"audio", spec.float16Audio ? "float16" : "float32",
                   spec.rankOneAudio ? std::vector<std::int64_t>{240000} : std::vector<std::int64_t>{1, 240000}},
                  {"audio_length", "int32", {1}}};
    mel.outputs = {{"melspectrogram_features", "float32", {1, 1, 188}}};
    // The body returns "mel_length" either way; the flag decides only whether the model declares
    // it.
    if (spec.melLength) mel.outputs.push_back({"mel_length", "int32", {1}});
    // 240,000 samples fill 187.5 windows of 1280, so 640 zeros are appended; without them the
    // reshape to 188 rows would fail. Flattening first lets one body serve both input ranks, and
    // float() does the same for both sample types.
    mel.body =
        "x = audio.reshape(-1).float()\n"
        "x = torch.cat([x, torch.zeros(188 * 1280 - x.size(0))])\n"
        "features = x.reshape(1, 1, 188, 1280).mean(3)\n"
        "return {\"melspectrogram_features\": features, \"mel_length\": torch.zeros(1) + 188}";
    mel.write(folder / "MelSpectrogram.mlmodelc");

    // One blank entry past the last scripted frame: later frames clamp to it.
    std::int64_t size = 1;
    // A single scripted frame 5 gives size 7: entries 0 to 4 and 6 are blank, and frames from 6 on
    // read entry 6. With nothing scripted the table is one blank entry.
    for (const auto& [frame, token] : spec.frameTokens) size = std::max(size, frame + 2);
    std::vector<float> table(static_cast<std::size_t>(size), static_cast<float>(spec.pieces));
    for (const auto& [frame, token] : spec.frameTokens) table[static_cast<std::size_t>(frame)] = static_cast<float>(token);

    TinyModel encoder;
    encoder.inputs = {{"melspectrogram_features", "float32", {1, 1, 188}},
                      {"mel_length", "int32", {1}},
                      {"input_1", "float16", {1, 1, 1, 1}}};
    encoder.constants = {{"table", {size}, table}};
    // Dividing by 0.0001 undoes the clock's scale, so a mean of 0.0005 is frame 5. Rounding comes
    // before the cast to an integer, which would otherwise cut 4.9999 down to 4.
    std::string body =
        "frames = melspectrogram_features.size(2)\n"
        "clock = torch.round(melspectrogram_features[0, 0] / 0.0001).long().clamp(0, " + std::to_string(size - 1) + ")\n"
        "tokens = self.table[clock].long()\n"
        "logits = torch.zeros(frames, " + std::to_string(V) + ").scatter(1, tokens.unsqueeze(1), " +
        std::to_string(spec.logit) + ")\n";
    switch (spec.output) {
        case HeadOutput::raw3:
            encoder.outputs = {{"ctc_head_raw_output", "float32", {1, 188, V}}};
            body += "return {\"ctc_head_raw_output\": logits.unsqueeze(0)}";
            break;
        case HeadOutput::raw4:
            encoder.outputs = {{"ctc_head_raw_output", "float32", {1, V, 1, 188}}};
            // The transpose has to come first: reshape alone keeps the memory order and would mix
            // frames with entries.
            body += "return {\"ctc_head_raw_output\": logits.t().reshape(1, " + std::to_string(V) + ", 1, frames)}";
            break;
        case HeadOutput::logSoftmaxOnly:
            encoder.outputs = {{"ctc_head_output", "float32", {1, 188, V}}};
            body += "return {\"ctc_head_output\": torch.log_softmax(logits, 1).unsqueeze(0)}";
            break;
        case HeadOutput::none:
            encoder.outputs = {{"logits", "float32", {1, 188, V}}};
            body += "return {\"logits\": logits.unsqueeze(0)}";
            break;
        case HeadOutput::rank2:
            encoder.outputs = {{"ctc_head_raw_output", "float32", {188, V}}};
            body += "return {\"ctc_head_raw_output\": logits}";
            break;
    }
    encoder.body = body;
    encoder.write(folder / "AudioEncoder.mlmodelc");
}

// Keys are ids written as strings and values are pieces, the reverse of the vocabulary in
// "tokenizer.json".
void writeVocabJson(const fs::path& folder, const std::vector<std::string>& pieces) {
    fs::create_directories(folder);
    nlohmann::json vocab = nlohmann::json::object();
    for (std::size_t i = 0; i < pieces.size(); ++i) vocab[std::to_string(i)] = pieces[i];
    std::ofstream(folder / "vocab.json") << vocab.dump();
}

void writeTokenizer(const fs::path& folder, const std::vector<std::string>& pieces) {
    fs::create_directories(folder);
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    std::set<std::string> seen;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        vocab[pieces[i]] = i;
        const auto characters = brookvoice::text::characters(pieces[i]);
        // Names such as "<unk>" keep their id, set just above, but get no merges, so text never
        // builds them from characters.
        if (pieces[i].front() == '<') continue;
        std::string built = characters.empty() ? std::string() : characters.front();
        for (std::size_t k = 1; k < characters.size(); ++k) {
            const std::string rule = built + " " + characters[k];
            // Pieces with a common start share rules: "xy" and "xyz" both need "x y", which is
            // listed once, at its first place. List order is merge priority, so the order of
            // `pieces` affects how text is split.
            if (seen.insert(rule).second) merges.push_back(rule);
            built += characters[k];
        }
    }
    const nlohmann::json document = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    std::ofstream(folder / "tokenizer.json") << document.dump(2);
}

void writeCtcFolder(const fs::path& folder, const std::vector<std::string>& pieces, CtcPairSpec spec) {
    // The count in the caller's spec is replaced, so that the models' blank id fits the piece
    // list.
    spec.pieces = static_cast<std::int64_t>(pieces.size());
    writeCtcModels(folder, spec);
    writeVocabJson(folder, pieces);
    writeTokenizer(folder, pieces);
}

}  // namespace vocabtest
