/*
 * Maps a configured language to the prompt the recogniser takes. The setting is trimmed and
 * lower-cased, compared with the full prompts and then with the short codes; absent, blank or
 * unknown values give "auto".
 */
#include "scribwell/core/LiveTranscript/LiveTranscriptionLanguage.h"

#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {

namespace {

// Changes ASCII letters only, which suffices for the table and does not depend on the locale.
std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Built once and handed out by reference, valid until the program ends.
const std::vector<std::pair<std::string, std::string>>& LiveTranscriptionLanguage::prompts() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"ar", "ar-AR"}, {"bg", "bg-BG"}, {"cs", "cs-CZ"}, {"da", "da-DK"}, {"de", "de-DE"}, {"en", "en-US"},
        {"es", "es-ES"}, {"et", "et-EE"}, {"fi", "fi-FI"}, {"no", "nb-NO"}, {"fr", "fr-FR"}, {"hi", "hi-IN"},
        {"hr", "hr-HR"}, {"hu", "hu-HU"}, {"it", "it-IT"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"lv", "lv-LV"},
        {"nl", "nl-NL"}, {"zh", "zh-CN"}, {"pl", "pl-PL"}, {"pt", "pt-PT"}, {"ro", "ro-RO"}, {"ru", "ru-RU"},
        {"sk", "sk-SK"}, {"sv", "sv-SE"}, {"tr", "tr-TR"}, {"uk", "uk-UA"}, {"vi", "vi-VN"},
    };
    return table;
}

std::string LiveTranscriptionLanguage::prompt(const std::optional<std::string>& language) {
    if (!language) return "auto";
    const std::string trimmed = trimmedText(*language);
    if (trimmed.empty()) return "auto";
    const std::string key = lower(trimmed);
    // Both sides are lowered, so "PT-pt" finds "pt-PT". Regions must match: "en-GB" is in neither
    // column and ends as "auto".
    for (const auto& [code, prompt] : prompts())
        if (lower(prompt) == key) return prompt;
    // The codes are lower case already. A code need not begin its prompt: "no" gives "nb-NO",
    // while "nb" alone gives "auto".
    for (const auto& [code, prompt] : prompts())
        if (code == key) return prompt;
    return "auto";
}

}  // namespace scribwell
