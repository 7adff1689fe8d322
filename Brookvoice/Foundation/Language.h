#pragma once
// The recognition languages, their two-letter codes and their scripts.
#include <array>
#include <optional>
#include <string_view>

namespace brookvoice {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
    finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
    croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek
};

// The lower-case codes of the languages, in declaration order. The
// application's language lists take them from here (header-only, so that
// reading them links nothing of the speech package).
inline constexpr std::array<std::string_view, 28> languageCodes = {
    "en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv", "fi", "hu", "et", "lv",
    "lt", "mt", "pl", "cs", "sk", "sl", "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};

// Every language in declaration order.
const std::array<Language, 28>& allLanguages();
// The lower-case code, for example "en".
std::string_view rawValue(Language language);
// The language of an exact lower-case code; nothing for any other text.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);

}  // namespace brookvoice
