#pragma once
// After transcription: both tracks of a session become one stereo AAC
// "audio.m4a" (microphone left, system right), or, when the user keeps no
// audio, every audio file of the session is deleted. Nothing is thrown: each
// outcome is a line in the session log and, on success, a change of
// "meta.json" made under the session lock. A track whose last frames still
// wait beside it ("<track>.pending", the disk was full) is not whole yet:
// neither is done until they are in.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

class TrackCompressor {
public:
    struct StereoTrack {
        std::filesystem::path url;
        // Start of the track on the session's time line.
        int64_t offsetMs = 0;
    };

    class CompressionError : public std::runtime_error {
    public:
        enum class Kind { unreadable, tooShort, noUsableTracks };
        static CompressionError unreadable(const std::filesystem::path& url) {
            return CompressionError(Kind::unreadable, "can't read " + url.filename().string());
        }
        static CompressionError tooShort(int64_t source, int64_t encoded) {
            return CompressionError(Kind::tooShort,
                                    "encoded " + std::to_string(encoded) + " of " + std::to_string(source) + " frames");
        }
        static CompressionError noUsableTracks() { return CompressionError(Kind::noUsableTracks, "no readable audio tracks"); }
        Kind kind() const { return kind_; }

    private:
        CompressionError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
        Kind kind_;
    };

    // The tracks can't be archived as they are, as another process that
    // tried found (its reason as it gave it).
    class BrokenInput : public std::runtime_error {
    public:
        explicit BrokenInput(const std::string& reason) : std::runtime_error(reason) {}
    };
    // Whether an encoder's failure lies in the tracks themselves (a
    // CompressionError, a track that can't be read, BrokenInput): trying the
    // same tracks again changes nothing. Any other failure (the disk, the
    // encoder, a helper that was killed or ran out of time) may pass.
    static bool inputIsBroken(const std::exception& error);

    // The session's microphone and system tracks as "meta.json" names them
    // ("files"), each placed on the session's time line by its
    // "start_offset_ms", reached through the folder judged wherever it has
    // gone; a name that is not a plain file of the folder counts as no
    // track and is handed to `unsafe`. None when the record has no usable
    // "files".
    struct Tracks {
        std::optional<StereoTrack> mic;
        std::optional<StereoTrack> system;
    };
    static std::optional<Tracks> tracks(const OurMeeting& meeting, const nlohmann::json& meta,
                                        const std::function<void(const std::string& name)>& unsafe = {});

    // What writes the stereo archive (encodeStereo's contract); the
    // transcription hands in one that encodes in a process of its own.
    using Encoder = std::function<std::string(const std::optional<StereoTrack>& mic,
                                              const std::optional<StereoTrack>& system, const std::filesystem::path& to)>;
    // What became of the archive: written (or nothing was left to do);
    // failed for good, its tracks or record broken (the tracks stay);
    // failed for now, for another reason (the tracks stay, and another try
    // may pass); or waiting for room on the disk: frames still wait beside a
    // track, or it failed on a disk with less room than the archive may take.
    enum class Result { done, failed, failedForNow, waitsForRoom };
    // The tracks are read, and the archive and the record written, in the
    // folder judged alone.
    static Result compress(const OurMeeting& meeting, const Encoder& encode = {});
    // Whether the disk holding the session has the room its archive may
    // take: its tracks' length at the archive's bit rate, a quarter more,
    // and a megabyte for the rest. True when the disk can't be asked.
    static bool hasRoomToArchive(const OurMeeting& meeting);
    static void discard(const OurMeeting& meeting);

    // Writes the stereo archive; returns "<before> MB → <after> MB". Throws.
    static std::string encodeStereo(const std::optional<StereoTrack>& mic, const std::optional<StereoTrack>& system,
                                    const std::filesystem::path& to);

    // Finishes a run that stopped after "meta.json" was rewritten.
    static void removeLeftovers(const OurMeeting& meeting, const nlohmann::json& meta,
                                const std::function<void(const std::string&)>& log);

    // Size in bytes, 0 when it can't be read.
    static int64_t size(const std::filesystem::path& url);

    // Whether a name taken from "meta.json" names a file directly inside the
    // session folder: not empty, no "/", not "." or "..".
    static bool isPlainFileName(const std::string& name);

    // The archive's settings for a rate: 64 kbit/s below 32 kHz, else 128 kbit/s.
    static int64_t bitRate(double rate) { return rate < 32000 ? 64000 : 128000; }
};

}  // namespace scribwell
