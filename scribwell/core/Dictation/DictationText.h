#pragma once
// The recognised text made ready for use: control characters and escape
// sequences are left out, whitespace runs become one blank, the ends are
// trimmed, and a text ending a sentence gets one trailing blank so the next
// dictation follows on naturally.
#include <string>
#include <string_view>

namespace scribwell::DictationText {

std::string cleaned(std::string_view text);

}  // namespace scribwell::DictationText
