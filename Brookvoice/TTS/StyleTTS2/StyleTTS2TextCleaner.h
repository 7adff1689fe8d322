#pragma once
// The StyleTTS2 symbol table (177 symbols: the pad "$", 16 punctuation
// marks, the Latin letters and the IPA letters) and phoneme strings to ids.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brookvoice {

struct StyleTTS2TextCleaner {
    static constexpr const char* padSymbol = "$";
    static const std::string& punctuation();
    static const std::string& letters();
    static const std::string& ipaLetters();
    // The symbols in id order, each one user-perceived character.
    static const std::vector<std::string>& symbols();
    // Symbol (canonically composed) to id.
    static const std::unordered_map<std::string, std::int32_t>& dictionary();
    static std::int64_t vocabularySize() { return std::int64_t(symbols().size()); }

    // The id of each character of the string; characters outside the table
    // are left out. With `prependPad` the list starts with 0.
    static std::vector<std::int32_t> encode(std::string_view phonemes, bool prependPad);
};

}  // namespace brookvoice
