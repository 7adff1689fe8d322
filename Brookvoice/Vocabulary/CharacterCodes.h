#pragma once
// Texts as sequences of small integer codes, one per user-perceived
// character, so that edit distances over characters cost integer compares.
// ASCII characters are their own codes; other characters get codes from a
// table that grows as texts are added.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brookvoice {

class CharacterCodes {
public:
    using Codes = std::vector<std::uint32_t>;

    // Codes of a text; new characters are added to the table.
    Codes add(std::string_view text);
    // Codes of a text without changing the table: characters it does not
    // know get codes of their own for this call only.
    Codes lookup(std::string_view text) const;

private:
    std::unordered_map<std::string, std::uint32_t> table_;
};

// The characters of a text as a multiset folded into 32 buckets (counts up
// to 4 each), for a cheap lower bound on the edit distance of two texts.
struct CharacterBag {
    std::uint64_t low = 0, high = 0;
    static CharacterBag of(std::span<const std::uint32_t> codes);
    // At most the edit distance of the two texts.
    static std::size_t distance(const CharacterBag& a, const CharacterBag& b);
};

// Insertions, deletions and substitutions each cost 1.
std::size_t editDistance(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
// The same when it is at most `limit`; otherwise some value above `limit`.
std::size_t editDistanceWithin(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::size_t limit);

}  // namespace brookvoice
