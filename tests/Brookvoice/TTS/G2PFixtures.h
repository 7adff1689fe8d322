#pragma once
// A tiny English grapheme-to-phoneme model pair for tests, with its
// vocabulary, in the folder the shared model reads.
#include <filesystem>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/TempDir.h"

namespace g2ptest {

nlohmann::json range(std::initializer_list<std::pair<int, int>> dims);

// <home>/.cache/brookvoice/Models/kokoro
std::filesystem::path kokoroFolder(const std::filesystem::path& home);

// The English pair: the encoder hands on its ids; at decoder length n the
// decoder emits input id n (so a word is copied up to its end id), except
// that a word starting with the id 9 never ends (it emits 7 for ever). It
// checks the position and mask inputs of the contract.
void writeEnglishModels(const std::filesystem::path& folder, bool withDecoder = true);

// A vocabulary for that pair: a→æ, b→b, c→k, é→é (z never ends).
extern const char* englishVocab;

}  // namespace g2ptest
