#pragma once
// English numerals to words before phonemization: clock times with a morning
// or afternoon marker, decimals, ordinals, numbers with leading zeros and
// plain cardinals, in that order. Version numbers, grouped thousands, clock
// times without a marker and digits glued to letters are left as written.
// A pure function; callable from any thread.
#include <set>
#include <string>
#include <string_view>

namespace brookvoice {

struct EnglishTextNormalizer {
    // The text with every accepted number replaced by words. Never fails; a
    // reading the say-as interpreter cannot give leaves that number as it is.
    static std::string normalize(std::string_view text);
};

// Words the English phonemizers always read letter by letter: "AI" and "US",
// exactly as written.
struct EnglishInitialisms {
    static const std::set<std::string, std::less<>>& letterNameOverrides();
};

}  // namespace brookvoice
