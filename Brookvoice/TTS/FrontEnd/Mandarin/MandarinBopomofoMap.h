#pragma once
// Encodes a pinyin syllable into the Kokoro Mandarin voice's symbols: one
// symbol for the initial, one for the final, an optional erhua symbol and the
// tone digit ("ㄓ中1" for zhong in the first tone). Stateless; callable from
// any thread.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brookvoice {

struct MandarinBopomofoMap {
    using CharacterSet = std::set<std::string, std::less<>>;

    // The symbols, or nothing when the syllable cannot be encoded (empty
    // base, unknown initial or final). A tone outside 1 to 5 adds no digit.
    static std::optional<std::string> encode(std::string_view base, int tone, bool erhua);

    // The characters the phoneme string may hold besides syllables:
    // ; : , . ! ? / — … " ( ) “ ” and the space.
    static const CharacterSet& allowedPunctuation();

    // The symbol tables, initial and final spellings to symbols.
    static const std::vector<std::pair<std::string, std::string>>& initialMap();
    static const std::vector<std::pair<std::string, std::string>>& finalMap();
};

}  // namespace brookvoice
