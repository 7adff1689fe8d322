#pragma once
// The default on-device engine: the speech package's token-and-duration
// transducer recogniser, with a language hint for the multilingual model and
// a second pass by the script that dominates when the expected languages
// write in different scripts.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Foundation/Language.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class ParakeetEngineError : public std::runtime_error, public TranscriptionFailure {
public:
    enum class Kind { unreadableAudio, notPrepared, modelNotPublished };
    static ParakeetEngineError unreadableAudio(const std::filesystem::path& file, std::exception_ptr underlying = nullptr);
    static ParakeetEngineError notPrepared();
    // The version's models are neither in the models folder nor to be had:
    // the text says where a supplied copy goes.
    static ParakeetEngineError modelNotPublished(brookvoice::AsrModelVersion version);
    Kind kind() const { return kind_; }
    bool isPermanent() const override { return kind_ == Kind::unreadableAudio; }
    bool isEnvironmental() const override { return kind_ == Kind::modelNotPublished; }

private:
    ParakeetEngineError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind_;
};

class ParakeetEngine : public TranscriptionEngine {
public:
    using Script = brookvoice::Script;

    // What the engine needs of the recogniser: fetch and load a version's
    // models, run one pass over a file with a fresh two-layer decoder state
    // and an optional hint, and drop the loaded models.
    struct Recogniser {
        std::function<void(brookvoice::AsrModelVersion, std::stop_token)> load;
        std::function<brookvoice::ASRResult(const std::filesystem::path&, std::optional<brookvoice::Language>,
                                            std::stop_token)>
            pass;
        std::function<void()> cleanup;

        // The speech package's batch recogniser.
        static Recogniser package();
    };

    explicit ParakeetEngine(brookvoice::AsrModelVersion version, Recogniser recogniser = Recogniser::package());

    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    TranscriptionInput input() const override { return TranscriptionInput::perTrack; }
    void prepare(std::stop_token stop = {}) override;
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token stop = {}) override;
    void release() override;

    const std::vector<brookvoice::Language>& expected() const { return expected_; }

    // The version the settings ask for ("transcription.model").
    static brookvoice::AsrModelVersion configuredVersion();
    static std::optional<Script> dominantScript(const std::string& text);
    static std::vector<TranscriptSegment> transcript(const brookvoice::ASRResult& result);
    static std::vector<TranscriptSegment> segments(const std::vector<brookvoice::WordTiming>& words);

private:
    const std::string name_ = "parakeet";
    std::string model_;
    brookvoice::AsrModelVersion version_;
    std::vector<brookvoice::Language> expected_;
    Recogniser recogniser_;
    bool prepared_ = false;
    std::mutex calls_;
};

// Lets the engine resolver build this engine for the on-device name "parakeet".
void registerParakeetEngine();

}  // namespace scribwell
