#pragma once
// The program's own texts handed to Qt, for the windows and the application
// (the core's texts are UTF-8 std::strings and link no Qt).
#include <QString>
#include <string>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

// A UTF-8 text as Qt's string.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }
inline QString toQString(const char* text) { return QString::fromUtf8(text); }

// The English or the Russian text, as the language in force picks it
// (`localised`), as Qt's string.
inline QString localisedQString(const char* english, const char* russian) {
    return QString::fromUtf8(localised(english, russian));
}
inline QString localisedQString(const std::string& english, const std::string& russian) {
    return QString::fromStdString(localised(english, russian));
}

}  // namespace scribwell
