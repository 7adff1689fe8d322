#pragma once
// Before a finished recording is transcribed: an echo-free 16 kHz copy of the
// microphone track and the aligned reference, in a hidden cache folder of the
// session (".transcription-aec-v3-" + 20 hex characters, mode 0700). The
// session's own track files are never modified.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "scribwell/core/Audio/EchoCanceller.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace platform {
class MonoAudioStream;
}

namespace scribwell {

class OfflineEchoAudio {
public:
    struct Source {
        std::filesystem::path url;
        // The channel of a file that holds several tracks; absent when the
        // whole file is the track, whose channels are then mixed (DownMix),
        // so that sound on any of them is heard.
        std::optional<int64_t> channel;
        // Where the track starts on the session's time line.
        int64_t offsetMs = 0;
    };

    struct Result {
        std::filesystem::path directory;
        // Length of both files in 16 kHz frames.
        int64_t frames = 0;
        // Deletes the audio this step and the pipeline put in the folder,
        // ignoring every failure; the folder stays.
        void removeAudio() const;
    };

    class ProcessingError : public std::runtime_error {
    public:
        enum class Kind { invalidSource, conversion, truncated };
        explicit ProcessingError(Kind kind) : std::runtime_error(name(kind)), kind_(kind) {}
        Kind kind() const { return kind_; }

    private:
        static const char* name(Kind kind) {
            switch (kind) {
            case Kind::invalidSource: return "invalidSource";
            case Kind::conversion: return "conversion";
            case Kind::truncated: return "truncated";
            }
            return "";
        }
        Kind kind_;
    };

    using CancellerFactory = std::function<std::unique_ptr<EchoCanceller>()>;
    using Progress = std::function<void(double)>;

    static constexpr std::string_view processorLabel = "localvqe-v1.4-aec-200k-f32-scribwell-v3";
    static constexpr std::string_view folderPrefix = ".transcription-aec-v3-";
    static constexpr int64_t blockFrames = 240000;

    // On success the folder holds "mic.caf" and "system.caf", both exactly
    // `frames` long. On failure nothing of this run is left but the folder.
    // The factory is called at most once, and only when the reference carries
    // sound. Honours `stop` before every 15-second block and every hop
    // (platform::CancelledError). Throws.
    static Result prepare(const Source& microphone, const Source& system, const std::filesystem::path& sessionDir,
                          const CancellerFactory& cancellerFactory, const Progress& progress = {},
                          std::stop_token stop = {});

    // `prepare` for the pipeline, in the meeting's folder (reached wherever
    // it has gone): a failure is written to its session log ("echo
    // cancellation skipped — <error>; transcribing the tracks as recorded")
    // and gives nothing, so transcription goes on with the tracks as
    // recorded. Cancellation is passed on.
    static std::optional<Result> prepareOrSkip(const Source& microphone, const Source& system, const OurMeeting& meeting,
                                               const CancellerFactory& cancellerFactory, const Progress& progress = {},
                                               std::stop_token stop = {});

    // The cache folder's name for these inputs. Throws std::filesystem::filesystem_error
    // when a track's attributes can't be read.
    static std::string folderName(const Source& microphone, const Source& system);

    // A sequential reader of one source on the 16 kHz time line.
    class Reader {
    public:
        explicit Reader(const Source& source);
        ~Reader();
        int64_t totalFrames() const { return totalFrames_; }
        int64_t start() const { return start_; }
        // `count` samples at `position`; calls come with contiguous positions from 0.
        std::vector<float> read(int64_t position, int64_t count);

    private:
        int64_t totalFrames_ = 0;
        int64_t start_ = 0;
        std::unique_ptr<platform::MonoAudioStream> stream_;
    };

    static bool containsReferenceActivity(const Source& system, std::stop_token stop = {});
};

}  // namespace scribwell
