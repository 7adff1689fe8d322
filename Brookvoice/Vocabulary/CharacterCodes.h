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

// Insertions, deletions and substitutions each cost 1.
std::size_t editDistance(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
// The same when it is at most `limit`; otherwise some value above `limit`.
std::size_t editDistanceWithin(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::size_t limit);

}  // namespace brookvoice
