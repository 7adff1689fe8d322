#pragma once
// Text from outside the program (calendar titles, file names, records,
// answers of services and models) made safe for the places where a control
// character would act instead of being read: a terminal or the log that
// shows standard error, a folder's name, a paste into another program.
//
// Kept: printable text, tabs and line feeds. Dropped: every other C0
// control, DEL, the C1 controls (U+0080 to U+009F, written in UTF-8) and
// whole escape sequences (CSI, and OSC, DCS, SOS, PM and APC strings, which
// never run past a line feed). Bytes that are no UTF-8 become U+FFFD, so no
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
