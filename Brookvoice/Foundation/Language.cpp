/*
 * Converts between languages, codes and scripts by using the enumerator's number as an index, so
 * Language and languageCodes must keep the same order and length.
 */
#include "Brookvoice/Foundation/Language.h"

namespace brookvoice {

const std::array<Language, 28>& allLanguages() {
    static const std::array<Language, 28> all = [] {
        std::array<Language, 28> a{};
        for (int i = 0; i < 28; ++i) a[i] = static_cast<Language>(i);
        return a;
    }();
    return all;
}

std::string_view rawValue(Language language) { return languageCodes[static_cast<int>(language)]; }

std::optional<Language> languageFromRawValue(std::string_view code) {
    for (int i = 0; i < 28; ++i)
        if (languageCodes[i] == code) return static_cast<Language>(i);
    return std::nullopt;
}

Script script(Language language) {
    if (language == Language::greek) return Script::greek;
    // Relies on declaration order: russian to serbian are contiguous, and greek, declared after
    // them, is handled above.
    if (language >= Language::russian) return Script::cyrillic;
    return Script::latin;
}

}  // namespace brookvoice
