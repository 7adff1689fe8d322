#pragma once
// The one UTF-8 encoder of the program and its speech package.
#include <string>

namespace platform {

// Appends `codePoint` to `out` as UTF-8. What is no character (a surrogate
// half, a value past U+10FFFF) is written as U+FFFD, so the text stays
// valid UTF-8 whatever it was given.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace platform
