#pragma once
// Cuts a long phoneme string into passes no longer than a model accepts,
// preferring to cut after a space or a punctuation mark near the end of each
// pass. Lengths count user-perceived characters.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brookvoice {

struct PhonemeChunker {
    using CharacterSet = std::set<std::string, std::less<>>;

    // , . ; : ! ? … —
    static const CharacterSet& defaultBoundaryPunctuation();

    // The chunks in order: each at most `maxLength` characters (a maximum
    // below 1 counts as 1), trimmed of white space, never empty. Cuts fall
    // just after the last white-space or boundary character of a piece (never
    // its first character), else in the middle of a word.
    static std::vector<std::string> chunk(std::string_view text, int maxLength,
                                          const CharacterSet& boundaryPunctuation = defaultBoundaryPunctuation());
};

}  // namespace brookvoice
