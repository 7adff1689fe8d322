/*
 * Holds the two language lists as function-local statics, built on the first call and handed out
 * by reference.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3Constants.h"

namespace brookvoice {

// The unsupported-language error prints the codes in this order.
const std::vector<std::string>& Supertonic3Constants::availableLanguages() {
    static const std::vector<std::string> codes{"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                                "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                                "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
    return codes;
}

const std::set<std::string>& Supertonic3Constants::cjkLanguages() {
    // Both codes are also in the list above.
    static const std::set<std::string> codes{"ko", "ja"};
    return codes;
}

}  // namespace brookvoice
