/*
 * Offers speech in three forms: finished audio, a stream of frames, or a session. Each takes the
 * voice either as a name, with the default filling in for nullopt, or as ready voice data, which
 * skips the lookup by name. Call initialize before any of them, since they throw until it has
 * succeeded; the cloning methods have no such condition. Voice data from a clone can be passed
 * straight to the overloads that accept it.
 */
#pragma once
// The one object callers hold to use PocketTTS: it owns the model store of
// one language pack, remembers a default voice, refuses synthesis until it is
// initialised, and runs every request with its store bound.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/TTS/PocketTTS/PocketTtsFrameStream.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSession.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"

namespace brookvoice {

// Holds a mutex and a unique_ptr, so it can be neither copied nor moved; share it by reference or
// pointer.
class PocketTtsManager {
public:
    PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                     PocketTtsLanguage language = PocketTtsLanguage::english,
                     std::optional<std::filesystem::path> directory = std::nullopt,
                     PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                     PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);

    // True between a successful initialize and the next cleanup.
    bool isAvailable() const;
    PocketTtsLanguage language() const { return language_; }
    // Blocks until the models are present and loaded, and passes on any error. Calling it again is
    // cheap once the store is loaded.
    void initialize();

    // Gives just the audio part of what synthesizeDetailed returns for the same arguments.
    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature, bool deEss = true,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // The streaming forms take no deEss argument, unlike the ones that return finished audio.
    std::unique_ptr<PocketTtsFrameStream> synthesizeStreaming(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::unique_ptr<PocketTtsFrameStream> synthesizeStreaming(
        const std::string& text, const PocketTtsVoiceData& voiceData, float temperature = PocketTtsConstants::temperature,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // The seed is handed on as given, including nullopt.
    std::unique_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::unique_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // Writes the WAV file in one step: an existing file is replaced only by a
    // complete new one, and is left alone when synthesis fails.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature, bool deEss = true,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // Affects later requests; one that has already chosen its voice keeps it.
    void setDefaultVoice(const std::string& voice);
    void cleanup();

    // Looks for the encoder on disk and is false before the models' folder is known. cloneVoice
    // may still succeed then, because it fetches the encoder itself.
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& target);
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& target) const;
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

    // Gives direct access without the initialised check. The reference is valid only as long as
    // this manager lives.
    PocketTtsModelStore& modelStore() { return *modelStore_; }

private:
    void requireInitialized() const;
    std::string chosenVoice(const std::optional<std::string>& voice) const;

    std::unique_ptr<PocketTtsModelStore> modelStore_;
    PocketTtsLanguage language_;
    // Guards defaultVoice_ and isInitialized_. It is mutable because const methods lock it too;
    // modelStore_ and language_ are set once in the constructor and need no lock.
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace brookvoice
