/*
 * Builds a model file field by field: a header of sizes, a table of filters, a list of tokens,
 * then the named tensors, each with a small header in front of its values. Writer holds the open
 * stream and the random generator, so the order of the calls is both the layout of the file and
 * what decides which random values a tensor gets.
 */
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace testsupport {
namespace {

constexpr int32_t kVocab = 51864;  // English-only vocabulary size
constexpr int32_t kAudioCtx = 1500, kState = 4, kHeads = 1, kLayers = 1, kTextCtx = 16, kMels = 80;

// Moves the exponent from a bias of 127 to one of 15 and keeps the top 10 of the 23 mantissa bits,
// cutting the rest off without rounding. 1.0f has the exponent field 127, which becomes 15 here,
// and comes out as 0x3c00.
uint16_t toHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000;
    int32_t exponent = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = x & 0x7fffff;
    if (exponent <= 0) return static_cast<uint16_t>(sign);  // tiny values flush to zero
    // From 65536 (2 to the 16th, so 16 + 15 = 31) a value no longer fits and becomes infinity with
    // its sign kept.
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00);
    return static_cast<uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

class Writer {
public:
    Writer(const std::filesystem::path& path, uint32_t seed) : out_(path, std::ios::binary), rng_(seed) {}

    template <class T>
    void put(T v) {
        // The raw bytes in the machine's own order; T alone sets the width of the field, so the
        // callers name it.
        out_.write(reinterpret_cast<const char*>(&v), sizeof v);
    }

    // dims innermost first; kind: 0 random, 1 ones, 2 zeros
    void tensor(const std::string& name, std::vector<int32_t> dims, bool half, int kind = 0) {
        put<int32_t>(static_cast<int32_t>(dims.size()));
        put<int32_t>(static_cast<int32_t>(name.size()));
        put<int32_t>(half ? 1 : 0);
        int64_t count = 1;
        for (int32_t d : dims) {
            put<int32_t>(d);
            count *= d;
        }
        out_.write(name.data(), static_cast<std::streamsize>(name.size()));
        std::normal_distribution<float> normal(0.0f, 0.02f);
        for (int64_t i = 0; i < count; ++i) {
            // Only kind 0 draws from the generator, so tensors of ones and zeros don't shift the
            // random values of later ones.
            float v = kind == 1 ? 1.0f : kind == 2 ? 0.0f : normal(rng_);
            if (half)
                put<uint16_t>(toHalf(v));
            else
                put<float>(v);
        }
    }

    void layerNorm(const std::string& prefix) {
        tensor(prefix + ".weight", {kState}, false, 1);
        tensor(prefix + ".bias", {kState}, false, 2);
    }

    void attention(const std::string& prefix) {
        // The key has a weight but no bias, as in Whisper itself.
        for (const char* m : {"query", "key", "value", "out"}) tensor(prefix + "." + m + ".weight", {kState, kState}, true);
        for (const char* m : {"query", "value", "out"}) tensor(prefix + "." + m + ".bias", {kState}, false);
    }

    void block(const std::string& prefix, bool cross) {
        layerNorm(prefix + ".attn_ln");
        attention(prefix + ".attn");
        if (cross) {
            layerNorm(prefix + ".cross_attn_ln");
            attention(prefix + ".cross_attn");
        }
        layerNorm(prefix + ".mlp_ln");
        tensor(prefix + ".mlp.0.weight", {kState, 4 * kState}, true);
        tensor(prefix + ".mlp.0.bias", {4 * kState}, false);
        tensor(prefix + ".mlp.2.weight", {4 * kState, kState}, true);
        tensor(prefix + ".mlp.2.bias", {kState}, false);
    }

private:
    std::ofstream out_;
    std::mt19937 rng_;
};

}  // namespace

void writeTinyWhisperModel(const std::filesystem::path& path, uint32_t seed) {
    Writer w(path, seed);
    w.put<uint32_t>(0x67676d6c);
    // The fields are told apart by position alone. State, heads and layers stand twice: once for
    // the encoder, once for the decoder.
    for (int32_t v : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, 1}) w.put<int32_t>(v);
    // Mel filters.
    w.put<int32_t>(kMels);
    w.put<int32_t>(201);
    // One 1 in each row of 201: i = 202 is row 1, column 1.
    for (int i = 0; i < kMels * 201; ++i) w.put<float>(i % 201 == i / 201 ? 1.0f : 0.0f);
    // A small vocabulary; the loader fills the rest. " " must be there.
    std::vector<std::string> tokens{"!", " ", " a", " the", " meeting", " notes", "."};
    w.put<int32_t>(static_cast<int32_t>(tokens.size()));
    for (const auto& t : tokens) {
        w.put<uint32_t>(static_cast<uint32_t>(t.size()));
        for (char c : t) w.put<char>(c);
    }
    w.tensor("encoder.positional_embedding", {kState, kAudioCtx}, false);
    w.tensor("encoder.conv1.weight", {3, kMels, kState}, true);
    w.tensor("encoder.conv1.bias", {1, kState}, false);
    w.tensor("encoder.conv2.weight", {3, kState, kState}, true);
    w.tensor("encoder.conv2.bias", {1, kState}, false);
    w.layerNorm("encoder.ln_post");
    w.block("encoder.blocks.0", false);
    w.tensor("decoder.positional_embedding", {kState, kTextCtx}, false);
    // 4 x 51864 halves make 414,912 bytes, most of the file.
    w.tensor("decoder.token_embedding.weight", {kState, kVocab}, true);
    w.layerNorm("decoder.ln");
    w.block("decoder.blocks.0", true);
}

}  // namespace testsupport
