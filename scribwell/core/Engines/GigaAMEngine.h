#pragma once
// The on-device engine for the GigaAM model (one GGUF file) run through the
// GGUF speech runner library: 20-second chunks, one segment per chunk.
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

#include "platform/ctranscribe/CTranscribe.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"
#include "scribwell/core/Engines/VerifiedModelStore.h"

namespace scribwell {


struct GigaAMModelStore {
    static const VerifiedModelStore::Manifest& defaultManifest();
    // The default manifest with the digest set by "gigaam_model.sha256".
    static VerifiedModelStore::Manifest configuredManifest();
    static int64_t advertisedDownloadBytes();
    // Without a manifest, the configured one.
    explicit GigaAMModelStore(std::optional<std::filesystem::path> directory = std::nullopt,
                              std::optional<VerifiedModelStore::Manifest> manifest = std::nullopt,
                              VerifiedModelStore::Downloader downloader = {});
    VerifiedModelStore store;
};

class GigaAMRuntime {
public:
    virtual ~GigaAMRuntime() = default;
    // Throws when the runtime can't run here at all (its library is not
    // there), before anything is fetched for it.
    virtual void checkAvailable() {}
    virtual void prepare(const std::filesystem::path& model) = 0;
    virtual std::string transcribe(const std::vector<float>& samples, std::stop_token stop) = 0;
    virtual void release() = 0;
};

class GigaAMRuntimeError : public std::runtime_error {
public:
    enum class Kind { openFailed, runFailed, notPrepared, libraryUnavailable };
    GigaAMRuntimeError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The runner library's session behind a lock; also used directly by dictation.
class GigaAMCPPRuntime : public GigaAMRuntime {
public:
    // The library is loaded on first use: `library` is an absolute path (in
    // a folder only the user or the system can change), or
    // "libtranscribe.so", which the dynamic loader finds; by default
    // $SCRIBWELL_GIGAAM_LIBRARY, else "libtranscribe.so".
    explicit GigaAMCPPRuntime(std::optional<std::string> library = std::nullopt);
    ~GigaAMCPPRuntime() override;

    // Loads the library; throws GigaAMRuntimeError (libraryUnavailable) when it doesn't load.
    void checkAvailable() override;
    void prepare(const std::filesystem::path& model) override;
    std::string transcribe(const std::vector<float>& samples, std::stop_token stop) override;
    void release() override;

    static std::string defaultLibrary();
    // Whether the default library loads here; when not, `why` says why.
    static bool libraryLoads(std::string* why = nullptr);

private:
    std::shared_ptr<platform::CTranscribeLibrary> library();

    std::string libraryName_;
    std::mutex lock_;
    std::shared_ptr<platform::CTranscribeLibrary> library_;
    transcribe_session* session_ = nullptr;
};

struct GigaAMErrorTag {
    static constexpr const char* chunkLabel = "GigaAM";
};
using GigaAMEngineError = ChunkedEngineError<GigaAMErrorTag>;

class GigaAMEngine : public TranscriptionEngine {
public:
    struct Downloading {
        VerifiedModelStore::Progress progress;
    };
    struct Transcribing {
        double fraction;
    };
    using Progress = std::variant<Downloading, Transcribing>;

    GigaAMEngine(GigaAMModelStore modelStore, std::unique_ptr<GigaAMRuntime> runtime, double chunkDuration,
                 std::function<void(const Progress&)> progress = {});

    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    TranscriptionInput input() const override { return TranscriptionInput::perTrack; }
    void prepare(std::stop_token stop = {}) override;
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token stop = {}) override;
    void release() override;
    int64_t maximumSamples() const { return maximumSamples_; }

private:
    void report(const Progress& p) const {
        if (progress_) progress_(p);
    }

    const std::string name_ = "gigaam";
    std::string model_;
    GigaAMModelStore modelStore_;
    std::unique_ptr<GigaAMRuntime> runtime_;
    int64_t maximumSamples_;
    std::function<void(const Progress&)> progress_;
    std::mutex calls_;
};

}  // namespace scribwell
