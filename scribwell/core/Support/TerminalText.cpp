#include "scribwell/core/Support/TerminalText.h"

#include <iostream>

namespace scribwell {

namespace {
constexpr unsigned char escape = 0x1B;
constexpr unsigned char bell = 0x07;
constexpr unsigned char utf8LeadOfC1 = 0xC2;  // U+0080 to U+00BF are 0xC2 followed by their low byte
}  // namespace

std::string TerminalText::printable(std::string_view text) {
    Filter filter;
    return filter.feed(text);
}

void TerminalText::Filter::c1(unsigned char code) {
    switch (code) {
        case 0x9B: state_ = State::controlSequence; break;  // CSI
        case 0x90:                                          // DCS
        case 0x98:                                          // SOS
        case 0x9D:                                          // OSC
        case 0x9E:                                          // PM
        case 0x9F: state_ = State::controlString; break;    // APC
        default: state_ = State::text; break;               // any other C1 control is dropped
    }
}

void TerminalText::Filter::byte(unsigned char c, std::string& out) {
    if (pendingLead_) {
        pendingLead_ = false;
        if (c >= 0x80 && c <= 0x9F) {
            // A C1 control as UTF-8. Inside a control string only its terminator matters.
            if (state_ == State::controlString || state_ == State::controlStringEscape) {
                if (c == 0x9C) state_ = State::text;  // ST
                return;
            }
            c1(c);
            return;
        }
        if (state_ == State::text) out += static_cast<char>(utf8LeadOfC1);
    }
    switch (state_) {
        case State::text:
            if (c == escape) {
                state_ = State::escape;
            } else if (c == utf8LeadOfC1) {
                pendingLead_ = true;
            } else if (c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F)) {
                out += static_cast<char>(c);
            }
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
                byte(c, out);
            }
            return;
        case State::escapeIntermediate:
            if (c >= 0x20 && c <= 0x2F) return;
            state_ = State::text;
            if (c > 0x7E || c < 0x20) byte(c, out);
            return;
        case State::controlSequence:
            if (c >= 0x20 && c <= 0x3F) return;  // parameters and intermediates
            state_ = State::text;
            if (c < 0x40 || c > 0x7E) byte(c, out);  // not a final byte: the sequence was broken off
            return;
        case State::controlString:
        case State::controlStringEscape:
            if (c == '\n') {
                // A string never swallows the lines after it.
                state_ = State::text;
                out += '\n';
            } else if (c == bell || (state_ == State::controlStringEscape && c == '\\')) {
                state_ = State::text;
            } else if (c == utf8LeadOfC1) {
                pendingLead_ = true;
            } else {
                state_ = c == escape ? State::controlStringEscape : State::controlString;
            }
            return;
    }
}

std::string TerminalText::Filter::feed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) byte(static_cast<unsigned char>(c), out);
    return out;
}

class TerminalText::Scope::Buffer : public std::streambuf {
public:
    Buffer(std::ostream& stream) : stream_(stream), target_(stream.rdbuf()) { stream_.rdbuf(this); }
    ~Buffer() override {
        stream_.rdbuf(target_);
        target_->pubsync();
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::string kept = filter_.feed(std::string_view(s, static_cast<size_t>(n)));
        target_->sputn(kept.data(), static_cast<std::streamsize>(kept.size()));
        return n;
    }
    int sync() override { return target_->pubsync(); }

private:
    std::ostream& stream_;
    std::streambuf* target_;
    Filter filter_;
};

TerminalText::Scope::Scope()
    : out_(std::make_unique<Buffer>(std::cout)), err_(std::make_unique<Buffer>(std::cerr)) {}

TerminalText::Scope::~Scope() = default;

}  // namespace scribwell
