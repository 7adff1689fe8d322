/*
 * Backs the language functions with one constant table that holds a code, an English name and a
 * decoder token per language. The enum value is the row index, so those lookups cost one array
 * access, while turning text into a language scans the codes in order. The prompt builder takes
 * its language token from the same table.
 */
#include "Brookvoice/Cohere/CohereAsrConfig.h"

namespace brookvoice::CohereAsrConfig {

namespace {

struct LanguageEntry {
    std::string_view code;
    std::string_view name;
    std::int32_t token;
};

// Rows must stand in the order of the Language enumerators, since entry() indexes by enum value:
// spanish is 3 and so reads row 3, token 169. Swapped rows would still compile.
constexpr LanguageEntry entries[] = {
    {"en", "English", 62},    {"fr", "French", 69},     {"de", "German", 76},     {"es", "Spanish", 169},
    {"it", "Italian", 97},    {"pt", "Portuguese", 149}, {"nl", "Dutch", 60},      {"pl", "Polish", 148},
    {"el", "Greek", 77},      {"ar", "Arabic", 28},     {"ja", "Japanese", 98},   {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194}, {"ko", "Korean", 110},
};

const LanguageEntry& entry(Language language) { return entries[static_cast<std::size_t>(language)]; }

}  // namespace

const std::array<Language, 14>& allLanguages() {
    static const std::array<Language, 14> all = [] {
        std::array<Language, 14> list{};
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<Language>(i);
        return list;
    }();
    return all;
}

std::string_view rawValue(Language language) { return entry(language).code; }

std::optional<Language> languageFromRawValue(std::string_view text) {
    for (auto language : allLanguages())
        if (rawValue(language) == text) return language;
    return std::nullopt;
}

std::string_view englishName(Language language) { return entry(language).name; }

std::int32_t tokenId(Language language) { return entry(language).token; }

std::array<std::int32_t, 10> promptSequence(Language language) {
    using namespace SpecialTokens;
    const std::int32_t id = tokenId(language);
    return {wordBoundary, startOfContext, startToken, emoUndefined, id, id, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace brookvoice::CohereAsrConfig
