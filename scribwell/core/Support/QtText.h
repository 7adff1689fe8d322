#pragma once
// The program's own texts handed to Qt. Header-only, for the areas that link
// QtCore (the support library itself links no Qt).
#include <QString>
#include <string>

namespace scribwell {

// A UTF-8 text as Qt's string.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }
inline QString toQString(const char* text) { return QString::fromUtf8(text); }

}  // namespace scribwell
