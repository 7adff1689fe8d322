#pragma once
// The dictation history: "history.jsonl" (one compact JSON object a line,
// oldest first) and the "unrecognised" folder of recordings kept as raw
// little-endian 32-bit float samples at 16 kHz, to be recognised again.
//
// Nothing is held in memory. Every change is made under an exclusive lock on
// "history.lock" beside the file, so two processes never interleave a rewrite
// with an append. A recording's name read from the file is used only when it
// is one plain file name; anything else never reaches the file system.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct DictationRecord {
    std::chrono::sys_seconds date;
    std::string text;
    std::optional<std::string> app;
    double seconds = 0;
    int64_t latencyMS = 0;
    std::string engine;
    bool pasted = false;
    std::optional<std::string> audio;
    std::optional<std::string> raw;
    bool operator==(const DictationRecord&) const = default;

    // One compact line without the line feed, keys sorted.
    std::string encoded() const;
    // Nothing for a line that isn't such an object (or whose date is not
    // whole-second UTC).
    static std::optional<DictationRecord> decoded(const std::string& line);
};

struct DictationHistory {
    std::filesystem::path file;
    int limit = 2000;
    int audioLimit = 10;

    // "history.jsonl" in the dictation folder of the current home.
    static std::filesystem::path defaultFile();

    std::filesystem::path audioFolder() const { return file.parent_path() / "unrecognised"; }
    // The kept recording an entry names, when the name is one plain file name.
    std::optional<std::filesystem::path> audioFile(const DictationRecord& record) const;

    // Appends the entry's line, then trims. Throws on a file-system failure.
    void append(const DictationRecord& record) const;
    // Every readable entry, newest first; never throws.
    std::vector<DictationRecord> all() const;
    // Writes the samples to a new "<UUID>.pcm" (0600) and keeps only the
    // newest `audioLimit` recordings; returns the file name.
    std::string keepAudio(const std::vector<float>& samples) const;
    bool hasAudio(const DictationRecord& record) const;
    // The samples of an entry's kept recording; nothing when it is gone.
    std::optional<std::vector<float>> audioSamples(const DictationRecord& record) const;
    // Rewrites the entry that awaited recognition with its new text and
    // deletes its recording.
    void recognised(const DictationRecord& record, const std::string& text, const std::optional<std::string>& raw,
                    const std::string& engine) const;
    // Deletes every kept recording and the history file.
    void clear() const;
};

}  // namespace scribwell
