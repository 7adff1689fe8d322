#pragma once
// A name the program makes for a folder or a file from text of outside: a
// meeting's title from a calendar, an imported file's name, a project, an
// exported document. The name shows what the text shows and nothing that
// hides or reorders it (PrintableText::name), stays on one line, and fits the
// file system's limit with room for what the program adds to it (a number
// that makes it free, a temporary file's ending); a cut falls between the
// characters a reader sees (grapheme clusters), so no letter loses its marks
// and no emoji is taken apart. The record keeps the whole title; the name is
// only where to find it.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class MadeName {
public:
    // The most bytes one name may have on the file systems the program writes to.
    static constexpr size_t limit = 255;
    // What the program may add to a name it made: "-10000", " 2", ".tmp".
    static constexpr size_t suffixRoom = 16;
    // What is left for a name made of the text, with that room kept.
    static constexpr size_t room = limit - suffixRoom;

    struct Options {
        // Characters that stand for a blank in a name ("/" always does):
        // path separators of other systems, characters a document name avoids.
        std::u32string_view separators = U"";
        // What each separator becomes.
        char32_t separatorAs = U' ';
        // At most this many characters a reader sees.
        size_t characters = static_cast<size_t>(-1);
    };

    // `text` as a name, or as the part of one: what a name leaves out goes,
    // line breaks, tabs and separators become blanks, every run of white
    // space one blank, both ends trimmed; then cut to `maxBytes` bytes and
    // `options.characters` characters at a character's end. Empty when
    // nothing is left (a single character longer than `maxBytes` included).
    static std::string part(std::string_view text, size_t maxBytes, const Options& options);
    static std::string part(std::string_view text, size_t maxBytes) { return part(text, maxBytes, Options{}); }

    // The longest start of UTF-8 text that ends where a character a reader
    // sees ends and has at most `maxBytes` bytes and `characters` characters.
    static std::string cut(std::string_view text, size_t maxBytes, size_t characters = static_cast<size_t>(-1));
};

}  // namespace platform
