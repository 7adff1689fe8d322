#include "platform/text/PrintableText.h"

#include "platform/text/Utf8.h"

namespace platform {

namespace {
constexpr char32_t escape = 0x1B;
constexpr char32_t bell = 0x07;
constexpr char32_t stringTerminator = 0x9C;
constexpr char32_t replacement = 0xFFFD;
constexpr char32_t blackFlag = 0x1F3F4;
constexpr char32_t cancelTag = 0xE007F;
// The longest run of tags an emoji flag holds here ("gbsct" is five); a
// longer run is no flag's.
constexpr size_t flagTagsMost = 16;

// The embeddings, overrides and isolates: they reorder the rest of a line,
// so "evil\u202Etxt.exe" reads "evilexe.txt".
bool reorders(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool isTag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }
bool isFlagTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007E; }

// The length in bytes of the tags and the cancel tag of the emoji flag whose
// black flag ends just before `at`; 0 when what follows is no flag's tags.
size_t flagTagsLength(std::string_view text, size_t at) {
    size_t i = at;
    for (size_t tags = 0; i < text.size() && tags <= flagTagsMost; ++tags) {
        const Utf8Character c = readUtf8(text, i);
        if (!c.wellFormed) return 0;
        i += c.length;
        if (c.codePoint == cancelTag) return tags > 0 ? i - at : 0;
        if (!isFlagTag(c.codePoint)) return 0;
    }
    return 0;
}
}  // namespace

bool PrintableText::showsNothing(char32_t c) {
    switch (c) {
        case 0x00AD:  // soft hyphen
        case 0x061C:  // Arabic letter mark
        case 0x115F:  // Hangul fillers
        case 0x1160:
        case 0x3164:
        case 0xFFA0:
        case 0x180E:  // Mongolian vowel separator
        case 0x200B:  // zero-width space
        case 0x200E:  // left-to-right and right-to-left marks
        case 0x200F:
        case 0xFEFF:  // byte-order mark
            return true;
        default:
            return c >= 0x2060 && c <= 0x2064;  // word joiner, invisible operators
    }
}

std::string PrintableText::of(std::string_view text, Breaks breaks) {
    Filter filter(breaks, Use::text);
    std::string out = filter.feed(text);
    out += filter.finish();
    return out;
}

std::string PrintableText::name(std::string_view text, Breaks breaks) {
    Filter filter(breaks, Use::name);
    std::string out = filter.feed(text);
    out += filter.finish();
    return out;
}

std::string PrintableText::escaped(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto byte = [&](unsigned char b) {
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 0xF];
    };
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b == '\t')
                out += "\\t";
            else if (b == '\n')
                out += "\\n";
            else if (b == '\r')
                out += "\\r";
            else if (b < 0x20 || b == 0x7F)
                byte(b);
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        const Utf8Character read = readUtf8(text, i);
        if (!read.wellFormed) {
            for (size_t k = 0; k < read.length; ++k) byte(static_cast<unsigned char>(text[i + k]));  // each byte on its own
            i += read.length;
            continue;
        }
        const char32_t c = read.codePoint;
        size_t length = read.length;
        if (c == blackFlag) length += flagTagsLength(text, i + length);
        if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || reorders(c) || isTag(c) || showsNothing(c)) {
            out += c > 0xFFFF ? "\\U" : "\\u";
            for (int shift = c > 0xFFFF ? 28 : 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

void PrintableText::Filter::c1(char32_t c) {
    switch (c) {
        case 0x9B: state_ = State::controlSequence; break;  // CSI
        case 0x90:                                          // DCS
        case 0x98:                                          // SOS
        case 0x9D:                                          // OSC
        case 0x9E:                                          // PM
        case 0x9F: state_ = State::controlString; break;    // APC
        default: state_ = State::text; break;               // any other C1 control is dropped
    }
}

// A character that is no control: shown, unless it reorders or hides text
// (or, in a name, shows nothing). An emoji flag's tags wait for the cancel
// tag that ends them; without it they are left out with the rest.
void PrintableText::Filter::shown(char32_t c, std::string& out) {
    if (isTag(c)) {
        if (inFlag_ && isFlagTag(c) && tags_.size() < flagTagsMost * 4) {
            appendUtf8(tags_, c);
            return;
        }
        if (inFlag_ && c == cancelTag && !tags_.empty()) {
            out += tags_;
            appendUtf8(out, c);
        }
        tags_.clear();
        inFlag_ = false;
        return;
    }
    tags_.clear();
    inFlag_ = c == blackFlag;
    if (reorders(c) || (use_ == Use::name && showsNothing(c))) return;
    appendUtf8(out, c);
}

void PrintableText::Filter::character(char32_t c, std::string& out) {
    if (breaks_ == Breaks::asLineFeeds && (c == '\r' || c == '\v' || c == '\f' || c == 0x85)) c = '\n';
    switch (state_) {
        case State::text:
            if (c == escape)
                state_ = State::escape;
            else if (c >= 0x80 && c <= 0x9F)
                c1(c);
            else if (c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F))
                shown(c, out);
            return;
        case State::escape:
            if (c == '[') {
                state_ = State::controlSequence;
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                state_ = State::controlString;
            } else if (c >= 0x20 && c <= 0x2F) {
                state_ = State::escapeIntermediate;
            } else if (c >= 0x30 && c <= 0x7E) {
                state_ = State::text;
            } else if (c != escape) {
                state_ = State::text;
                character(c, out);
            }
            return;
        case State::escapeIntermediate:
            if (c >= 0x20 && c <= 0x2F) return;
            state_ = State::text;
            if (c > 0x7E || c < 0x20) character(c, out);
            return;
        case State::controlSequence:
            if (c >= 0x20 && c <= 0x3F) return;  // parameters and intermediates
            state_ = State::text;
            if (c < 0x40 || c > 0x7E) character(c, out);  // not a final byte: the sequence was broken off
            return;
        case State::controlString:
        case State::controlStringEscape:
            if (c == '\n') {
                // A string never swallows the lines after it.
                state_ = State::text;
                shown('\n', out);
            } else if (c == bell || c == stringTerminator || (state_ == State::controlStringEscape && c == '\\')) {
                state_ = State::text;
            } else {
                state_ = c == escape ? State::controlStringEscape : State::controlString;
            }
            return;
    }
}

std::string PrintableText::Filter::feed(std::string_view piece) {
    std::string joined;
    if (!pending_.empty()) {
        joined = std::move(pending_);
        pending_.clear();
        joined.append(piece);
        piece = joined;
    }
    std::string out;
    out.reserve(piece.size());
    const size_t size = piece.size();
    for (size_t i = 0; i < size;) {
        const auto b = static_cast<unsigned char>(piece[i]);
        if (b < 0x80) {
            character(b, out);
            ++i;
            continue;
        }
        // One U+FFFD stands for a broken-off start, and the byte that broke
        // it is read afresh; a start the piece ends in may be finished by
        // the next piece.
        const Utf8Character c = readUtf8(piece, i);
        if (c.cutOff) {
            pending_.assign(piece.substr(i));
            break;
        }
        character(c.wellFormed ? c.codePoint : replacement, out);
        i += c.length;
    }
    return out;
}

std::string PrintableText::Filter::finish() {
    std::string out;
    if (!pending_.empty()) {
        pending_.clear();
        character(replacement, out);
    }
    state_ = State::text;
    tags_.clear();
    inFlag_ = false;
    return out;
}

}  // namespace platform
