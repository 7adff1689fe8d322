#pragma once
// The transcription pipeline's read-only view of a session's "meta.json":
// which audio files the session has, whose voice each carries, where each
// starts on the session's time line and which channel of a shared file holds
// it, plus the meeting's title, attendees and application.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

struct SessionMeta {
    struct Track {
        // A file name directly inside the folder that holds the session's audio.
        std::string file;
        // "me" (microphone), "them" (system sound) or "speaker" (one imported source).
        std::string speaker;
        int64_t offsetMs = 0;
        std::optional<int64_t> channel;
        bool operator==(const Track&) const = default;
    };

    // Every way "meta.json" can be unusable: "can't parse <path>", or a
    // track named outside the folder (OutsideTrack's words). The second is
    // for good: no retry can change it, so the meeting is not tried again
    // at every start.
    class MetaError : public std::runtime_error, public TranscriptionFailure {
    public:
        enum class Kind { unreadable, trackOutside };
        static MetaError unreadable(const std::filesystem::path& file);
        static MetaError trackOutside(const std::filesystem::path& file, const std::string& track);
        Kind kind() const { return kind_; }
        const std::filesystem::path& file() const { return file_; }
        bool isPermanent() const override { return kind_ == Kind::trackOutside; }
        bool isEnvironmental() const override { return false; }

    private:
        MetaError(Kind kind, std::filesystem::path file, const std::string& text)
            : std::runtime_error(text), kind_(kind), file_(std::move(file)) {}
        Kind kind_;
        std::filesystem::path file_;
    };

    std::vector<Track> tracks;
    std::optional<std::string> title;
    std::vector<std::string> attendees;
    std::optional<std::string> app;

    bool operator==(const SessionMeta&) const = default;

    // Tracks come from "files" in the order mic, system, source. A file name
    // that is not a single path component (a "/", "." or "..") makes the
    // record unusable (MetaError::trackOutside): the pipeline never reads or
    // writes outside the folder. Throws MetaError.
    static SessionMeta read(const std::filesystem::path& session);
    // The same from a folder held open (a meeting judged), wherever it is now.
    static SessionMeta read(const platform::OpenFolder& folder);

    // The first track with exactly this speaker.
    std::optional<Track> track(const std::string& speaker) const;

private:
    // The record's bytes, or none when it could not be read; `file` names it.
    static SessionMeta parse(const std::optional<std::string>& bytes, const std::filesystem::path& file);
};

}  // namespace scribwell
