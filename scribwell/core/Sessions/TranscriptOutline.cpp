// The outline of a transcript (its engine and how many distinct speakers it
// has), read without decoding the transcript: a listing of thousands of
// sessions reads every "transcript.json" there is, and building each one's
// segments would cost more than everything else the listing does.
//
// The bytes go once, block by block, through the JSON parser's event
// interface, the parser the decoder reads with (so it accepts exactly what
// decoding accepts: a byte-order mark at the start, no comments, UTF-8
// checked in strings, surrogate pairs, numbers that fit no integer read as
// floating point, an infinite number refused, nothing after the document),
// within the decoder's depth limit, and the document is held to `decode`'s
// rules on the way: only what the outline needs is kept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

constexpr int endOfInput = -1;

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

// Hands the parser's events to the rules, bounding the depth as the
// decoder's reading does.
class OutlineEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit OutlineEvents(OutlineRules& rules) : rules_(rules) {}

    bool null() override { return rules_.value(OutlineRules::Kind::other); }
    bool boolean(bool) override { return rules_.value(OutlineRules::Kind::other); }
    bool number_integer(number_integer_t) override { return rules_.value(OutlineRules::Kind::integer); }
    bool number_unsigned(number_unsigned_t value) override {
        // Beyond a signed 64-bit integer it is none.
        return rules_.value(value > static_cast<number_unsigned_t>(INT64_MAX) ? OutlineRules::Kind::other
                                                                              : OutlineRules::Kind::integer);
    }
    // Floating point, or an integer too large for 64 bits (the parser
    // refuses an infinite one).
    bool number_float(number_float_t, const string_t&) override { return rules_.value(OutlineRules::Kind::other); }
    bool string(string_t& text) override { return rules_.value(OutlineRules::Kind::text, text); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open() && rules_.startObject(); }
    bool start_array(std::size_t) override { return open() && rules_.startArray(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        rules_.key(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open() {
        if (depth_ >= platform::jsonDepthLimit) return false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        rules_.end();
        return true;
    }

    OutlineRules& rules_;
    int depth_ = 0;
};

// The bytes of a file as the parser takes them, one at a time from its blocks.
class FileByteIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    FileByteIterator() = default;  // the end
    explicit FileByteIterator(FileBytes& bytes) : bytes_(&bytes) {}
    char operator*() const { return static_cast<char>(bytes_->peek()); }
    FileByteIterator& operator++() {
        bytes_->next();
        return *this;
    }
    FileByteIterator operator++(int) {
        FileByteIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const FileByteIterator& other) const { return atEnd() == other.atEnd(); }
    bool operator!=(const FileByteIterator& other) const { return !(*this == other); }

private:
    bool atEnd() const { return !bytes_ || bytes_->peek() == endOfInput; }
    FileBytes* bytes_ = nullptr;
};

}  // namespace

std::optional<Transcript::Outline> Transcript::outline(std::string_view bytes) {
    OutlineRules rules;
    OutlineEvents events(rules);
    if (!nlohmann::json::sax_parse(bytes, &events)) return std::nullopt;
    return rules.result();
}

std::optional<Transcript::Outline> Transcript::readOutline(const fs::path& dir) {
    auto file = platform::openBeneath(dir, jsonFileName);
    if (!file) return std::nullopt;
    return readOutline(file);
}

std::optional<Transcript::Outline> Transcript::readOutline(platform::OpenFile& file) {
    if (!file) return std::nullopt;
    FileBytes bytes(file);
    OutlineRules rules;
    OutlineEvents events(rules);
    // A read that failed ends the bytes early: what came is not the file.
    if (!nlohmann::json::sax_parse(FileByteIterator(bytes), FileByteIterator(), &events) || bytes.failed())
        return std::nullopt;
    return rules.result();
}

}  // namespace scribwell
