#pragma once
// Turns a short recording into a PocketTTS voice prompt through the Mimi
// encoder, and writes cloned voices to files of raw floats and back.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Brookvoice/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct PocketTtsVoiceCloner {
    static constexpr std::int64_t sampleRate = 24000;
    static constexpr std::int64_t frameSize = 1920;
    static constexpr std::int64_t encoderInputSamples = 240000;
    static constexpr std::int64_t maxVoiceFrames = 125;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 10.0;

    static PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::ml::MLModel& encoder);
    static PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const platform::ml::MLModel& encoder);
    // Writes the prompt's floats; an earlier file at the place stays whole
    // until the new one is complete.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);
    static std::vector<float> loadAudio(const std::filesystem::path& audioFile);
};

}  // namespace brookvoice
