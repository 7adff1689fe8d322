#pragma once
// Text from outside the program (calendar titles, file names, records,
// answers of services and models) made safe for the places where a control
// character would act instead of being read: a terminal or the log that
// shows standard error, a record, a paste into another program, a name.
//
// Two filters, by what the text becomes:
//
// Text (`of`: transcripts, titles in records, summaries, notes, pastes,
// answers to clients) keeps every character its language needs: joiners and
// non-joiners (U+200C, U+200D), direction marks (U+200E, U+200F), zero-width
// spaces, tabs and line feeds. Dropped: every other C0 control, DEL, the C1
// controls (U+0080 to U+009F, written in UTF-8) and whole escape sequences
// (CSI, and OSC, DCS, SOS, PM and APC strings, which never run past a line
// feed); the embeddings, overrides and isolates that reorder a line (U+202A
// to U+202E, U+2066 to U+2069); and the tag characters (U+E0000 to U+E007F),
// which show nothing and can carry a hidden text, except inside an emoji
// flag (U+1F3F4, tags, the cancel tag U+E007F).
//
// Names and one-line listings (`name`: folder and file names, the list of
// sessions, notifications) also lose what shows nothing at all: the direction
// marks U+200E, U+200F and U+061C, the word joiner and invisible operators
// (U+2060 to U+2064), U+180E, the soft hyphen, the Hangul fillers (U+115F,
// U+1160, U+3164, U+FFA0), the zero-width space and the byte-order mark; a
// word's joiners and non-joiners stay.
//
// Bytes that are no UTF-8 become U+FFFD, so no stray byte can stand for a
// control either; the bytes of a well-formed character are never taken apart.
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
    // What the text becomes: text to read, or a name.
    enum class Use { text, name };

    static std::string of(std::string_view text, Breaks breaks = Breaks::dropped);
    static std::string name(std::string_view text, Breaks breaks = Breaks::dropped);

    // Whether a name leaves out `c` because it shows nothing (see above);
    // the controls and what text leaves out are not counted here.
    static bool showsNothing(char32_t c);

    // A name or a path on one line of its own, for a reader that needs to
    // see it whole (a listing that scripts read): nothing is dropped, but
    // every character `name` would leave out is shown as an escape instead:
    // "\t", "\n" and "\r", "\xHH" for the other controls below U+0080 and
    // for each byte that is no UTF-8, "\u0085", "\u202E" or "\U000E0041" for
    // the C1 controls, the line and paragraph separators and the characters
    // that reorder or hide text. The rest (an emoji flag's tags among them),
    // and a backslash itself, are as they were, so an ordinary path reads
    // the same.
    static std::string escaped(std::string_view text);

    // The same for text that arrives in pieces: a sequence or a character
    // may straddle two.
    class Filter {
    public:
        explicit Filter(Breaks breaks = Breaks::dropped, Use use = Use::text) : breaks_(breaks), use_(use) {}
        std::string feed(std::string_view text);
        // The end of the text: a character it left unfinished becomes U+FFFD.
        std::string finish();

    private:
        enum class State { text, escape, escapeIntermediate, controlSequence, controlString, controlStringEscape };
        void character(char32_t c, std::string& out);
        void shown(char32_t c, std::string& out);
        void c1(char32_t c);
        Breaks breaks_;
        Use use_;
        State state_ = State::text;
        std::string pending_;  // the first bytes of a character the next piece finishes
        bool inFlag_ = false;  // the last character shown was an emoji flag's black flag, or one of its tags
        std::string tags_;     // the flag's tags so far, shown once its cancel tag ends it
    };
};

}  // namespace platform
