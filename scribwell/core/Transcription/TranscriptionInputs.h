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
    // Log lines and progress go to this folder.
    std::filesystem::path session;
    // Where the track files are looked up and the derived files written.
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
};

}  // namespace scribwell
