#pragma once
// The on-device engine over whisper.cpp: the model file comes from a verified
// store, audio is decoded to 16 kHz mono in long chunks, each chunk is decoded
// on a thread of its own and its segment times shifted by the chunk's start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/media/MonoAudioStream.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"
#include "scribwell/core/Engines/VerifiedModelStore.h"

namespace scribwell {

// "<data folder>/Vesk ScribWell/models/<kind>" of the current home, where the
// data folder is $XDG_DATA_HOME or "~/.local/share".
std::filesystem::path engineModelsDirectory(const std::string& kind);

// `manifest` with the digest "config.json" sets under "<group>.sha256" (64
// hex digits), which is then the one a download is checked against. Any
// other value is ignored with a line on standard error.
VerifiedModelStore::Manifest withConfiguredDigest(VerifiedModelStore::Manifest manifest, const std::string& group);

struct WhisperModelStore {
    // The file on the public model hub, at a pinned revision.
    static const VerifiedModelStore::Manifest& defaultManifest();
    // The default manifest, fetched from the mirror the speech package's
    // models come from when one is named ("REGISTRY_URL", see the speech
    // package's ModelRegistry): the same file under the mirror's
    // "ggerganov/whisper.cpp/resolve/main/", of whatever size the mirror's
    // copy is. With the digest set by "whisper_model.sha256".
    static VerifiedModelStore::Manifest configuredManifest();
    // Whether whisper.cpp loads a file, asked of the helper program
    // "scribwell-whisper-check" in a process of its own.
    static VerifiedModelStore::ModelCheck loadCheck();
    // Without a manifest, the configured one; the store checks with `loadCheck`.
    explicit WhisperModelStore(std::optional<std::filesystem::path> directory = std::nullopt,
                               std::optional<VerifiedModelStore::Manifest> manifest = std::nullopt,
                               VerifiedModelStore::Downloader downloader = {});
    VerifiedModelStore store;
};

struct WhisperRuntimeSegment {
    double start = 0;
    double end = 0;
    std::string text;
};

// The boundary between the engine and the inference library.
class WhisperRuntime {
public:
    virtual ~WhisperRuntime() = default;
    virtual void prepare(const std::filesystem::path& model) = 0;
    virtual std::vector<WhisperRuntimeSegment> transcribe(const std::vector<float>& samples,
                                                          const std::optional<std::string>& language,
                                                          const std::function<void(double)>& progress,
                                                          std::stop_token stop) = 0;
    virtual void release() = 0;

    // The whisper.cpp implementation.
    static std::unique_ptr<WhisperRuntime> makeWhisperCPP();
};

class WhisperRuntimeError : public std::runtime_error {
public:
    enum class Kind { modelLoadFailed, inferenceFailed, notPrepared };
    WhisperRuntimeError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct WhisperErrorTag {
    static constexpr const char* chunkLabel = "whisper";
};
using WhisperEngineError = ChunkedEngineError<WhisperErrorTag>;

// Decodes a file to 16 kHz mono float chunks of at most `maximumSamples`.
class WhisperPCMReader {
public:
    WhisperPCMReader(const std::filesystem::path& audio, int64_t maximumSamples);
    // The next chunk, or nothing when the audio is exhausted.
    std::optional<std::vector<float>> nextChunk();
    int64_t estimatedSampleCount() const { return estimatedSampleCount_; }

private:
    std::unique_ptr<platform::MonoAudioStream> stream_;
    int64_t maximumSamples_;
    int64_t estimatedSampleCount_ = 0;
    int64_t delivered_ = 0;
    bool reachedEnd_ = false;
};

class WhisperEngine : public TranscriptionEngine {
public:
    struct Downloading {
        VerifiedModelStore::Progress progress;
    };
    struct Transcribing {
        double fraction;
    };
    using Progress = std::variant<Downloading, Transcribing>;

    WhisperEngine(WhisperModelStore modelStore, std::unique_ptr<WhisperRuntime> runtime,
                  const std::vector<std::string>& expectedLanguages, double chunkDuration,
                  std::function<void(const Progress&)> progress = {});

    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    TranscriptionInput input() const override { return TranscriptionInput::perTrack; }
    void prepare(std::stop_token stop = {}) override;
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token stop = {}) override;
    void release() override;

    const std::optional<std::string>& language() const { return language_; }
    int64_t maximumSamples() const { return maximumSamples_; }

private:
    void report(const Progress& p) const {
        if (progress_) progress_(p);
    }

    const std::string name_ = "whisper";
    std::string model_;
    WhisperModelStore modelStore_;
    std::unique_ptr<WhisperRuntime> runtime_;
    std::optional<std::string> language_;
    int64_t maximumSamples_;
    std::function<void(const Progress&)> progress_;
    std::mutex calls_;  // one call at a time, as an actor
};

}  // namespace scribwell
