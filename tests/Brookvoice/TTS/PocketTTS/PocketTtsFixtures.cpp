/*
 * Writes small PocketTTS language packs to disk, with scripted models that let a test read the
 * synthesis state back from audio samples. The model writers fill a TinyModel with inputs, outputs
 * and a script body, while the byte helpers build the tokenizer, tensor and voice files. The step
 * number and cache position leave the flow-LM step as hidden values 0 and 1, pass through the flow
 * decoder into the latent, and come out of the Mimi decoder as samples 0 and 1. Layer count, piece
 * order and feature names are shared by these parts, so they have to change together.
 */
#include "tests/Brookvoice/TTS/PocketTTS/PocketTtsFixtures.h"

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/Brookvoice/support/TinyModel.h"

namespace fs = std::filesystem;
using speechtest::TinyModel;

namespace pockettest {

namespace {

// Appends a protobuf varint: seven bits per byte, lowest first, with the high bit set on all but
// the last byte. 300 becomes AC 02, and zero still takes one byte.
void varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
}

// Copies the floats in the host's byte order, four bytes each. The result matches the
// little-endian safetensors layout only on a little-endian host.
std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Opening the stream truncates, so an existing file is replaced and not extended.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

constexpr int layers = 6;

// Cache and position inputs and outputs of a transformer model.
void addCacheFeatures(TinyModel& m, bool split, std::string& body, const std::string& advance, bool light) {
    // The combined layout stacks keys and values on a leading axis of two. The split layout has a
    // tensor for each, so that axis is gone and the 512 cache rows move from axis 2 to axis 1.
    const std::vector<std::int64_t> shape = split ? std::vector<std::int64_t>{1, 512, 16, 64}
                                                  : std::vector<std::int64_t>{2, 1, 512, 16, 64};
    std::vector<std::int64_t> oneRow = shape;
    oneRow[split ? 1 : 2] = 1;
    // A light model returns a single row, which may come back as the next call's input, so its
    // cache inputs must accept both the full and the one-row shape.
    const nlohmann::json either = light ? nlohmann::json{{"enumeratedShapes", {shape, oneRow}}} : nlohmann::json::object();
    const std::string rows = light ? (split ? "[:, :1]" : "[:, :, :1]") : "";
    for (int i = 0; i < layers; ++i) {
        const std::string n = std::to_string(i);
        if (split) {
            m.inputs.push_back({"k_cache" + n, "float32", shape, either});
            m.inputs.push_back({"v_cache" + n, "float32", shape, either});
            m.outputs.push_back({"new_k_cache" + n, "float32", shape});
            m.outputs.push_back({"new_v_cache" + n, "float32", shape});
            m.outputs.push_back({"new_position" + n, "float32", {1}});
            body += "out[\"new_k_cache" + n + "\"] = k_cache" + n + rows + "\n";
            body += "out[\"new_v_cache" + n + "\"] = v_cache" + n + rows + "\n";
            body += "out[\"new_position" + n + "\"] = position" + n + " + " + advance + "\n";
        } else {
            // Layer i's cache output is numbered 2i + 1, listed out of order.
            const std::string cacheOut = "new_cache_" + std::to_string(2 * (layers - 1 - i) + 1) + "_kv";
            // The output made at index i carries the cache of the mirrored layer, so the number
            // and not the list position tells the layer. With six layers, i = 0 lists
            // new_cache_11_kv holding cache5 and i = 5 lists new_cache_1_kv holding cache0.
            const std::string layerOf = std::to_string(layers - 1 - i);
            m.inputs.push_back({"cache" + n, "float32", shape, either});
            m.outputs.push_back({cacheOut, "float32", shape});
            m.outputs.push_back({"new_position_" + n, "float32", {1}});
            body += "out[\"" + cacheOut + "\"] = cache" + layerOf + rows + "\n";
            // Positions are not mirrored: output i belongs to input i, unlike the caches above.
            body += "out[\"new_position_" + n + "\"] = position" + n + " + " + advance + "\n";
        }
        m.inputs.push_back({"position" + n, "float32", {1}});
    }
}

// The prefill returns the caches as they came (cut to one row when light) and moves each layer's
// position on by valid_len. The conditioning values are not read, so they cannot affect a result.
void writeCondPrefill(const fs::path& root, bool split, bool light) {
    TinyModel m;
    m.inputs = {{"conditioning", "float32", {1, 256, 1024}}, {"valid_len", "float32", {1}}};
    std::string body = "out: Dict[str, Tensor] = {}\n";
    addCacheFeatures(m, split, body, "valid_len", light);
    body += "return out";
    m.body = body;
    m.write(root / (split ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc"));
}

}  // namespace

// Each piece becomes one length-prefixed record in the order given, and that order defines the
// piece ids. Swapping pieces therefore changes the ids that a test sees.
std::string tokenizerModel(const std::vector<std::pair<std::string, float>>& pieces) {
    std::string model;
    for (const auto& [text, score] : pieces) {
        std::string record;
        // Protobuf tags pack the field number and wire type as field * 8 + type: 0x0A is field 1
        // with a length, 0x15 is field 2 as four fixed bytes, and 0x18 is field 3 as a varint.
        record.push_back(0x0A);
        varint(record, text.size());
        record += text;
        record.push_back(0x15);
        std::uint32_t bits;
        std::memcpy(&bits, &score, 4);
        // Shifting the bits out one byte at a time gives little-endian order on any host, as
        // protobuf requires for fixed32.
        for (int i = 0; i < 4; ++i) record.push_back(char((bits >> (8 * i)) & 0xFF));
        record.push_back(0x18);  // piece type 1 (normal)
        record.push_back(0x01);
        model.push_back(0x0A);
        // The record is built apart from the model because its length has to be written before its
        // bytes.
        varint(model, record.size());
        model += record;
    }
    // Trainer settings (field 2), which the reader skips.
    model += std::string("\x12\x03\x08\x96\x01", 5);
    return model;
}

// The position in this list is the token id: <unk> is 0, the marker 1, a to z 2 to 27, A to Z 28
// to 53, digits 54 to 63, punctuation 64 to 71 and the words 72 to 75.
std::vector<std::pair<std::string, float>> packPieces() {
    std::vector<std::pair<std::string, float>> pieces{{"<unk>", 0.0f}, {"\u2581", -2.0f}};
    for (char c = 'a'; c <= 'z'; ++c) pieces.push_back({std::string(1, c), -3.0f});
    for (char c = 'A'; c <= 'Z'; ++c) pieces.push_back({std::string(1, c), -3.5f});
    for (char c = '0'; c <= '9'; ++c) pieces.push_back({std::string(1, c), -3.0f});
    for (const char* p : {".", ",", "!", "?", "'", ";", ":", "\""}) pieces.push_back({p, -3.0f});
    // Whole words outscore their spelling: the marker and five letters of "hello" add up to -2 -
    // 15 = -17, against -1 for the single piece.
    for (const char* w : {"\u2581hello", "\u2581world", "\u2581the", "\u2581Hello"}) pieces.push_back({w, -1.0f});
    return pieces;
}

// Lays out the header length in eight bytes, the JSON header, then the tensor data. Names must be
// unique, since a repeated one would replace the earlier header entry while both data blocks stay.
std::string safetensors(const std::vector<Tensor>& tensors) {
    nlohmann::json header = nlohmann::json::object();
    header["__metadata__"] = {{"format", "pt"}};
    std::string data;
    for (const auto& t : tensors) {
        // Offsets count from the start of the data block, not of the file, and are taken before
        // the bytes are appended. Tensors of 32 and 8 bytes get [0, 32] and [32, 40].
        header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {data.size(), data.size() + t.bytes.size()}}};
        data += t.bytes;
    }
    const std::string text = header.dump();
    std::string out(8, '\0');
    const std::uint64_t n = text.size();
    std::memcpy(out.data(), &n, 8);
    return out + text + data;
}

std::string voiceFile(std::int64_t layerCount, std::int64_t rows, std::int64_t offset) {
    std::vector<Tensor> tensors;
    // One row takes 2 * 16 * 64 = 2048 floats over both halves. The keys fill the first rows *
    // 1024 values and the values the rest, so the fill below starts at the half.
    std::vector<float> cache(std::size_t(rows * 2048), 1.0f);
    std::fill(cache.begin() + rows * 1024, cache.end(), 2.0f);
    std::string offsetBytes(8, '\0');
    std::memcpy(offsetBytes.data(), &offset, 8);
    for (std::int64_t i = 0; i < layerCount; ++i) {
        const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
        tensors.push_back({prefix + "cache", "F32", {2, 1, rows, 16, 64}, floatBytes(cache)});
        tensors.push_back({prefix + "offset", "I64", {1}, offsetBytes});
    }
    return safetensors(tensors);
}

// The model keeps no counter of its own: the step number is derived from the sequence input, so it
// advances only when the caller feeds the previous latent back in.
void writeFlowLMStep(const fs::path& root, std::int64_t eosAt, bool split, float failAtPosition, bool light) {
    TinyModel m;
    m.inputs = {{"sequence", "float32", {1, 1, 32}}};
    if (!split) m.inputs.push_back({"bos_emb", "float32", {32}});
    const std::string eosName = split ? "is_eos" : "eos_logit";
    m.outputs = {{"transformer_out", "float32", {1, 1, 1024}}, {eosName, "float32", {1, 1, 1}}};
    // A NaN first value marks the start and gives step 0; otherwise the step is that value plus
    // one. The flow decoder copies the step into latent value 0, so feeding latents back yields 0,
    // 1, 2 and so on.
    std::string body =
        "out: Dict[str, Tensor] = {}\n"
        "s = sequence[0, 0, 0]\n"
        "step = torch.zeros(1)\n"
        "if not bool(torch.isnan(s)):\n"
        "    step = s.reshape(1) + 1.0\n"
        "hidden = torch.zeros(1, 1, 1024)\n"
        "hidden[0, 0, 0] = step[0]\n"
        "hidden[0, 0, 1] = position0[0]\n"
        "eos = torch.full([1, 1, 1], -10.0)\n";
    // A negative limit leaves the assertion out. With a limit of 12, position 11 still runs and
    // position 12 fails.
    if (failAtPosition >= 0)
        body += "assert float(position0[0]) < " + std::to_string(failAtPosition) + ", \"position past the end\"\n";
    // The numbers are written into the script as text. With eosAt 2, steps 0 and 1 report -10 and
    // step 2 onwards reports 0; a negative eosAt makes the first condition false at each step.
    body += "if " + std::to_string(eosAt) + " >= 0 and float(step[0]) >= " + std::to_string(eosAt) + ":\n" +
            "    eos = torch.zeros(1, 1, 1)\n";
    // Adding zero times the sum reads bos_emb without changing the hidden values, as long as the
    // embedding is finite.
    if (!split) body += "hidden = hidden + 0.0 * bos_emb.sum()\n";
    body += "out[\"transformer_out\"] = hidden\nout[\"" + eosName + "\"] = eos\n";
    addCacheFeatures(m, split, body, "1.0", light);
    body += "return out";
    m.body = body;
    m.write(root / (split ? "flowlm_step_ane.mlmodelc" : "flowlm_step.mlmodelc"));
}

// The 240000 samples are 125 frames of 1920. The first sample of each frame is repeated over its
// 1024 columns, and `half` changes only the declared output type.
void writeMimiEncoder(const fs::path& bundle, bool half) {
    TinyModel m;
    m.inputs = {{"audio", "float32", {1, 1, 240000}}};
    m.outputs = {{"conditioning", half ? "float16" : "float32", {1, 125, 1024}}};
    m.body =
        "a = audio.reshape(125, 1920)[:, 0]\n"
        "return {\"conditioning\": a.reshape(1, 125, 1).repeat(1, 1, 1024)}";
    m.write(bundle);
}

// Both functions declare the same state buffers, which is how a value stored by "prefill" can be
// read by "generate". Their list must stay identical in names, shapes and type.
void writeStateModel(const fs::path& root, const StateModelOptions& options) {
    const fs::path bundle = root / "pocket_state.mlmodelc";
    std::vector<speechtest::TinyFeature> states;
    for (int i = 0; i < layers; ++i)
        for (const char* kind : {"k_cache", "v_cache"})
            states.push_back({kind + std::to_string(i), options.stateType, {1, options.rows, 16, 64}});

    TinyModel prefill;
    prefill.inputs = {{"conditioning", "float32", {1, 256, 1024}}, {"valid_len", "float32", {1}}, {"position", "float32", {1}}};
    prefill.states = states;
    // The first key changes only at position 0, but the call counter beside it is cleared by each
    // prefill, including one that continues at a later position.
    std::string body =
        "if float(position[0]) == 0.0:\n"
        "    k_cache0[0, 0, 0, 0] = conditioning[0, 0, 0].to(k_cache0.dtype)\n"
        "k_cache0[0, 0, 0, 1] = torch.zeros(1, dtype=k_cache0.dtype)[0]\n";
    if (options.newPosition) {
        prefill.outputs = {{"new_position", "float32", {1}}};
        body += "return {\"new_position\": position + valid_len}";
    } else {
        prefill.outputs = {{"ignored", "float32", {1}}};
        body += "return {\"ignored\": valid_len}";
    }
    prefill.body = body;
    prefill.write(bundle / "functions" / "prefill");

    TinyModel generate;
    generate.inputs = {{"sequence", "float32", {1, 1, 32}}, {"latent_init", "float32", {1, 32}}, {"position", "float32", {1}}};
    generate.states = states;
    const std::string latentName = options.latentFinal ? "latent_final" : "latent_other";
    generate.outputs = {{latentName, "float32", {1, 32}}, {"is_eos", "float32", {1, 1, 1}}};
    // The counter is raised before it is copied, so the first call after a prefill reports 1. The
    // clone keeps latent_init intact, so value 2 still gets the noise after value 0 has been
    // overwritten by the step.
    generate.body =
        "step = sequence[0, 0, 0] + 1.0\n"
        "k_cache0[0, 0, 0, 1] = k_cache0[0, 0, 0, 1] + 1\n"
        "latent = latent_init.clone()\n"
        "latent[0, 0] = step\n"
        "latent[0, 1] = position[0]\n"
        "latent[0, 2] = latent_init[0, 0]\n"
        "latent[0, 3] = k_cache0[0, 0, 0, 0].float()\n"
        "latent[0, 4] = k_cache0[0, 0, 0, 1].float()\n"
        "eos = torch.full([1, 1, 1], -10.0)\n"
        "if " + std::to_string(options.eosAt) + " >= 0 and float(step) >= " + std::to_string(options.eosAt) + ":\n" +
        "    eos = torch.zeros(1, 1, 1)\n"
        "return {\"" + latentName + "\": latent, \"is_eos\": eos}";
    generate.write(bundle / "functions" / "generate");
}

fs::path englishRoot(const fs::path& cacheRoot) { return cacheRoot / "Models" / "pocket-tts" / "v2.1" / "english"; }

void writeLanguagePack(const fs::path& root, const PackOptions& options) {
    writeCondPrefill(root, options.split, options.lightCaches);
    writeFlowLMStep(root, options.eosAt, options.split, options.failAtPosition, options.lightCaches);

    TinyModel flow;
    flow.inputs = {{"transformer_out", "float32", {1, 1024}}, {"latent_init", "float32", {1, 32}}};
    flow.outputs = {{"latent_final", "float32", {1, 32}}};
    flow.body =
        "latent = latent_init.clone()\n"
        "latent[0, 0] = transformer_out[0, 0]\n"
        "latent[0, 1] = transformer_out[0, 1]\n"
        "latent[0, 2] = latent_init[0, 0]\n"
        "return {\"latent_final\": latent}";
    flow.write(root / "flow_decoder_fused.mlmodelc");

    // The two states cover two kinds of naming: conv0_prev returns as state_out_7, linked only by
    // its shape, while attn0_offset keeps its name.
    TinyModel mimi;
    mimi.inputs = {{"latent", "float32", {1, 32}}, {"conv0_prev", "float32", {1, 4}}, {"attn0_offset", "float32", {1}}};
    mimi.outputs = {{"audio_out", "float32", {1, 1, 1920}},
                    {"state_out_7", "float32", {1, 4}},
                    {"attn0_offset", "float32", {1}}};
    mimi.body =
        "audio = torch.zeros(1, 1, 1920)\n"
        "audio[0, 0, 0] = latent[0, 0]\n"
        "audio[0, 0, 1] = latent[0, 1]\n"
        "audio[0, 0, 2] = latent[0, 2]\n"
        "audio[0, 0, 3] = conv0_prev[0, 0]\n"
        "audio[0, 0, 4] = latent[0, 3]\n"
        "audio[0, 0, 5] = latent[0, 4]\n"
        "return {\"audio_out\": audio, \"state_out_7\": conv0_prev + 1.0, \"attn0_offset\": attn0_offset + 1.0}";
    mimi.write(root / "mimi_decoder.mlmodelc");

    const fs::path constants = root / "constants_bin";
    std::vector<float> bos(32, 0.5f);
    bos[0] = -1.0f;  // a split-layout model starts its step count from it
    writeFile(constants / "bos_emb.bin", floatBytes(bos));
    // The same list sizes the embedding table and fills the tokenizer, so each id has a row.
    const auto pieces = packPieces();
    std::vector<float> table(pieces.size() * 1024);
    // Integer division gives the row number: elements 0 to 1023 hold 0, element 1024 starts row 1.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = float(i / 1024);
    writeFile(constants / "text_embed_table.bin", floatBytes(table));
    writeFile(constants / "tokenizer.model", tokenizerModel(pieces));
    if (options.bosBeforeVoice) writeFile(constants / "bos_before_voice.bin", floatBytes(std::vector<float>(1024, 9.0f)));
    writeFile(constants / "alba.safetensors", voiceFile(layers, 4, 10));
    // The decoder emits this value before adding one, so the first call shows 100 and the second
    // 101 if the state is passed on.
    writeFile(constants / "mimi_init_state" / "conv0_prev.bin", floatBytes({100.0f, 0, 0, 0}));
}

}  // namespace pockettest
