#pragma once
// Text compared the way people search: letter case and diacritics ignored
// ("Été" finds "ete", "Ёлка" finds "елка"), with no locale. A folded text is
// the concatenation of its characters' folded forms, so a word found in it
// can be traced back to the characters it came from.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scribwell::folding {

// Case folded, decomposed, non-spacing marks removed (UTF-8).
std::string folded(std::string_view utf8);
// The same, appended to `out`.
void appendFolded(std::string& out, std::string_view utf8);

// Whether the bytes of `piece` occur in `text`.
bool contains(std::string_view text, std::string_view piece);
// Whether every folded word occurs in the folded text.
bool holdsAll(std::string_view foldedText, const std::vector<std::string>& foldedWords);

// A text searched as if it were folded, folding it only when its bytes can't
// give the same answer by themselves. Most meetings are plain ASCII, or hold
// only characters that fold to other non-ASCII ones (Cyrillic, for one): there
// an ASCII word is found by comparing the raw bytes with letter case ignored.
// A text with a character that folds to ASCII ("é", "ß", "ﬁ", the Kelvin sign)
// or to nothing (a lone combining mark) is folded whole, once, into `scratch`.
class FoldedSearch {
public:
    // Both `utf8` and `scratch` must outlive the search; `scratch` may be
    // reused from one text to the next.
    FoldedSearch(std::string_view utf8, std::string& scratch) : text_(utf8), scratch_(scratch) {}
    // Whether folded(text) holds `foldedPiece` (a piece already folded).
    bool contains(std::string_view foldedPiece);

private:
    enum class Bytes { unknown, ascii, foldsApart, foldsIntoAscii };
    std::string_view text_;
    std::string& scratch_;
    Bytes bytes_ = Bytes::unknown;
    bool folded_ = false;
};

// Whether `text` holds `piece`, comparing ASCII letters of `text` in lower
// case (other bytes as they are).
bool containsIgnoringAsciiCase(std::string_view text, std::string_view piece);

// A text folded character by character (user-perceived characters).
struct Traced {
    std::vector<std::string_view> characters;  // the original text's characters
    std::string folded;
    std::vector<size_t> characterAt;  // for each byte of `folded`, its character's index
};
Traced traced(std::string_view utf8);

// Letters, marks and numbers of every script (the alphanumerics).
bool isAlphanumeric(char32_t c);

// The pieces of a text between characters that are not alphanumerics.
std::vector<std::string> alphanumericRuns(std::string_view utf8);

}  // namespace scribwell::folding
