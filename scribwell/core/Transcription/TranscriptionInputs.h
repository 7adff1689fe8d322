#pragma once
// Turns a session's tracks into the audio an engine asks for (each track
// alone, one aligned two-channel file, or one mix), hands it over, and turns
// the engine's lines (seconds, optional speaker) into transcript lines
// (milliseconds on the session's time line, speaker label).
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "scribwell/core/Engines/TranscriptionEngine.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Transcription/SessionMeta.h"

namespace scribwell {

// A track file that is not in the folder: "no such file: <path>".
class TrackFileMissing : public std::runtime_error {
public:
    explicit TrackFileMissing(std::filesystem::path file);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

struct TranscriptionInputs {
    // The meeting transcribed: its log lines go there.
    OurMeeting meeting;
    // Where the track files are looked up and the derived files written: a
    // path that reaches the meeting's folder judged wherever it has gone
    // (OurMeeting::reachedThrough), or the working folder of an echo-free copy.
    std::filesystem::path audio;
    SessionMeta meta;
    std::shared_ptr<TranscriptionEngine> engine;
    ProcessingReport* report = nullptr;
    std::stop_token stop;

    // Segments in track order, each track in the engine's order.
    std::vector<Transcript::Segment> perTrack() const;
    std::vector<Transcript::Segment> multichannel() const;
    std::vector<Transcript::Segment> mixed() const;

    // No size, size 0, or an audio file of zero frames. A file that cannot be
    // opened as audio does not count: the engine gets to report it.
    static bool holdsNoAudio(const std::filesystem::path& url);

    static constexpr const char* multichannelFile = "multichannel.m4a";
    static constexpr const char* multichannelTemporary = "multichannel.tmp.m4a";
    static constexpr const char* mixedFile = "mixed.m4a";

private:
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& file) const;
    std::optional<std::filesystem::path> stereoSource() const;
    // A file of `audio` as a person knows it: one in the meeting's folder
    // under the meeting's name.
    std::filesystem::path named(const std::filesystem::path& file) const;
};

}  // namespace scribwell
