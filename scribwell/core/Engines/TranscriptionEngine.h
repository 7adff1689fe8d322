#pragma once
// The one interface over every speech-to-text back end, on the device or in
// the cloud, and the two questions the pipeline's failure policy asks of an
// error.
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {

// One recognised stretch; times in seconds from the start of the file given
// to `transcribe`.
struct TranscriptSegment {
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<std::string> speaker;

    bool operator==(const TranscriptSegment&) const = default;
};

enum class TranscriptionInput { perTrack, multichannel, mixed };

// "per-track", "multichannel", "mixed": what the session record says.
std::string_view transcriptionInputText(TranscriptionInput input);

// Refines an error: can retrying the session help, and is the fault the
// machine's surroundings rather than the recording's?
class TranscriptionFailure {
public:
    virtual ~TranscriptionFailure() = default;
    virtual bool isPermanent() const = 0;
    virtual bool isEnvironmental() const = 0;
};

// The resolver's error for an engine whose prepare() failed.
class EnginePreparationFailed : public std::runtime_error, public TranscriptionFailure {
public:
    EnginePreparationFailed(std::string engine, std::exception_ptr underlying);
    const std::string& engine() const { return engine_; }
    std::exception_ptr underlying() const { return underlying_; }
    bool isPermanent() const override { return false; }
    bool isEnvironmental() const override { return true; }

private:
    std::string engine_;
    std::exception_ptr underlying_;
};

// The description of any error held in an exception_ptr.
std::string describe(std::exception_ptr error);

// "unreadable or empty audio <file name>", and ": <reason>" when there is one.
std::string unreadableAudioText(const std::filesystem::path& file, std::exception_ptr underlying);

// The two failures of an on-device engine that reads its audio in chunks:
// an unreadable file (permanent) and a chunk length below one sample.
template <class Engine>
class ChunkedEngineError : public std::runtime_error, public TranscriptionFailure {
public:
    enum class Kind { unreadableAudio, invalidChunkDuration };
    static ChunkedEngineError unreadableAudio(const std::filesystem::path& file, std::exception_ptr underlying = nullptr) {
        return ChunkedEngineError(Kind::unreadableAudio, unreadableAudioText(file, underlying));
    }
    static ChunkedEngineError invalidChunkDuration() {
        return ChunkedEngineError(Kind::invalidChunkDuration,
                                  std::string(Engine::chunkLabel) + " chunk duration must be greater than zero");
    }
    Kind kind() const { return kind_; }
    bool isPermanent() const override { return kind_ == Kind::unreadableAudio; }
    bool isEnvironmental() const override { return false; }

private:
    ChunkedEngineError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind_;
};

// Engines serialise their calls (one at a time per engine); different engines
// may work at the same time. Cancellation arrives through the stop token and
// surfaces as platform::CancelledError.
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;
    virtual const std::string& name() const = 0;
    virtual const std::string& model() const = 0;
    virtual TranscriptionInput input() const = 0;
    // Fetch and load what the engine needs; a second call keeps what is loaded.
    virtual void prepare(std::stop_token stop = {}) = 0;
    // Transcribes one file of the kind `input` names.
    virtual std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token stop = {}) = 0;
    // Gives up loaded models and native sessions; allowed without prepare().
    virtual void release() = 0;
};

}  // namespace scribwell
