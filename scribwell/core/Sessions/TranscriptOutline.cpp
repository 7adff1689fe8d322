// The outline of a transcript (its engine and how many distinct speakers it
// has), read without decoding the transcript: a listing of thousands of
// sessions reads every "transcript.json" there is, and building each one's
// segments would cost more than everything else the listing does.
//
// The bytes are walked once, block by block, by a JSON scanner that accepts
// exactly what the decoder's JSON parser accepts (a byte-order mark at the
// start, no comments, UTF-8 checked in strings, surrogate pairs, numbers
// that fit no integer read as floating point, an infinite number refused,
// nothing after the document), and the document is held to `decode`'s rules
// on the way. Texts are kept only where the outline needs them.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/Utf8.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

constexpr int endOfInput = -1;

// Passes over the bytes from `at` that stand for themselves in a string
// (printable ASCII but the quote and the backslash), appending them to `out`
// when given; where they end.
const unsigned char* passPlain(const unsigned char* at, const unsigned char* end, std::string* out) {
    const unsigned char* from = at;
    while (at < end && *at >= 0x20 && *at < 0x80 && *at != '"' && *at != '\\') ++at;
    if (out) out->append(reinterpret_cast<const char*>(from), std::size_t(at - from));
    return at;
}

class MemoryBytes {
public:
    explicit MemoryBytes(std::string_view bytes)
        : at_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(at_ + bytes.size()) {}
    int peek() const { return at_ < end_ ? *at_ : endOfInput; }
    int next() { return at_ < end_ ? *at_++ : endOfInput; }
    bool failed() const { return false; }
    void plainRun(std::string* out) { at_ = passPlain(at_, end_, out); }

private:
    const unsigned char* at_;
    const unsigned char* end_;
};

// A file read one block at a time: memory stays the same however long it is.
class FileBytes {
public:
    // The bytes the file held when it was opened (to its end, within its
    // limit, when it reported no size).
    explicit FileBytes(platform::OpenFile& file) : file_(file), left_(file.size() ? file.size() : SIZE_MAX) {}
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    int peek() { return at_ < length_ || refill() ? block_[at_] : endOfInput; }
    int next() { return at_ < length_ || refill() ? block_[at_++] : endOfInput; }
    // Passes over the plain bytes of a string that the block holds from here.
    void plainRun(std::string* out) { at_ = std::size_t(passPlain(block_ + at_, block_ + length_, out) - block_); }
    // A read error (a failing disk) or a file that grows past its limit while
    // it is read ends the bytes early; the reading then fails even if what
    // came was complete.
    bool failed() const { return failed_; }

private:
    bool refill() {
        if (ended_ || left_ == 0) return false;
        ssize_t n = file_.readSome(reinterpret_cast<char*>(block_), std::min(sizeof block_, left_));
        if (n <= 0) {
            failed_ = n != 0;
            ended_ = true;
            return false;
        }
        left_ -= static_cast<std::size_t>(n);
        at_ = 0;
        length_ = static_cast<std::size_t>(n);
        return true;
    }

    platform::OpenFile& file_;
    unsigned char block_[16384];
    std::size_t left_;
    std::size_t at_ = 0, length_ = 0;
    bool ended_ = false, failed_ = false;
};

// Holds the document to `decode`'s rules as its values go by: a root object
// whose "created_at", "engine" and "model" are texts and whose "segments" is
// an array of objects, each with integer "end_ms" and "start_ms" and text
// "speaker" and "text". Where a key repeats, its last value counts, as in a
// decoded document. Containers under other keys are passed over.
class OutlineRules {
public:
    enum class Kind { integer, text, other };

    std::optional<Transcript::Outline> result() const {
        if (!createdAt_ || !engine_ || !model_ || !segments_) return std::nullopt;
        return Transcript::Outline{*engine_, static_cast<int>(speakers_.size())};
    }

    // Whether the text of the string value about to come is needed.
    bool wantsText() const {
        return skipped_ == 0 && ((depth_ == 1 && key_ == Key::engine) || (depth_ == 3 && field_ == Field::speaker));
    }

    // A scalar value at the current place; false ends the reading (a root
    // that is not an object). `text` is the string's text when wanted.
    bool value(Kind kind, const std::string& text = {}) {
        if (skipped_ > 0) return true;
        switch (depth_) {
        case 0: return false;
        case 1:
            switch (key_) {
            case Key::createdAt: createdAt_ = kind == Kind::text; break;
            case Key::engine: engine_ = kind == Kind::text ? std::optional<std::string>(text) : std::nullopt; break;
            case Key::model: model_ = kind == Kind::text; break;
            case Key::segments: segments_ = false; break;  // not an array
            case Key::other: break;
            }
            break;
        case 2: segmentsValid_ = false; break;  // an element that is not an object
        case 3:
            switch (field_) {
            case Field::start: segment_.start = kind == Kind::integer; break;
            case Field::end: segment_.end = kind == Kind::integer; break;
            case Field::text: segment_.text = kind == Kind::text; break;
            case Field::speaker:
                segment_.speaker = kind == Kind::text ? std::optional<std::string>(text) : std::nullopt;
                break;
            case Field::other: break;
            }
            break;
        }
        return true;
    }

    bool startObject() {
        if (skipped_ == 0 && (depth_ == 0 || depth_ == 2)) {  // the root, or an element of "segments"
            if (depth_ == 2) segment_ = {};
            ++depth_;
            return true;
        }
        return skip();
    }
    bool startArray() {
        if (skipped_ == 0 && depth_ == 1 && key_ == Key::segments) {
            // "segments" again: its last value counts.
            speakers_.clear();
            segmentsValid_ = true;
            ++depth_;
            return true;
        }
        return skip();
    }
    void end() {
        if (skipped_ > 0) {
            --skipped_;
            return;
        }
        --depth_;
        if (depth_ == 2) {  // a segment ends: every member there, with its type
            if (segment_.start && segment_.end && segment_.text && segment_.speaker)
                speakers_.insert(*segment_.speaker);
            else
                segmentsValid_ = false;
        } else if (depth_ == 1) {  // "segments" ends
            segments_ = segmentsValid_;
        }
    }

    void key(const std::string& name) {
        if (skipped_ > 0) return;
        if (depth_ == 1)
            key_ = name == "created_at" ? Key::createdAt
                   : name == "engine"   ? Key::engine
                   : name == "model"    ? Key::model
                   : name == "segments" ? Key::segments
                                        : Key::other;
        else if (depth_ == 3)
            field_ = name == "start_ms"  ? Field::start
                     : name == "end_ms"  ? Field::end
                     : name == "speaker" ? Field::speaker
                     : name == "text"    ? Field::text
                                         : Field::other;
    }

private:
    enum class Key { createdAt, engine, model, segments, other };
    enum class Field { start, end, speaker, text, other };
    struct Segment {
        bool start = false, end = false, text = false;
        std::optional<std::string> speaker;
    };

    // A container the rules don't look into: it is the value of whatever
    // holds it, and everything inside is passed over.
    bool skip() {
        if (skipped_ == 0 && !value(Kind::other)) return false;
        ++skipped_;
        return true;
    }

    int depth_ = 0;    // 1 in the root object, 2 in "segments", 3 in a segment
    int skipped_ = 0;  // how deep inside containers that are passed over
    Key key_ = Key::other;
    Field field_ = Field::other;
    bool createdAt_ = false, model_ = false, segments_ = false, segmentsValid_ = false;
    std::optional<std::string> engine_;
    Segment segment_;
    std::set<std::string> speakers_;
};

template <class Bytes>
class Scanner {
public:
    Scanner(Bytes& bytes, OutlineRules& rules) : bytes_(bytes), rules_(rules) {}

    bool document() {
        // A byte-order mark may open the document.
        if (bytes_.peek() == 0xEF && !(bytes_.next() == 0xEF && bytes_.next() == 0xBB && bytes_.next() == 0xBF))
            return false;
        if (!value()) return false;
        while (!open_.empty()) {
            skipSpace();
            int c = bytes_.next();
            const bool inObject = open_.back();
            const int closer = inObject ? '}' : ']';
            if (c == closer) {
                // Right after the opener (empty), or after a value.
                open_.pop_back();
                justOpened_ = false;
                rules_.end();
                continue;
            }
            if (!justOpened_) {
                if (c != ',') return false;
                skipSpace();
                c = bytes_.next();
            }
            justOpened_ = false;
            if (inObject) {
                if (c != '"' || !string(&key_)) return false;
                rules_.key(key_);
                skipSpace();
                if (bytes_.next() != ':') return false;
                if (!value()) return false;
            } else {
                if (!value(c)) return false;
            }
        }
        skipSpace();
        return bytes_.next() == endOfInput && !bytes_.failed();
    }

private:
    void skipSpace() {
        for (int c = bytes_.peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = bytes_.peek()) bytes_.next();
    }

    // One value; a container is opened and left for the loop to fill.
    bool value(int first = -2) {
        if (first == -2) {
            skipSpace();
            first = bytes_.next();
        }
        switch (first) {
        case '{':
            if (open_.size() >= static_cast<std::size_t>(platform::jsonDepthLimit) || !rules_.startObject()) return false;
            open_.push_back(true);
            justOpened_ = true;
            return true;
        case '[':
            if (open_.size() >= static_cast<std::size_t>(platform::jsonDepthLimit) || !rules_.startArray()) return false;
            open_.push_back(false);
            justOpened_ = true;
            return true;
        case '"':
            if (rules_.wantsText()) {
                if (!string(&text_)) return false;
                return rules_.value(OutlineRules::Kind::text, text_);
            }
            return string(nullptr) && rules_.value(OutlineRules::Kind::text);
        case 't': return literal("rue") && rules_.value(OutlineRules::Kind::other);
        case 'f': return literal("alse") && rules_.value(OutlineRules::Kind::other);
        case 'n': return literal("ull") && rules_.value(OutlineRules::Kind::other);
        default:
            if (first == '-' || (first >= '0' && first <= '9')) return number(first);
            return false;
        }
    }

    bool literal(const char* rest) {
        for (; *rest; ++rest)
            if (bytes_.next() != *rest) return false;
        return true;
    }

    static bool isDigit(int c) { return c >= '0' && c <= '9'; }

    bool digits() {
        if (!isDigit(bytes_.peek())) return false;
        while (isDigit(bytes_.peek())) number_.push_back(static_cast<char>(bytes_.next()));
        return true;
    }

    bool number(int first) {
        number_.assign(1, static_cast<char>(first));
        const bool negative = first == '-';
        if (negative) {
            int c = bytes_.next();
            if (!isDigit(c)) return false;
            number_.push_back(static_cast<char>(c));
            first = c;
        }
        // A leading zero ends the integer part; a digit after it is then a
        // second value, which the document's structure refuses.
        if (first != '0') digits();
        bool fraction = false;
        if (bytes_.peek() == '.') {
            number_.push_back(static_cast<char>(bytes_.next()));
            if (!digits()) return false;
            fraction = true;
        }
        if (bytes_.peek() == 'e' || bytes_.peek() == 'E') {
            number_.push_back(static_cast<char>(bytes_.next()));
            if (bytes_.peek() == '+' || bytes_.peek() == '-') number_.push_back(static_cast<char>(bytes_.next()));
            if (!digits()) return false;
            fraction = true;
        }
        if (!fraction) {
            errno = 0;
            if (negative) {
                std::strtoll(number_.c_str(), nullptr, 10);
                if (errno == 0) return rules_.value(OutlineRules::Kind::integer);
            } else {
                const unsigned long long v = std::strtoull(number_.c_str(), nullptr, 10);
                if (errno == 0)
                    return rules_.value(v > static_cast<unsigned long long>(INT64_MAX) ? OutlineRules::Kind::other
                                                                                       : OutlineRules::Kind::integer);
            }
        }
        // Floating point, or an integer too large for 64 bits: an infinite
        // value is refused.
        if (!std::isfinite(std::strtod(number_.c_str(), nullptr))) return false;
        return rules_.value(OutlineRules::Kind::other);
    }

    static int hexDigit(int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they aren't.
    int codeUnit() {
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigit(bytes_.next());
            if (d < 0) return -1;
            unit = unit * 16 + d;
        }
        return unit;
    }

    // The rest of a string after its opening quote, checked; its text goes
    // to `out` when given.
    bool string(std::string* out) {
        if (out) out->clear();
        for (;;) {
            bytes_.plainRun(out);
            int c = bytes_.next();
            if (c == '"') return true;
            if (c == endOfInput || c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            if (c < 0x80) {
                if (out) out->push_back(static_cast<char>(c));
                continue;
            }
            // A UTF-8 sequence: the lead byte fixes how many bytes follow and
            // the range of the first of them (no overlong forms, no
            // surrogates, nothing past U+10FFFF).
            int follow = 0, low = 0x80, high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                follow = 1;
            } else if (c == 0xE0) {
                follow = 2, low = 0xA0;
            } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
                follow = 2;
            } else if (c == 0xED) {
                follow = 2, high = 0x9F;
            } else if (c == 0xF0) {
                follow = 3, low = 0x90;
            } else if (c >= 0xF1 && c <= 0xF3) {
                follow = 3;
            } else if (c == 0xF4) {
                follow = 3, high = 0x8F;
            } else {
                return false;
            }
            if (out) out->push_back(static_cast<char>(c));
            for (int i = 0; i < follow; ++i) {
                int b = bytes_.next();
                if (b < low || b > high) return false;
                if (out) out->push_back(static_cast<char>(b));
                low = 0x80, high = 0xBF;
            }
        }
    }

    bool escape(std::string* out) {
        int c = bytes_.next();
        char plain = 0;
        switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            int unit = codeUnit();
            if (unit < 0) return false;
            std::uint32_t cp = static_cast<std::uint32_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate must be followed by an escaped low one.
                if (bytes_.next() != '\\' || bytes_.next() != 'u') return false;
                int low = codeUnit();
                if (low < 0xDC00 || low > 0xDFFF) return false;
                cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                     (static_cast<std::uint32_t>(low) - 0xDC00);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return false;
            }
            if (out) platform::appendUtf8(*out, cp);
            return true;
        }
        default: return false;
        }
        if (out) out->push_back(plain);
        return true;
    }

    Bytes& bytes_;
    OutlineRules& rules_;
    std::vector<bool> open_;  // the open containers, innermost last: true for an object
    bool justOpened_ = false;
    std::string key_, text_, number_;
};

template <class Bytes>
std::optional<Transcript::Outline> outlineOf(Bytes& bytes) {
    OutlineRules rules;
    Scanner<Bytes> scanner(bytes, rules);
    if (!scanner.document()) return std::nullopt;
    return rules.result();
}

}  // namespace

std::optional<Transcript::Outline> Transcript::outline(std::string_view bytes) {
    MemoryBytes memory(bytes);
    return outlineOf(memory);
}

std::optional<Transcript::Outline> Transcript::readOutline(const fs::path& dir) {
    auto file = platform::openBeneath(dir, jsonFileName);
    if (!file) return std::nullopt;
    return readOutline(file);
}

std::optional<Transcript::Outline> Transcript::readOutline(platform::OpenFile& file) {
    if (!file) return std::nullopt;
    FileBytes bytes(file);
    return outlineOf(bytes);
}

}  // namespace scribwell
