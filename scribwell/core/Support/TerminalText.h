#pragma once
// Text from outside the program (titles from calendar files and "meta.json",
// folder names, answers of services) reaches the terminal through the
// commands' output. Control characters and escape sequences in it could move
// the cursor, rewrite earlier lines, retitle the window or worse, so they are
// taken out of everything the commands print: C0 controls other than tab and
// line feed, DEL, C1 controls (U+0080 to U+009F) and whole escape sequences
// (CSI, and OSC, DCS, SOS, PM and APC strings, which never run past a line feed).
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace scribwell {

class TerminalText {
public:
    // `text` without control characters and escape sequences.
    static std::string printable(std::string_view text);

    // The same, for text that arrives in pieces: a sequence may straddle two.
    class Filter {
    public:
        std::string feed(std::string_view text);

    private:
        enum class State { text, escape, escapeIntermediate, controlSequence, controlString, controlStringEscape };
        void byte(unsigned char c, std::string& out);
        void c1(unsigned char code);
        State state_ = State::text;
        bool pendingLead_ = false;  // a 0xC2 that may open a C1 control
    };

    // Filters std::cout and std::cerr while it lives.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        class Buffer;
        std::unique_ptr<Buffer> out_, err_;
    };
};

}  // namespace scribwell
