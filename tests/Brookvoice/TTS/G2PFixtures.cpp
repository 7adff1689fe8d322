#include "tests/Brookvoice/TTS/G2PFixtures.h"

#include "tests/Brookvoice/support/TinyModel.h"

namespace g2ptest {

using speechtest::TinyModel;

nlohmann::json range(std::initializer_list<std::pair<int, int>> dims) {
    nlohmann::json out = nlohmann::json::array();
    for (auto [lo, hi] : dims) out.push_back({lo, hi});
    return {{"shapeRange", out}};
}

std::filesystem::path kokoroFolder(const std::filesystem::path& home) {
    return home / ".cache" / "brookvoice" / "Models" / "kokoro";
}

// The English pair: the encoder hands on its ids; at decoder length n the
// decoder emits input id n (so a word is copied up to its end id), except
// that a word starting with the id 9 never ends (it emits 7 for ever). It
// checks the position and mask inputs of the contract.
void writeEnglishModels(const std::filesystem::path& folder, bool withDecoder) {
    TinyModel encoder;
    encoder.inputs = {{"input_ids", "int32", {1, 3}, range({{1, 1}, {1, 100}})}};
    encoder.outputs = {{"encoder_hidden_states", "float32", {1, 3, 1}, range({{1, 1}, {1, 100}, {1, 1}})}};
    encoder.body = "return {\"encoder_hidden_states\": input_ids.float().unsqueeze(2)}";
    encoder.write(folder / "G2PEncoder.mlmodelc");
    if (!withDecoder) return;
    TinyModel decoder;
    decoder.inputs = {{"decoder_input_ids", "int32", {1, 1}, range({{1, 1}, {1, 100}})},
                      {"encoder_hidden_states", "float32", {1, 3, 1}, range({{1, 1}, {1, 100}, {1, 1}})},
                      {"position_ids", "int32", {1, 1}, range({{1, 1}, {1, 100}})},
                      {"causal_mask", "float32", {1, 1, 1}, range({{1, 1}, {1, 100}, {1, 100}})}};
    decoder.outputs = {{"logits", "float32", {1, 1, 12}, range({{1, 1}, {1, 100}, {12, 12}})}};
    decoder.body =
        "n = decoder_input_ids.size(1)\n"
        "assert int(position_ids[0, 0]) == 2 and int(position_ids[0, n - 1]) == n + 1\n"
        "if n > 1:\n"
        "    assert float(causal_mask[0, 0, n - 1]) == -10000.0 and float(causal_mask[0, n - 1, 0]) == 0.0\n"
        "L = encoder_hidden_states.size(1)\n"
        "idx = n if n < L else L - 1\n"
        "tok = int(encoder_hidden_states[0, idx, 0])\n"
        "if int(encoder_hidden_states[0, 1, 0]) == 9:\n"
        "    tok = 7\n"
        "logits = torch.zeros(1, n, 12)\n"
        "logits[0, n - 1, tok] = 1.0\n"
        "return {\"logits\": logits}";
    decoder.write(folder / "G2PDecoder.mlmodelc");
}

const char* englishVocab = R"({
  "grapheme_to_id": {"a": 5, "b": 6, "c": 10, "e\u0301": 11, "z": 9, "ab": 8, "": 4},
  "id_to_phoneme": {"0": "PAD", "1": "BOS", "2": "EOS", "3": "UNK", "5": "æ", "6": "b", "+7": "ə",
                    "10": "k", "11": "é", "x": "skip"},
  "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3, "other": true
})";

}  // namespace g2ptest
