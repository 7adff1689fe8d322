#pragma once
// Text from outside the program (calendar titles, file names, records,
// answers of services and models) made safe for the places where a control
// character would act instead of being read: a terminal or the log that
// shows standard error, a folder's name, a paste into another program.
//
// Kept: printable text, tabs and line feeds. Dropped: every other C0
// control, DEL, the C1 controls (U+0080 to U+009F, written in UTF-8) and
// whole escape sequences (CSI, and OSC, DCS, SOS, PM and APC strings, which
// never run past a line feed), and the characters that show nothing yet
// change how the text around them reads: zero-width spaces and joiners
// (U+200B to U+200D), the direction marks, embeddings, overrides and
// isolates (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the
// byte-order mark (U+FEFF). Bytes that are no UTF-8 become U+FFFD, so no
// stray byte can stand for a control either; the bytes of a well-formed
// character are never taken apart.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class PrintableText {
public:
    // The line breaks other than a line feed (carriage return, vertical tab,
    // form feed, next line): dropped, as a terminal needs them, or turned
    // into line feeds, for text whose breaks later become blanks (a name, a
    // dictated phrase).
    enum class Breaks { dropped, asLineFeeds };

    static std::string of(std::string_view text, Breaks breaks = Breaks::dropped);

    // A name or a path on one line of its own, for a reader that needs to
    // see it whole (a listing that scripts read): nothing is dropped, but
    // every character `of` would leave out is shown as an escape instead:
    // "\t", "\n" and "\r", "\xHH" for the other controls below U+0080 and
    // for each byte that is no UTF-8, "\u0085" or "\u202E" for the C1
    // controls, the line and paragraph separators and the characters that
    // reorder or hide text. The rest, and a
    // backslash itself, are as they were, so an ordinary path reads the same.
    static std::string escaped(std::string_view text);

    // The same for text that arrives in pieces: a sequence or a character
    // may straddle two.
    class Filter {
    public:
        explicit Filter(Breaks breaks = Breaks::dropped) : breaks_(breaks) {}
        std::string feed(std::string_view text);
        // The end of the text: a character it left unfinished becomes U+FFFD.
        std::string finish();

    private:
        enum class State { text, escape, escapeIntermediate, controlSequence, controlString, controlStringEscape };
        void character(char32_t c, std::string& out);
        void c1(char32_t c);
        Breaks breaks_;
        State state_ = State::text;
        std::string pending_;  // the first bytes of a character the next piece finishes
    };
};

}  // namespace platform
