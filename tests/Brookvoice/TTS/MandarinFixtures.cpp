/*
 * Builds small inputs for Mandarin tests: binary records with little-endian numbers that end in a
 * length-prefixed list, and HMM tables small enough to score by hand.
 */
#include "tests/Brookvoice/TTS/MandarinFixtures.h"

namespace mandarintest {

namespace {

// The count and each length take one byte, so both must stay below 256; lengths are in bytes, not
// characters.
std::string lengthPrefixed(const std::vector<std::string>& texts) {
    std::string out(1, static_cast<char>(texts.size()));
    for (const auto& text : texts) out += static_cast<char>(text.size()) + text;
    return out;
}

}  // namespace

std::string singleRecord(std::uint32_t codePoint, const std::vector<std::string>& readings) {
    std::string out;
    // The lowest byte comes first: 0x4F60 is written as 60 4F 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((codePoint >> (8 * i)) & 0xFF);
    return out + lengthPrefixed(readings);
}

std::string phraseRecord(std::string_view phrase, const std::vector<std::string>& syllables) {
    std::string out;
    out += static_cast<char>(phrase.size() & 0xFF);
    out += static_cast<char>((phrase.size() >> 8) & 0xFF);
    return out + std::string(phrase) + lengthPrefixed(syllables);
}

brookvoice::MandarinJiebaHmmTables smallHmmTables() {
    using Scores = brookvoice::MandarinJiebaHmmTables::Scores;
    const double never = -100;
    const Scores start = {-1, never, never, -1};
    // Rows: from begin, middle, end, single; columns: to the same states.
    const std::array<Scores, 4> trans = {Scores{never, -2, -0.5, never}, Scores{never, -1, -0.5, never},
                                         Scores{-1, never, never, -1}, Scores{-1, never, never, -1}};
    std::unordered_map<std::string, Scores> emit = {
        {"你", {-0.125, -5, -5, -3}},
        {"好", {-5, -5, -0.125, -5}},
        {"我", {-5, -5, -5, -0.125}},
    };
    return brookvoice::MandarinJiebaHmmTables(start, trans, std::move(emit));
}

}  // namespace mandarintest
