/*
 * Writes small model folders in four layouts whose outputs follow a script instead of real audio.
 * In the first three, the encoder puts a frame number in element 0, the decoder counts the
 * non-blank tokens fed to it in its h state, and the joint turns the pair into a scripted token or
 * the blank. writeEnglishFolder borrows its decoder and joint from writeStreamingFolder and swaps
 * in its own encoder. writeSenseVoiceFolder has no decoder: its encoder answers a fixed list of
 * ids, one per output frame.
 */
#include "tests/Brookvoice/support/TinyTransducerModels.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/Brookvoice/support/TinyStreamingModels.h"

namespace speechtest {

namespace fs = std::filesystem;

namespace {

std::vector<TinyConstant> scriptConstants(const std::vector<ScriptedToken>& script,
                                          const std::vector<std::int64_t>& eouFrames = {}) {
    // Entry 0 of each buffer is a filler that keeps it from being empty, and real entries start at
    // index 1. The filler token of -1 fails the >= 0 test in choose(). The eou filler has no such
    // test and relies on its frame value being far from any real frame mark.
    std::vector<float> frames{-1e9f}, tokens{-1}, ordinals{-1}, eou{-1e9f};
    for (std::size_t i = 0; i < script.size(); ++i) {
        frames.push_back(static_cast<float>(script[i].frame));
        tokens.push_back(static_cast<float>(script[i].token));
        // A negative ordinal stands for the entry's own position, so the third entry gets 2.
        // Setting it lets several entries wait for the same count on different frames.
        ordinals.push_back(static_cast<float>(script[i].ordinal >= 0 ? script[i].ordinal : std::int64_t(i)));
    }
    for (auto f : eouFrames) eou.push_back(static_cast<float>(f));
    const auto size = static_cast<std::int64_t>(frames.size());
    return {{"frames", {size}, frames},
            {"tok", {size}, tokens},
            {"ord", {size}, ordinals},
            {"eou", {static_cast<std::int64_t>(eou.size())}, eou}};
}

// Sets `tok` from the script for frame mark `g` and ordinal `nn`.
std::string choose(std::int64_t blank, bool withEou) {
    // The text reads g and nn, so the body must set both before it. It scans all entries instead
    // of indexing by count, and the last match wins when a frame and ordinal occur twice. An entry
    // with frame 4, ordinal 1 and token 7 gives 7 at frame 4 once one token has been fed.
    std::string body = "tok = " + n(blank) + "\n"
                       "for i in range(self.tok.size(0)):\n"
                       "    if int(self.frames[i]) == g and int(self.ord[i]) == nn and int(self.tok[i]) >= 0:\n"
                       "        tok = int(self.tok[i])\n";
    // The eou list is looked at only when the script gave the blank, so a scripted token on the
    // same frame comes out first. The test ignores nn: once that token is fed and no other entry
    // matches, the same frame answers 1024.
    if (withEou)
        body += "if tok == " + n(blank) + ":\n"
                "    for j in range(self.eou.size(0)):\n"
                "        if int(self.eou[j]) == g:\n"
                "            tok = 1024\n";
    return body;
}

// Adds one to the count unless the fed token is the blank, and leaves both count and h for the
// text that follows. The write goes to a clone, so h_in is unchanged.
std::string countFed(const std::string& tokenInput, std::int64_t blank) {
    return "count = float(h_in[0, 0, 0])\n"
           "if int(" + tokenInput + "[0, 0]) != " + n(blank) + ":\n"
           "    count = count + 1.0\n"
           "h = h_in.clone()\n"
           "h[0, 0, 0] = count\n";
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

}  // namespace

std::string vocabularyJson(const std::map<std::int64_t, std::string>& vocabulary) {
    nlohmann::json json = nlohmann::json::object();
    // Keys are the ids as decimal text and are kept in string order, so "10" is written before
    // "2".
    for (const auto& [id, piece] : vocabulary) json[std::to_string(id)] = piece;
    return json.dump(2);
}

fs::path writeEouFolder(const fs::path& folder, const EouFolderSpec& s) {
    fs::create_directories(folder);
    // The encoder gives one frame more than the valid ones: v = 2 makes t = 3.
    const std::int64_t v = s.validOutputLen, t = v + 1, h = s.encoderDim;
    TinyModel encoder;
    encoder.inputs = {{"audio_signal", "float32", {1, 128, s.melFrames}},
                      {"audio_length", "int32", {1}},
                      {"pre_cache", "float32", {1, 128, s.preCacheSize}},
                      {"cache_last_channel", "float32", {17, 1, 70, 512}},
                      {"cache_last_time", "float32", {17, 1, 512, 8}},
                      {"cache_last_channel_len", "int32", {1}}};
    encoder.outputs = {{"new_pre_cache", "float32", {1, 128, s.preCacheSize}},
                       {"new_cache_last_channel", "float32", {17, 1, 70, 512}},
                       {"new_cache_last_time", "float32", {17, 1, 512, 8}},
                       {"new_cache_last_channel_len", "int32", {1}}};
    if (!s.omitEncodedOutput) encoder.outputs.push_back({"encoded_output", "float32", {1, h, t}});
    // Here c is the length cache itself, so a cache that starts at 0 numbers the frames from 0.
    // With v = 2 the second call gives 2, 3 and then -1000 for the extra frame. No script of
    // non-negative frames matches that mark, so reading past the valid frames yields the blank.
    encoder.body = "c = int(cache_last_channel_len[0])\n"
                   "enc = torch.zeros(1, " + n(h) + ", " + n(t) + ")\n"
                   "for i in range(" + n(t) + "):\n"
                   "    enc[0, 0, i] = -1000.0\n"
                   "    if i < " + n(v) + ":\n"
                   "        enc[0, 0, i] = float(c * " + n(v) + " + i)\n"
                   "out: Dict[str, Tensor] = {\"new_pre_cache\": pre_cache + 1.0, "
                   "\"new_cache_last_channel\": cache_last_channel.clone(), "
                   "\"new_cache_last_time\": cache_last_time.clone(), "
                   "\"new_cache_last_channel_len\": cache_last_channel_len + 1}\n";
    // This test has to agree with the one on the outputs list, so that the description and the
    // returned dictionary name the same tensors.
    if (!s.omitEncodedOutput) encoder.body += "out[\"encoded_output\"] = enc\n";
    encoder.body += "return out";
    encoder.write(folder / "streaming_encoder.mlmodelc");

    const std::vector<std::int64_t> state{1, 1, 640};
    const std::int64_t u = s.decoderSteps;
    TinyModel decoder;
    decoder.inputs = {{"targets", "int32", {1, 1}}, {"target_length", "int32", {1}}, {"h_in", "float32", state},
                      {"c_in", "float32", state}};
    decoder.outputs = {{"decoder", "float32", {1, 640, u}}, {"h_out", "float32", state}, {"c_out", "float32", state}};
    // Only the last of the u steps carries the count. The others hold -5, an ordinal that no entry
    // has, so a caller that reads the wrong step gets no scripted token. With u = 3 the count is
    // at index 2; u must be at least 1.
    decoder.body = countFed("targets", 1026) +
                   "dec = torch.zeros(1, 640, " + n(u) + ") - 5.0\n"
                   "dec[0, 0, " + n(u - 1) + "] = count\n"
                   "return {\"decoder\": dec, \"h_out\": h, \"c_out\": c_in.clone()}";
    decoder.write(folder / "decoder.mlmodelc");

    TinyModel joint;
    joint.inputs = {{"encoder_step", "float32", {1, h, 1}}, {"decoder_step", "float32", {1, 640, 1}}};
    joint.outputs = {{"token_id", "int32", {1}}};
    joint.constants = scriptConstants(s.script, s.eouFrames);
    joint.body = "g = int(torch.round(encoder_step[0, 0, 0]))\n"
                 "nn = int(torch.round(decoder_step[0, 0, 0]))\n" +
                 choose(1026, true) + "return {\"token_id\": (torch.zeros(1) + tok).int()}";
    joint.write(folder / "joint_decision.mlmodelc");

    if (s.fused) {
        TinyModel fused;
        fused.inputs = {{"targets", "int32", {1, 1}}, {"h_in", "float32", state}, {"c_in", "float32", state},
                        {"encoder_step", "float32", {1, h, 1}}};
        fused.outputs = {{"token_id", "int32", {1}}, {"h_out", "float32", state}, {"c_out", "float32", state}};
        fused.constants = scriptConstants(s.script, s.eouFrames);
        // The choice uses the count after the token is fed, which is the value the separate
        // decoder hands to the joint, so both routes give the same tokens. This form has no
        // target_length input.
        fused.body = countFed("targets", 1026) +
                     "g = int(torch.round(encoder_step[0, 0, 0]))\n"
                     "nn = int(count)\n" +
                     choose(1026, true) +
                     "return {\"token_id\": (torch.zeros(1) + tok).int(), \"h_out\": h, \"c_out\": c_in.clone()}";
        fused.write(folder / "decoder_joint_decision_fused.mlmodelc");
    }
    writeText(folder / "vocab.json", vocabularyJson(s.vocabulary.empty() ? testVocabulary() : s.vocabulary));
    return folder;
}

fs::path writeEnglishFolder(const fs::path& folder, const EnglishFolderSpec& s) {
    StreamingFolderSpec base;
    base.chunkMelFrames = s.chunkMelFrames;
    base.melFeatures = s.melFeatures;
    base.encoderDim = s.encoderDim;
    base.decoderJoint = s.decoderJoint;
    // The borrowed writer would set chunk_ms to ten times the mel frames; the override lets the
    // spec state another value.
    base.metadataOverrides["chunk_ms"] = n(s.chunkMs);
    // Only frame and token go across. The borrowed joint indexes the script by the count of tokens
    // fed, so entries must stand in the order they are emitted.
    for (const auto& t : s.script) base.script.push_back({t.frame, t.token});
    writeStreamingFolder(folder, base);
    // This must follow writeStreamingFolder, which has just written that encoder with its prompt
    // input. The replacement goes into the encoder subfolder instead.
    fs::remove_all(folder / "encoder.mlmodelc");
    if (!s.metadata) fs::remove(folder / "metadata.json");

    const std::int64_t f = s.chunkMelFrames / 8, total = s.chunkMelFrames + 9;
    TinyModel encoder;
    encoder.inputs = {{"mel", "float32", {1, s.melFeatures, total}},
                      {"mel_length", "int32", {1}},
                      {"cache_channel", "float32", {1, 2, 3, 4}},
                      {"cache_time", "float32", {1, 2, 4, 2}},
                      {"cache_len", "int32", {1}}};
    encoder.outputs = {{"encoded", "float32", {1, s.encoderDim, f}},
                       {"cache_channel_out", "float32", {1, 2, 3, 4}},
                       {"cache_time_out", "float32", {1, 2, 4, 2}},
                       {"cache_len_out", "int32", {1}}};
    encoder.body = "c = int(cache_len[0]) - 1\n"
                   "enc = torch.zeros(1, " + n(s.encoderDim) + ", " + n(f) + ")\n";
    // The row of ones keeps frame 0, whose number is 0, from being all zeros. With allZeroEncoder
    // both writes are left out, so each frame reads as frame 0 to the joint.
    if (!s.allZeroEncoder)
        encoder.body += "for i in range(" + n(f) + "):\n"
                        "    enc[0, 0, i] = float(c * " + n(f) + " + i)\n"
                        "enc[0, 1, :] = 1.0\n";
    encoder.body += "return {\"encoded\": enc, \"cache_channel_out\": cache_channel + 1.0, "
                    "\"cache_time_out\": cache_time.clone(), \"cache_len_out\": cache_len + 1}";
    encoder.write(folder / "encoder" / "encoder_int8.mlmodelc");
    return folder;
}

fs::path writeUnifiedFolder(const fs::path& folder, const UnifiedFolderSpec& s) {
    fs::create_directories(folder);
    const std::int64_t frames = s.totalMelFrames / 8, h = s.encoderDim;
    TinyModel encoder;
    encoder.inputs = {{"mel", "float32", {1, 128, s.totalMelFrames}}, {"mel_length", "int32", {1}}};
    encoder.outputs = {{"encoder", "float32", {1, h, frames}}};
    if (!s.omitEncoderLength) encoder.outputs.push_back({"encoder_length", "int32", {1}});
    // The model has no cache tensors, so the call count lives in a module buffer that the body
    // changes in place. It starts at 0 whenever the folder is loaded and keeps rising while the
    // same instance is used, even across separate utterances.
    encoder.constants = {{"calls", {1}, {0}}};
    // The count is read before it is raised, so the first call uses 0. Each call numbers its
    // frames from c * 1000: frame 3 of the second call is 1003. Marks stay distinct as long as a
    // call has at most 1000 frames.
    encoder.body = "c = int(self.calls[0])\n"
                   "self.calls.add_(1.0)\n"
                   "enc = torch.zeros(1, " + n(h) + ", " + n(frames) + ")\n"
                   "for i in range(" + n(frames) + "):\n"
                   "    enc[0, 0, i] = float(c * 1000 + i)\n"
                   "enc[0, 1, :] = 1.0\n"
                   "out: Dict[str, Tensor] = {\"encoder\": enc}\n";
    // The length follows the mel_length that was fed, not the tensor's size, and rounds down: 100
    // mel frames give 12.
    if (!s.omitEncoderLength)
        encoder.body += "out[\"encoder_length\"] = (torch.zeros(1) + int(mel_length[0]) // 8).int()\n";
    encoder.body += "return out";
    encoder.write(folder / s.encoderFile);

    const std::vector<std::int64_t> state{2, 1, 640};
    TinyModel decoder;
    decoder.inputs = {{"targets", "int32", {1, 1}}, {"target_length", "int32", {1}}, {"h_in", "float32", state},
                      {"c_in", "float32", state}};
    decoder.outputs = {{"decoder", "float32", {1, 640, 1}}, {"h_out", "float32", state}, {"c_out", "float32", state}};
    // The state has two layers, but the count uses only element 0 of the first.
    decoder.body = countFed("targets", 1024) +
                   "dec = torch.zeros(1, 640, 1)\n"
                   "dec[0, 0, 0] = count\n"
                   "return {\"decoder\": dec, \"h_out\": h, \"c_out\": c_in.clone()}";
    decoder.write(folder / "parakeet_unified_decoder.mlmodelc");

    TinyModel joint;
    joint.inputs = {{"encoder_step", "float32", {1, h, 1}}, {"decoder_step", "float32", {1, 640, 1}}};
    joint.outputs = {{"token_id", "int32", {1}}};
    if (s.tokenProb) joint.outputs.push_back({"token_prob", "float32", {1}});
    joint.constants = scriptConstants(s.script);
    // With the eou test switched off, choose() never reads the eou buffer, which holds just its
    // filler here.
    joint.body = "g = int(torch.round(encoder_step[0, 0, 0]))\n"
                 "nn = int(torch.round(decoder_step[0, 0, 0]))\n" +
                 choose(1024, false) + "out: Dict[str, Tensor] = {\"token_id\": (torch.zeros(1) + tok).int()}\n";
    // The probability is the same 0.75 for scripted tokens and the blank.
    if (s.tokenProb) joint.body += "out[\"token_prob\"] = torch.zeros(1) + 0.75\n";
    joint.body += "return out";
    joint.write(folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
    writeText(folder / "vocab.json", vocabularyJson(testVocabulary()));
    return folder;
}

fs::path writeSenseVoiceFolder(const fs::path& folder, const SenseVoiceFolderSpec& s) {
    fs::create_directories(folder);
    const nlohmann::json samples = {{1, 1}, {1, 16000 * 200}};
    const nlohmann::json frames = {{1, 1}, {0, 20000}, {560, 560}};
    TinyModel preprocessor;
    preprocessor.inputs = {{"waveform", "float32", {1, 16000}, {{"shapeRange", samples}}}};
    preprocessor.outputs = {{"features", "float32", {1, 16, 560}, {{"shapeRange", frames}}}};
    // One frame comes from each full 960 samples. The declared 16000 give 16, as in the features
    // shape, and fewer than 960 give 0, which the range allows. The longest input, 3200000
    // samples, gives 3333, well under the upper bound.
    preprocessor.body = "t = waveform.size(1) // 960\n"
                        "return {\"features\": torch.zeros(1, t, 560) + 0.5}";
    preprocessor.write(folder / "SenseVoicePreprocessor.mlmodelc");

    std::vector<float> ids;
    for (auto id : s.ids) ids.push_back(static_cast<float>(id));
    // A constant needs an element, and 0 is also the class the body uses past the end of the list,
    // so this changes no output.
    if (ids.empty()) ids.push_back(0);
    TinyModel encoder;
    encoder.inputs = {{"speech", "float32", {1, 128, 560}, {{"shapeRange", nlohmann::json{{1, 1}, {128, 1800}, {560, 560}}}}},
                      {"speech_lengths", "int32", {1}},
                      {"language", "int32", {1}},
                      {"textnorm", "int32", {1}}};
    encoder.outputs = {{"ctc_logits", "float32", {1, 132, s.classes},
                        {{"shapeRange", nlohmann::json{{1, 1}, {132, 1804}, {s.classes, s.classes}}}}}};
    encoder.constants = {{"ids", {static_cast<std::int64_t>(ids.size())}, ids}};
    // The output is 4 frames longer than the input, which is why the ranges pair 128 with 132 and
    // 1800 with 1804. Frame i answers ids[i] whatever the speech holds, and class 0 after the list
    // ends: ids 1 and 5 over 128 input frames give 1, 5 and then 130 zeros. Each id must be below
    // classes.
    encoder.body = "t = speech.size(1) + 4\n"
                   "logits = torch.zeros(1, t, " + n(s.classes) + ")\n"
                   "for i in range(t):\n"
                   "    k = 0\n"
                   "    if i < self.ids.size(0):\n"
                   "        k = int(self.ids[i])\n"
                   "    logits[0, i, k] = 1.0\n"
                   "return {\"ctc_logits\": logits}";
    encoder.write(folder / (s.encoderName + ".mlmodelc"));
    const std::string w = "\xE2\x96\x81";
    // The default is a JSON array, so a piece's id is its position and w + "hello" is 4. Text from
    // the spec is written as it stands, without being parsed.
    writeText(folder / "vocab.json",
              s.vocabularyJson.empty()
                  ? nlohmann::json({"<blank>", "<|en|>", "<|NEUTRAL|>", "<|Speech|>", w + "hello", w + "world", "s",
                                    w + "again"}).dump()
                  : s.vocabularyJson);
    return folder;
}

}  // namespace speechtest
