#include "platform/text/PrintableText.h"

#include "platform/text/Utf8.h"

namespace platform {

namespace {
constexpr char32_t escape = 0x1B;
constexpr char32_t bell = 0x07;
constexpr char32_t stringTerminator = 0x9C;
constexpr char32_t replacement = 0xFFFD;

// Characters that show nothing of their own yet change what the text around
// them looks like: zero-width spaces and joiners, the marks and embeddings,
// overrides and isolates that reorder a line, and the byte-order mark. In a
// name they make "evil\u202Etxt.exe" read "evilexe.txt", or two names that
// look the same differ.
bool invisible(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}

// What a lead byte promises: the length of its character and the range its
// second byte must fall in (which rules out overlong forms, surrogates and
// values past U+10FFFF). Length 0 for a byte no character starts with.
struct Lead {
    int length;
    unsigned char low, high;
};

Lead leadOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}
}  // namespace

std::string PrintableText::of(std::string_view text, Breaks breaks) {
    Filter filter(breaks);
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
        const Lead lead = leadOf(b);
        char32_t c = b & (0xFF >> (lead.length + 1));
        int k = lead.length == 0 ? 0 : 1;
        for (; k > 0 && k < lead.length && i + k < size; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
            if (next < low || next > high) break;
            c = (c << 6) | (next & 0x3F);
        }
        if (k == 0 || k != lead.length) {
            byte(b);  // no UTF-8: each byte on its own
            ++i;
            continue;
        }
        if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || invisible(c)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
        } else {
            out.append(text.substr(i, static_cast<size_t>(k)));
        }
        i += static_cast<size_t>(k);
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

void PrintableText::Filter::character(char32_t c, std::string& out) {
    if (breaks_ == Breaks::asLineFeeds && (c == '\r' || c == '\v' || c == '\f' || c == 0x85)) c = '\n';
    switch (state_) {
        case State::text:
            if (c == escape)
                state_ = State::escape;
            else if (c >= 0x80 && c <= 0x9F)
                c1(c);
            else if (c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F && !invisible(c)))
                appendUtf8(out, c);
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
                out += '\n';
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
        const Lead lead = leadOf(b);
        if (lead.length == 0) {
            character(replacement, out);
            ++i;
            continue;
        }
        // As many of the promised bytes as are here and fit; one U+FFFD
        // stands for a broken-off start, and the byte that broke it is read
        // afresh.
        char32_t c = b & (0xFF >> (lead.length + 1));
        int k = 1;
        for (; k < lead.length && i + k < size; ++k) {
            const auto next = static_cast<unsigned char>(piece[i + k]);
            const unsigned char low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
            if (next < low || next > high) break;
            c = (c << 6) | (next & 0x3F);
        }
        if (k == lead.length) {
            character(c, out);
        } else if (i + k == size) {
            pending_.assign(piece.substr(i));  // the next piece may finish it
        } else {
            character(replacement, out);
        }
        i += static_cast<size_t>(k);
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
    return out;
}

}  // namespace platform
