/*
 * Generates small models as snippets of torch code, writes them to disk under the names the
 * recogniser looks for, and loads them through InferenceModel. A frame number travels down the
 * chain: from audio level to mel average, to encoder element 0, to the joint, which looks up its
 * answer in the script. The decoder adds a second number, the count of non-blank tokens fed so
 * far, kept in its hidden state. makeBundle calls writeBundle first and then loads what it wrote,
 * while makeDecoderPair needs neither audio nor encoder.
 */
#include "TinyAsrBundle.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/InferenceModel.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace asrtest {

namespace fs = std::filesystem;
using brookvoice::AsrModels;
using brookvoice::AsrModelVersion;
using speechtest::TinyModel;

namespace {

// Rounds up to whole frames: 1280 samples give floor(2559 / 1280) = 1 and 1281 give 2. It works
// from audio_length and not from the array's size, so with padded input the reported length can be
// smaller than the number of frames returned.
constexpr const char* kFrameDiv = "torch.floor((audio_length.float() + 1279.0) / 1280.0)";

TinyModel preprocessor(bool fused, std::int64_t hidden) {
    TinyModel m;
    // The default 240000 samples make 187.5 frames, rounded up to the 188 declared for the
    // outputs. The longest input, 480000, makes 375, which stays within the 400 frames the
    // separate encoder accepts.
    m.inputs = {{"audio_signal", "float32", {1, 240000}, {{"shapeRange", {{1, 1}, {1, 480000}}}}},
                {"audio_length", "int32", {1}}};
    // The tail is filled with zeros to a full frame, since reshape needs exactly frames * 1280
    // values. The mean then leaves one number for each frame.
    std::string body =
        "x = audio_signal[0]\n"
        "n = x.size(0)\n"
        "frames = (n + 1279) // 1280\n"
        "x = torch.cat([x, torch.zeros(frames * 1280 - n)])\n"
        "mel = x.reshape(frames, 1280).mean(1).reshape(1, 1, frames)\n";
    // A fused model does the encoder's step itself. Frame 37 of clockAudio averages 0.0037;
    // dividing by 0.0001 and rounding gives 37 back in spite of float error in the mean.
    if (fused) {
        m.outputs = {{"encoder", "float32", {1, hidden, 188}}, {"encoder_length", "int32", {1}}};
        body += "enc = torch.zeros(1, " + std::to_string(hidden) + ", frames)\n"
                "enc[0, 0] = torch.round(mel[0, 0] / 0.0001)\n"
                "return {\"encoder\": enc, \"encoder_length\": " + std::string(kFrameDiv) + "}";
    } else {
        m.outputs = {{"mel", "float32", {1, 1, 188}}, {"mel_length", "int32", {1}}};
        body += "return {\"mel\": mel, \"mel_length\": " + std::string(kFrameDiv) + "}";
    }
    m.body = body;
    return m;
}

// Recovers frame numbers from the mel just as the fused preprocessor does, so the joint gets the
// same input from both kinds of bundle. With failing set, the program asserts that the mel sum is
// below -1; clockAudio is never negative, so the assertion doesn't hold and the call fails.
TinyModel encoder(std::int64_t hidden, bool failing) {
    TinyModel m;
    // "audio_length" is not among the preprocessor's outputs: the recogniser
    // must take it from the preprocessor's input.
    m.inputs = {{"mel", "float32", {1, 1, 188}, {{"shapeRange", {{1, 1}, {1, 1}, {1, 400}}}}},
                {"audio_length", "int32", {1}}};
    m.outputs = {{"encoder", "float32", {1, hidden, 188}}, {"encoder_length", "int32", {1}}};
    m.body = std::string(failing ? "assert bool(mel.sum() < -1.0), \"encoder failure\"\n" : "") +
             "frames = mel.size(2)\n"
             "enc = torch.zeros(1, " + std::to_string(hidden) + ", frames)\n"
             "enc[0, 0] = torch.round(mel[0, 0] / 0.0001)\n"
             "return {\"encoder\": enc, \"encoder_length\": " + std::string(kFrameDiv) + "}";
    return m;
}

// Counts in h[0, 0, 0]: a target other than blank adds 1, so from a zero state the targets 4,
// blank, 9 give 1, 1, 2. The count holds only if the caller feeds h_out back as h_in. The cell
// state passes through unchanged, and element 1 of the output carries the last target id.
TinyModel decoder(std::int64_t blank, std::int64_t layers) {
    TinyModel m;
    m.inputs = {{"targets", "int32", {1, 1}},
                {"target_length", "int32", {1}},
                {"h_in", "float32", {layers, 1, 640}},
                {"c_in", "float32", {layers, 1, 640}}};
    m.outputs = {{"decoder", "float32", {1, 640, 1}}, {"h_out", "float32", {layers, 1, 640}},
                 {"c_out", "float32", {layers, 1, 640}}};
    // The clone keeps the in-place addition below from altering the caller's h_in.
    m.body = "h = h_in.clone()\n"
             "if int(targets[0, 0]) != " + std::to_string(blank) + ":\n"
             "    h[0, 0, 0] = h[0, 0, 0] + 1.0\n"
             "dec = torch.zeros(1, 640, 1)\n"
             "dec[0, 0, 0] = h[0, 0, 0]\n"
             "dec[0, 1, 0] = targets[0, 0].float()\n"
             "return {\"decoder\": dec, \"h_out\": h, \"c_out\": c_in.clone()}";
    return m;
}

// Both modes share one program and differ in how they find row i of the constants: by global
// frame, or by the token count from the decoder. With no row to give, the answer is blank,
// duration index 1 and probability 0.5.
TinyModel joint(std::int64_t blank, JointMode mode, const std::vector<ScriptedToken>& script, std::int64_t hidden) {
    TinyModel m;
    m.inputs = {{"encoder_step", "float32", {1, hidden, 1}}, {"decoder_step", "float32", {1, 640, 1}}};
    m.outputs = {{"token_id", "int32", {1, 1, 1}}, {"token_prob", "float32", {1, 1, 1}}, {"duration", "int32", {1, 1, 1}}};
    std::vector<float> frames, tokens, durations, probabilities;
    if (mode == JointMode::frameTable) {
        // The table has a slot for each frame up to the last scripted one: frames 0 and 5 make six
        // slots, with 1 to 4 left at -1, which the program answers as blank. Frames must not be
        // negative, as they index the vectors, and of two entries for the same frame the later one
        // wins.
        std::int64_t size = 1;
        for (const auto& s : script) size = std::max(size, s.frame + 1);
        tokens.assign(static_cast<std::size_t>(size), -1.0f);
        durations.assign(static_cast<std::size_t>(size), 1.0f);
        probabilities.assign(static_cast<std::size_t>(size), 0.9f);
        for (const auto& s : script) {
            tokens[static_cast<std::size_t>(s.frame)] = static_cast<float>(s.token);
            durations[static_cast<std::size_t>(s.frame)] = static_cast<float>(s.durationIndex);
            probabilities[static_cast<std::size_t>(s.frame)] = s.probability;
        }
        // Not looked up in this mode, but the constants all declare length n, so its size has to
        // match.
        frames.assign(tokens.size(), 0.0f);
    } else {
        // Order matters here, since row c is answered after c tokens. Rows may repeat a frame,
        // which puts several tokens on it; a row whose frame isn't asked for during its turn holds
        // back the rows after it.
        for (const auto& s : script) {
            frames.push_back(static_cast<float>(s.frame));
            tokens.push_back(static_cast<float>(s.token));
            durations.push_back(static_cast<float>(s.durationIndex));
            probabilities.push_back(s.probability);
        }
        if (frames.empty()) {  // a constant needs an element
            // This row never yields a token: clock frames start at 0, and a token of -1 is
            // answered as blank anyway.
            frames = {-1};
            tokens = {-1};
            durations = {1};
            probabilities = {0};
        }
    }
    const auto n = static_cast<std::int64_t>(tokens.size());
    m.constants = {{"frames", {n}, frames}, {"tok", {n}, tokens}, {"dur", {n}, durations}, {"prob", {n}, probabilities}};
    // In replay the bound is tested before frames[i] is read, so once the script is used up the
    // answer is blank and not an index error.
    std::string lookup = mode == JointMode::frameTable
                             ? "i = g\n"
                               "ok = i >= 0 and i < self.tok.size(0)\n"
                             : "i = c\n"
                               "ok = i < self.tok.size(0) and int(self.frames[i]) == g\n";
    // Both numbers are rounded before int, which alone would cut 36.9999 down to 36.
    m.body = "g = int(torch.round(encoder_step[0, 0, 0]))\n"
             "c = int(torch.round(decoder_step[0, 0, 0]))\n"
             "tok = " + std::to_string(blank) + "\n"
             "d = 1\n"
             "p = 0.5\n" + lookup +
             "if ok:\n"
             "    t = int(self.tok[i])\n"
             "    if t >= 0:\n"
             "        tok = t\n"
             "        d = int(self.dur[i])\n"
             "        p = float(self.prob[i])\n"
             "return {\"token_id\": torch.zeros(1, 1, 1) + tok, "
             "\"token_prob\": torch.zeros(1, 1, 1) + p, \"duration\": torch.zeros(1, 1, 1) + d}";
    return m;
}

}  // namespace

fs::path writeBundle(const fs::path& root, const BundleSpec& spec) {
    // The version decides hidden size, blank id, layer count and file names, so the models written
    // here agree with one another on their shapes.
    const AsrModelVersion v = spec.version;
    const fs::path folder = root / AsrModels::cacheFolderName(v);
    fs::create_directories(folder);
    const std::int64_t hidden = brookvoice::encoderHiddenSize(v);
    const bool fused = brookvoice::hasFusedEncoder(v);
    preprocessor(fused, hidden).write(folder / AsrModels::preprocessorFile(v));
    // With no separate encoder file for the version, none is written.
    if (auto file = AsrModels::encoderFile(v, brookvoice::ParakeetEncoderPrecision::int8))
        encoder(hidden, spec.failingEncoder).write(folder / *file);
    decoder(brookvoice::blankId(v), brookvoice::decoderLayers(v)).write(folder / AsrModels::decoderFile(v));
    joint(brookvoice::blankId(v), spec.mode, spec.script, hidden).write(folder / AsrModels::jointFile(v));
    // Starts as an object so that an empty vocabulary is written as {} and not as null. The ids
    // become strings because JSON keys must be strings.
    nlohmann::json vocabulary = nlohmann::json::object();
    for (const auto& [id, text] : spec.vocabulary) vocabulary[std::to_string(id)] = text;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // folder is returned.
    std::ofstream(folder / AsrModels::vocabularyFile(v)) << vocabulary.dump();
    return folder;
}

AsrModels makeBundle(const fs::path& root, const BundleSpec& spec) {
    const fs::path folder = writeBundle(root, spec);
    const AsrModelVersion v = spec.version;
    AsrModels models;
    models.version = v;
    models.preprocessor = brookvoice::InferenceModel::load(folder / AsrModels::preprocessorFile(v));
    if (auto file = AsrModels::encoderFile(v, brookvoice::ParakeetEncoderPrecision::int8))
        models.encoder = brookvoice::InferenceModel::load(folder / *file);
    models.decoder = brookvoice::InferenceModel::load(folder / AsrModels::decoderFile(v));
    models.joint = brookvoice::InferenceModel::load(folder / AsrModels::jointFile(v));
    // Taken from the spec, not read back from the vocabulary file.
    models.vocabulary = spec.vocabulary;
    return models;
}

DecoderPair makeDecoderPair(const fs::path& root, std::int64_t blank, JointMode mode,
                            const std::vector<ScriptedToken>& script, std::int64_t hidden) {
    // The decoder gets two layers, so the state passed to it must have shape {2, 1, 640}. The file
    // names are fixed, so pairs with different scripts need different roots.
    fs::create_directories(root);
    return {brookvoice::InferenceModel::load(decoder(blank, 2).write(root / "Decoder.mlmodelc")),
            brookvoice::InferenceModel::load(joint(blank, mode, script, hidden).write(root / "Joint.mlmodelc"))};
}

platform::ml::MLMultiArray frameClockEncoderOutput(std::int64_t frames, std::int64_t hidden, bool timeMajor) {
    platform::ml::MLMultiArray array(timeMajor ? platform::ml::MLMultiArray::Shape{1, frames, hidden}
                                               : platform::ml::MLMultiArray::Shape{1, hidden, frames},
                                     platform::ml::MLMultiArrayDataType::float32);
    // Only the first value of each frame is written; the frame view test expects the second to be
    // zero.
    for (std::int64_t t = 0; t < frames; ++t)
        array.setValueAt(timeMajor ? platform::ml::MLMultiArray::Shape{0, t, 0} : platform::ml::MLMultiArray::Shape{0, 0, t},
                         static_cast<double>(t));
    return array;
}

std::vector<float> clockAudio(std::int64_t samples) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    // The integer division comes before the cast and makes the level a staircase: samples 0 to
    // 1279 hold 0, 1280 to 2559 hold 0.0001, and frame 37, from sample 47360 on, holds 0.0037.
    for (std::int64_t i = 0; i < samples; ++i) audio[static_cast<std::size_t>(i)] = static_cast<float>(i / 1280) * 1e-4f;
    return audio;
}

}  // namespace asrtest
