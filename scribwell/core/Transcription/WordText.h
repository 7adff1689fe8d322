#pragma once
// Unicode-aware word handling shared by the transcript clean-up filters.
#include <string>
#include <vector>

namespace scribwell::word_text {

// Lower-cased text keeping only letters, numbers (when `numbers`), the
// apostrophe (when `apostrophe`) and plain spaces; everything else vanishes
// without leaving a space. Invalid UTF-8 bytes are dropped.
std::string filtered(const std::string& text, bool numbers, bool apostrophe);
// The text split on plain spaces, empty pieces dropped.
std::vector<std::string> split(const std::string& text);
// Whether the text holds a character that is a letter or a number.
bool hasLetterOrNumber(const std::string& text);

}  // namespace scribwell::word_text
