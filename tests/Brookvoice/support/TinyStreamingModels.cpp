/*
 * Builds a folder of small TorchScript models with metadata and a vocabulary, which replay a
 * scripted token list through each packaging the spec asks for. The models pass plain numbers in
 * element 0 of their tensors: the encoder writes a running frame number, the decoder a count of
 * the tokens fed, and the joint forms look both up in the script buffers. writeStreamingFolder
 * writes the JSON files first, then calls one builder per packaging and writes the TinyModel it
 * returns.
 */
#include "tests/Brookvoice/support/TinyStreamingModels.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brookvoice/Streaming/NemotronMultilingualStreamingConfig.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace speechtest {

namespace fs = std::filesystem;

namespace {

// Gives two parallel buffers in which entry i of each describes emission i. The values are stored
// as float32, which holds whole numbers exactly up to 2^24, so the int() comparisons in the bodies
// are exact below that.
std::vector<TinyConstant> scriptConstants(const StreamingFolderSpec& spec) {
    std::vector<float> frames, tokens;
    for (const auto& s : spec.script) {
        frames.push_back(static_cast<float>(s.frame));
        tokens.push_back(static_cast<float>(s.token));
    }
    // The -1 token fails the >= 0 test in the joint bodies, so an empty script answers blank on
    // each frame.
    if (frames.empty()) {  // a constant needs an element
        frames = {-1};
        tokens = {-1};
    }
    const auto size = static_cast<std::int64_t>(frames.size());
    return {{"frames", {size}, frames}, {"tok", {size}, tokens}};
}

// The script's token for emission `n` at frame `g`, else the blank.
std::string chooseToken(const std::string& nExpr, const std::string& gExpr, std::int64_t blank) {
    // The emission number indexes the script directly, so entry 1 can only come out once one token
    // has been fed. With frames 0 and 3 and tokens 5 and 7, count 1 at frame 3 gives 7, and count
    // 1 at frame 2 gives the blank. The size test stands before the lookups because the and chain
    // stops early, which keeps the index valid once the script is used up.
    return "tok = " + n(blank) + "\n"
           "ni = " + nExpr + "\n"
           "if ni >= 0 and ni < self.tok.size(0) and int(self.tok[ni]) >= 0 and int(self.frames[ni]) == " + gExpr + ":\n"
           "    tok = int(self.tok[ni])\n";
}

// Feeding `token` with state h_in: the count of tokens fed so far.
std::string countTokens(std::int64_t blank) {
    // Feeding the blank leaves the count alone, so a first call with the blank keeps a zero state
    // at 0 and script entry 0 is next. The new count is written to a clone, so the caller's h_in
    // stays unchanged.
    return "count = float(h_in[0, 0, 0])\n"
           "if int(token[0, 0]) != " + n(blank) + ":\n"
           "    count = count + 1.0\n"
           "h = h_in.clone()\n"
           "h[0, 0, 0] = count\n";
}

std::vector<TinyFeature> stateInputs(const StreamingFolderSpec& s) {
    const std::vector<std::int64_t> state{s.decoderLayers, 1, s.decoderHidden};
    return {{"token", "int32", {1, 1}}, {"token_length", "int32", {1}}, {"h_in", "float32", state}, {"c_in", "float32", state}};
}

TinyModel encoder(const StreamingFolderSpec& s) {
    const std::int64_t f = s.framesPerChunk();
    // The input is 9 mel frames longer than the chunk, in step with pre_encode_cache in the
    // metadata: a chunk of 16 gives 25.
    const std::int64_t total = s.chunkMelFrames + 9;
    TinyModel m;
    m.inputs = {{"mel", "float32", {1, s.melFeatures, total}}, {"mel_length", "int32", {1}}};
    // The caches are plain inputs here and states further down, under the same names, so the body
    // can refer to them in either form.
    if (!s.statefulEncoder)
        m.inputs.push_back({"cache_channel", "float32", {1, 2, 3, 4}}), m.inputs.push_back({"cache_time", "float32", {1, 2, 4, 2}});
    m.inputs.push_back({"cache_len", "int32", {1}});
    m.inputs.push_back({"prompt_id", "int32", {1}});
    m.outputs = {{"encoded", "float32", {1, s.encoderDim, f}}};
    if (s.encoderProj) m.outputs.push_back({"encoder_proj", "float32", {1, f, 640}});
    if (s.statefulEncoder) {
        m.states = {{"cache_channel", "float32", {1, 2, 3, 4}}, {"cache_time", "float32", {1, 2, 4, 2}}};
    } else {
        m.outputs.push_back({"cache_channel_out", "float32", {1, 2, 3, 4}});
        m.outputs.push_back({"cache_time_out", "float32", {1, 2, 4, 2}});
    }
    m.outputs.push_back({"cache_len_out", "int32", {1}});
    // The length cache starts at 1, so c is 0 on the first call; with 2 frames per chunk the
    // second call numbers its frames 2 and 3. Row 1 of enc holds the prompt id on every frame,
    // which makes the prompt that was fed visible in the output and requires encoderDim to be at
    // least 2.
    std::string body =
        "c = int(cache_len[0]) - 1\n"
        "enc = torch.zeros(1, " + n(s.encoderDim) + ", " + n(f) + ")\n"
        "proj = torch.zeros(1, " + n(f) + ", 640)\n"
        "for i in range(" + n(f) + "):\n"
        "    enc[0, 0, i] = float(c * " + n(f) + " + i)\n"
        "    proj[0, i, 0] = float(c * " + n(f) + " + i)\n"
        "enc[0, 1, :] = float(prompt_id[0])\n"
        "out: Dict[str, Tensor] = {\"encoded\": enc, \"cache_len_out\": cache_len + 1}\n";
    if (s.encoderProj) body += "out[\"encoder_proj\"] = proj\n";
    // The stateful form has no cache outputs, so it adds to its tensor in place, and the next call
    // sees that only if it gets the same tensor. The other form returns a new tensor that is one
    // higher.
    if (s.statefulEncoder)
        body += "cache_channel.add_(1.0)\n";
    else
        body += "out[\"cache_channel_out\"] = cache_channel + 1.0\n"
                "out[\"cache_time_out\"] = cache_time.clone()\n";
    body += "return out";
    m.body = body;
    return m;
}

TinyModel decoder(const StreamingFolderSpec& s) {
    TinyModel m;
    m.inputs = stateInputs(s);
    const std::vector<std::int64_t> state{s.decoderLayers, 1, s.decoderHidden};
    m.outputs = {{"decoder_out", "float32", {1, 640, 1}}, {"h_out", "float32", state}, {"c_out", "float32", state}};
    // The count leaves twice: in decoder_out for a separate joint to read, and in h_out for the
    // next decoder call.
    m.body = countTokens(s.vocabSize) +
             "dec = torch.zeros(1, 640, 1)\n"
             "dec[0, 0, 0] = count\n"
             "return {\"decoder_out\": dec, \"h_out\": h, \"c_out\": c_in.clone()}";
    return m;
}

TinyModel joint(const StreamingFolderSpec& s) {
    TinyModel m;
    m.inputs = {{"encoder", "float32", {1, s.encoderDim, 1}}, {"decoder", "float32", {1, 640, 1}}};
    m.outputs = {{"logits", "float32", {1, 1, 1, s.vocabSize + 1}}};
    m.constants = scriptConstants(s);
    // Rounding comes before int() because int() truncates, and 2.9999 would become 2. The logits
    // have one class more than the vocabulary, since the blank's index is vocabSize.
    m.body = chooseToken("int(torch.round(decoder[0, 0, 0]))", "int(torch.round(encoder[0, 0, 0]))", s.vocabSize) +
             "logits = torch.zeros(1, 1, 1, " + n(s.vocabSize + 1) + ")\n"
             "logits[0, 0, 0, tok] = 1.0\n"
             "return {\"logits\": logits}";
    return m;
}

// A fused decoder and joint, fed with the encoder frame or its projection.
TinyModel fused(const StreamingFolderSpec& s, bool argmax, bool projected) {
    // The count is raised before the token is chosen, and the choice reads that new count
    // directly. This gives the same answer as running the decoder and then the joint with the same
    // token and frame.
    TinyModel m;
    m.inputs = stateInputs(s);
    const std::vector<std::int64_t> state{s.decoderLayers, 1, s.decoderHidden};
    if (projected)
        m.inputs.push_back({"encoder_proj", "float32", {1, 1, 640}});
    else
        m.inputs.push_back({"encoder", "float32", {1, s.encoderDim, 1}});
    if (argmax)
        m.outputs = {{"token_id", "int32", {1}}};
    else
        m.outputs = {{"logits", "float32", {1, 1, 1, s.vocabSize + 1}}};
    m.outputs.push_back({"h_out", "float32", state});
    m.outputs.push_back({"c_out", "float32", state});
    m.constants = scriptConstants(s);
    const std::string g = projected ? "int(torch.round(encoder_proj[0, 0, 0]))" : "int(torch.round(encoder[0, 0, 0]))";
    std::string body = countTokens(s.vocabSize) + chooseToken("int(count)", g, s.vocabSize);
    // The sum of a float tensor and tok is still float, so int() is needed to match the declared
    // int32 output.
    if (argmax)
        body += "return {\"token_id\": (torch.zeros(1) + tok).int(), \"h_out\": h, \"c_out\": c_in.clone()}";
    else
        body += "logits = torch.zeros(1, 1, 1, " + n(s.vocabSize + 1) + ")\n"
                "logits[0, 0, 0, tok] = 1.0\n"
                "return {\"logits\": logits, \"h_out\": h, \"c_out\": c_in.clone()}";
    m.body = body;
    return m;
}

TinyModel batchedJoint(const StreamingFolderSpec& s) {
    TinyModel m;
    m.inputs = {{"encoder_proj", "float32", {1, s.batchK, 640}}, {"decoder", "float32", {1, 640, 1}}};
    m.outputs = {{"logits", "float32", {1, s.batchK, 1, s.vocabSize + 1}}};
    m.constants = scriptConstants(s);
    // All rows share one ni, because the decoder output does not change inside the loop. With
    // script frames 1 and 2, count 0 and rows for frames 0 to 3, only row 1 gives a token; the
    // second token shows up once the first has been fed and the frames are scored again.
    m.body = "logits = torch.zeros(1, " + n(s.batchK) + ", 1, " + n(s.vocabSize + 1) + ")\n"
             "for k in range(" + n(s.batchK) + "):\n"
             "    tok = " + n(s.vocabSize) + "\n"
             "    ni = int(torch.round(decoder[0, 0, 0]))\n"
             "    g = int(torch.round(encoder_proj[0, k, 0]))\n"
             "    if ni < self.tok.size(0) and int(self.tok[ni]) >= 0 and int(self.frames[ni]) == g:\n"
             "        tok = int(self.tok[ni])\n"
             "    logits[0, k, 0, tok] = 1.0\n"
             "return {\"logits\": logits}";
    return m;
}

}  // namespace

std::map<std::int64_t, std::string> testVocabulary() {
    // The mark is kept apart from the words because a hex escape takes in every hex digit after
    // it, so the a of "again" would become part of the last byte.
    const std::string w = "\xE2\x96\x81";
    return {{0, w + "hello"}, {1, w + "world"}, {2, w + "again"}, {3, "!"},       {4, w + "good"},  {5, w + "day"},
            {6, "<en>"},      {7, "<de>"},      {8, w + "one"},   {9, w + "two"}, {10, w + "three"}, {11, "<blank>"}};
}

fs::path writeStreamingFolder(const fs::path& folder, const StreamingFolderSpec& s) {
    fs::create_directories(folder);
    nlohmann::json meta;
    meta["sample_rate"] = 16000;
    meta["mel_features"] = s.melFeatures;
    meta["chunk_mel_frames"] = s.chunkMelFrames;
    meta["chunk_ms"] = s.chunkMelFrames * 10;
    meta["pre_encode_cache"] = 9;
    meta["total_mel_frames"] = s.chunkMelFrames + 9;
    meta["vocab_size"] = s.vocabSize;
    meta["blank_idx"] = s.vocabSize;
    meta[brookvoice::NemotronMultilingualStreamingConfig::encoderDimKey] = s.encoderDim;
    meta["decoder_hidden"] = s.decoderHidden;
    meta["decoder_layers"] = s.decoderLayers;
    // Both cache shapes repeat the literals in encoder() and have to change together with them.
    meta["cache_channel_shape"] = {1, 2, 3, 4};
    meta["cache_time_shape"] = {1, 2, 4, 2};
    meta["num_prompts"] = 4;
    meta["default_prompt_id"] = s.defaultPrompt;
    meta["prompt_dictionary"] = s.prompts;
    meta["lang_tag_token_ids"] = s.langTags;
    // Overrides come last so that they replace the members above. Each value is parsed as JSON, so
    // a string needs its own quotes and malformed text throws. Only the metadata changes; the
    // models keep the shapes from the spec.
    for (const auto& [key, text] : s.metadataOverrides) meta[key] = nlohmann::json::parse(text);
    std::ofstream(folder / "metadata.json") << meta.dump(2);

    nlohmann::json vocabulary = nlohmann::json::object();
    // The conditional yields a temporary map, which the range-for keeps alive until the loop ends.
    for (const auto& [id, piece] : s.vocabulary.empty() ? testVocabulary() : s.vocabulary)
        vocabulary[std::to_string(id)] = piece;
    std::ofstream(folder / "tokenizer.json") << vocabulary.dump(2);

    // Only the folder name differs between the two forms; the files inside are the same.
    encoder(s).write(folder / (s.encoderAsPackage ? "encoder.mlpackage" : "encoder.mlmodelc"));
    if (s.decoder) decoder(s).write(folder / "decoder.mlmodelc");
    if (s.joint) joint(s).write(folder / "joint.mlmodelc");
    if (s.decoderJoint) fused(s, false, false).write(folder / "decoder_joint.mlmodelc");
    if (s.decoderJointArgmax) fused(s, true, false).write(folder / "decoder_joint_argmax.mlmodelc");
    if (s.decoderJointNoEncProj) fused(s, false, true).write(folder / "decoder_joint_noencproj.mlmodelc");
    if (s.batchedJoint) batchedJoint(s).write(folder / "joint_noencproj_batched.mlmodelc");
    return folder;
}

}  // namespace speechtest
