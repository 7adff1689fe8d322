/*
 * Turns each caller's request into a call on the synthesizer or the model store. A synthesis
 * request first passes the initialised check, then settles its voice, then runs inside
 * withModelStore so that the synthesizer works with this manager's store. Voice cloning takes
 * another path: it loads its encoder on demand and does not need initialize. The mutex is held
 * just long enough to read or write the flag and the default voice, so no model work runs under
 * it.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsManager.h"

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsVoiceCloner.h"
#include "platform/fs/AtomicFile.h"

namespace fs = std::filesystem;

namespace brookvoice {

using Synth = PocketTtsSynthesizer;

namespace {
const AppLogger& managerLogger() {
    static const AppLogger instance("PocketTtsManager");
    return instance;
}
}  // namespace

// Only records the settings; no model is loaded until initialize or a cloning call.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement)
    : modelStore_(std::make_unique<PocketTtsModelStore>(language, std::move(directory), precision, placement)),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize() {
    // Runs before the lock is taken, so isAvailable can answer during a long load. If it throws,
    // the flag is not set and initialize can be called again.
    modelStore_->loadIfNeeded();
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    managerLogger().notice("PocketTtsManager initialized");
}

// The check covers the start of a request only. The lock is released on return, so a cleanup that
// comes later does not stop a request already past this point.
void PocketTtsManager::requireInitialized() const {
    if (!isAvailable()) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

// Returns a copy, so a request keeps its voice even if setDefaultVoice runs meanwhile. An empty
// string counts as a given voice; the default is used only for nullopt.
std::string PocketTtsManager::chosenVoice(const std::optional<std::string>& voice) const {
    if (voice) return *voice;
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float temperature, bool deEss, std::int64_t maxTokens) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokens).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, std::int64_t maxTokens) {
    // With the voice data supplied, neither the default voice nor the store's voice lookup is
    // involved.
    requireInitialized();
    return Synth::withModelStore(*modelStore_, [&] {
               return Synth::synthesize(text, voiceData, temperature, std::nullopt, deEss, maxTokens, language_);
           }).audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss,
                                                                           std::int64_t maxTokens) {
    requireInitialized();
    // Settled before the store is bound, so one request uses one voice name throughout.
    const std::string name = chosenVoice(voice);
    return Synth::withModelStore(*modelStore_, [&] {
        return Synth::synthesize(text, name, temperature, std::nullopt, deEss, maxTokens, language_);
    });
}

// Returns a stream to read frames from instead of finished audio; the caller owns it, and
// destroying it stops the work behind it.
std::unique_ptr<PocketTtsFrameStream> PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                            const std::optional<std::string>& voice,
                                                                            float temperature, std::int64_t maxTokens) {
    requireInitialized();
    const std::string name = chosenVoice(voice);
    return Synth::withModelStore(*modelStore_, [&] {
        return Synth::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokens, language_);
    });
}

std::unique_ptr<PocketTtsFrameStream> PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                            const PocketTtsVoiceData& voiceData,
                                                                            float temperature, std::int64_t maxTokens) {
    requireInitialized();
    return Synth::withModelStore(*modelStore_, [&] {
        return Synth::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokens, language_);
    });
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                                float temperature, std::optional<std::uint64_t> seed) {
    requireInitialized();
    // A session is built from voice data, not a name, so the name is resolved through the store
    // here. The first use of a voice may have to fetch it, and a failure there throws before any
    // session exists.
    const PocketTtsVoiceData voiceData = modelStore_->voiceData(chosenVoice(voice));
    return Synth::withModelStore(*modelStore_,
                                 [&] { return Synth::makeSession(voiceData, temperature, seed, language_); });
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    requireInitialized();
    return Synth::withModelStore(*modelStore_,
                                 [&] { return Synth::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputURL,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        std::int64_t maxTokens) {
    // Synthesis completes before the file is touched, so an error here leaves the target as it
    // was.
    const std::vector<std::uint8_t> audio = synthesize(text, voice, temperature, deEss, maxTokens);
    platform::AtomicWriteOptions options;
    options.createParents.reset();
    // The view borrows the audio bytes without copying them; audio has to stay alive until the
    // write returns.
    platform::writeFileAtomically(outputURL, std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()),
                                  options);
    managerLogger().notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(const std::string& voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = voice;
}

void PocketTtsManager::cleanup() {
    // Clears only the flag. The store keeps its loaded models, so a later initialize finds them
    // and returns quickly, while synthesis is refused until then.
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile) {
    // The store's cloneVoice throws when the encoder is absent, so this call has to come first.
    // Once the encoder is loaded it returns at once.
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(samples);
}

// Clones first and saves second, so a failed clone writes nothing; if saving throws, the caller
// does not receive the voice either.
PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& target) {
    PocketTtsVoiceData voice = cloneVoice(audioFile);
    PocketTtsVoiceCloner::saveVoice(voice, target);
    return voice;
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& target) const {
    PocketTtsVoiceCloner::saveVoice(voice, target);
}

// Reads the file without using the store or the flag, so it works before initialize.
PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) const {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace brookvoice
