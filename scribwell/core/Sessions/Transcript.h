#pragma once
// The saved transcript of a session folder, in its two forms:
// "transcript.json" (the source of truth, always with the pipeline's speaker
// labels) and "transcript.md" (rendered for people, names applied).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"

namespace platform {
class OpenFile;
}

namespace scribwell {

struct Transcript {
    struct Segment {
        std::string speaker;
        int64_t start_ms = 0;
        int64_t end_ms = 0;
        std::string text;
        bool operator==(const Segment&) const = default;
    };

    // One displayed speaker turn.
    struct Paragraph {
        std::string speaker;
        int64_t start_ms = 0;
        int64_t end_ms = 0;
        std::string text;
        bool operator==(const Paragraph&) const = default;
    };

    // Thrown when bytes are not a transcript file.
    class DecodeError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // Thrown when the record can't be written as JSON (text that is not UTF-8).
    class EncodeError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    std::string engine;
    std::string model;
    std::string created_at;
    std::vector<Segment> segments;

    bool operator==(const Transcript&) const = default;

    static constexpr const char* jsonFileName = "transcript.json";
    static constexpr const char* markdownFileName = "transcript.md";

    // Strict: every member present with its type, integers for the times.
    static Transcript decode(std::string_view bytes);
    // The folder's decoded "transcript.json", or nothing on any failure.
    static std::optional<Transcript> read(const std::filesystem::path& dir);
    // The same from a meeting's folder already open.
    static std::optional<Transcript> read(const platform::OpenFolder& folder);

    // What a listing shows of a transcript: its engine and how many distinct
    // speaker labels its segments carry.
    struct Outline {
        std::string engine;
        int speakerCount = 0;
        bool operator==(const Outline&) const = default;
    };
    // The outline of the folder's "transcript.json", checked by the same
    // rules as `decode` (nothing exactly when `read` gives nothing), read as
    // it streams: memory stays flat however long the transcript is.
    static std::optional<Outline> readOutline(const std::filesystem::path& dir);
    // The same of a "transcript.json" already open.
    static std::optional<Outline> readOutline(platform::OpenFile& file);
    static std::optional<Outline> outline(std::string_view bytes);

    // The "transcript.json" text; throws EncodeError.
    std::string encoded() const;

    // Writes "transcript.md" (names from the folder's "speakers.json" when it
    // decodes), then "transcript.json"; each atomically. Throws EncodeError
    // before touching anything, or platform::FileError.
    void write(const std::filesystem::path& dir) const;
    // The same in a folder already open: every file read or written is that
    // folder's, wherever it has gone meanwhile.
    void write(const platform::OpenFolder& folder) const;
    // Title: "transcript_session_name" of the folder's record when a text,
    // else the folder's name. Throws platform::FileError.
    void writeMarkdown(const std::filesystem::path& dir, const std::optional<SpeakerNameMap>& names) const;
    // The same in a meeting's folder already open and judged: the title is
    // read from that folder's record and the file written into it.
    void writeMarkdown(const platform::OpenFolder& folder, const std::optional<SpeakerNameMap>& names) const;

    std::string rendered(const std::string& title, const std::optional<SpeakerNameMap>& names) const;
    std::vector<Paragraph> turns(const std::optional<SpeakerNameMap>& names) const;
    Transcript named(const std::optional<SpeakerNameMap>& names) const;

    // "m:ss" below an hour, "h:mm:ss" from an hour on; truncated.
    static std::string clock(int64_t ms);

    // A text (a turn's words, a name, a title) for its one line of a
    // Markdown file or of a text with one line per turn: each line break
    // (CR LF, CR, LF, vertical tab, form feed, the separators 1C to 1E, next
    // line, line and paragraph separators) becomes a space, so the text can
    // neither end its line nor start a block (a heading, a list, a quote) of
    // its own. A tab becomes a space too; the other controls, escape
    // sequences and the characters that reorder or hide text are left out,
    // and bytes that are no UTF-8 become U+FFFD (see PrintableText); joiners,
    // non-joiners and direction marks, which words need, stay.
    static std::string oneLine(std::string_view text);
    // The same for a line of a listing (the list of sessions, of meetings),
    // where a title stands as a name: what shows nothing is left out too,
    // as from a folder's name (PrintableText::name).
    static std::string listed(std::string_view text);
};

}  // namespace scribwell
