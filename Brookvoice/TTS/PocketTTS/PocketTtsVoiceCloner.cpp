/*
 * Builds a voice prompt from a recording and keeps it on disk. Audio is resampled to 24 kHz,
 * checked for length, clipped to the encoder's fixed input and run through the model; the
 * conditioning frames that cover real audio are then copied into a tightly packed float array.
 * Saving writes just those floats, so loading has to recover the frame count from the file size.
 * The functions share no state apart from the logger, and the failures they detect themselves are
 * thrown as PocketTTSError.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsVoiceCloner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstants.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/AtomicFile.h"

namespace fs = std::filesystem;

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& voiceClonerLogger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

std::string oneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Copies a [batch, frame, dim] array into packed rows of `dim` floats, reading batch 0. Strides
// count elements, not bytes, and a model's output may have gaps between rows: with dim 1024 and a
// row stride of 1088, value 3 of frame 1 is read at 1091 and written at 1027.
std::vector<float> extractConditioning(const MLMultiArray& array, std::int64_t frames, std::int64_t dim) {
    std::int64_t s1 = dim, s2 = 1;
    if (array.strides().size() >= 3) {
        s1 = array.strides()[1];
        s2 = array.strides()[2];
    }
    std::vector<float> out(std::size_t(frames * dim));
    const bool contiguous = s2 == 1 && s1 == dim;
    const auto* base = static_cast<const std::uint8_t*>(array.dataPointer());
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t d = 0; d < dim; ++d) {
            const std::int64_t at = contiguous ? f * dim + d : f * s1 + d * s2;
            float value;
            // Half floats are widened here, so the result is float32 whichever of the two types
            // the model returns. Data of another type would be read as float32.
            if (array.dataType() == MLMultiArrayDataType::float16) {
                std::uint16_t bits;
                std::memcpy(&bits, base + at * 2, 2);
                value = platform::ml::halfToFloat(bits);
            } else {
                std::memcpy(&value, base + at * 4, 4);
            }
            out[std::size_t(f * dim + d)] = value;
        }
    return out;
}

}  // namespace

// Reports decoding failures in one form: a PocketTTSError with a common prefix. The error for an
// empty file is thrown inside the try block, so it passes through the first handler and gets the
// prefix too.
std::vector<float> PocketTtsVoiceCloner::loadAudio(const fs::path& audioFile) {
    try {
        AudioConverter converter(double(sampleRate), false);
        std::vector<float> samples = converter.resampleAudioFile(audioFile);
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const PocketTTSError& error) {
        throw PocketTTSError::processingFailed("Failed to load audio file: " + error.errorDescription());
    } catch (const std::exception& error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const fs::path& audioFile, const platform::ml::MLModel& encoder) {
    return cloneVoice(loadAudio(audioFile), encoder);
}

// The samples must already be at 24 kHz, since the duration and the frame count are both computed
// from that rate. Fewer than 24000 samples are refused.
PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::vector<float>& samples,
                                                    const platform::ml::MLModel& encoder) {
    const double duration = double(samples.size()) / double(sampleRate);
    if (duration < minDurationSeconds)
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                               "s (minimum 1.0s required)");
    // Audio beyond 240000 samples, which is ten seconds, is left out; the logged duration is still
    // that of the full input.
    const std::int64_t n = std::min<std::int64_t>(std::int64_t(samples.size()), encoderInputSamples);
    MLMultiArray audio({1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
    std::memcpy(audio.dataPointer(), samples.data(), std::size_t(n) * sizeof(float));
    voiceClonerLogger().info("Encoding " + std::to_string(n) + " samples (" + oneDecimal(duration) +
                             "s) padded/truncated to 240000");
    const auto output = encoder.prediction(platform::ml::MLDictionaryFeatureProvider({{"audio", audio}}));
    auto value = output->featureValue("conditioning");
    if (!value || !value->multiArrayValue())
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    const MLMultiArray& conditioning = value->multiArrayValue();
    // Dimensions 1 and 2 are read next as frame count and width, so they have to exist.
    if (conditioning.shape().size() < 3)
        throw PocketTTSError::processingFailed("Encoder conditioning output has fewer than three dimensions");
    const std::int64_t F = conditioning.shape()[1], D = conditioning.shape()[2];
    // Rounds up to whole frames, so a partly filled last frame counts: 30000 samples give (30000 +
    // 1919) / 1920 = 16. Frames past the real audio are dropped, and F caps the count at what the
    // model returned. A full input gives 125, which equals maxVoiceFrames.
    const std::int64_t used = std::min((n + frameSize - 1) / frameSize, F);
    voiceClonerLogger().info("Encoded to " + std::to_string(F) + " frames, using " + std::to_string(used));
    PocketTtsVoiceData voice;
    voice.audioPrompt = extractConditioning(conditioning, used, D);
    voice.promptLength = used;
    return voice;
}

// The file is the bare floats in the machine's byte order, without header or frame count;
// promptLength is not stored.
void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    std::string data(voice.audioPrompt.size() * sizeof(float), '\0');
    if (!data.empty()) std::memcpy(data.data(), voice.audioPrompt.data(), data.size());
    platform::AtomicWriteOptions options;
    options.createParents.reset();
    platform::writeFileAtomically(file, data, options);
    voiceClonerLogger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(data.size() / 1024) +
                             " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const fs::path& file) {
    const std::string bytes = tts_files::readWholeFile(file);
    const std::size_t b = bytes.size(), v = b / 4;
    // A frame is 1024 floats, or 4096 bytes. Zero needs its own test because 0 % 1024 is 0 and
    // would pass as a valid size.
    if (v == 0 || v % 1024 != 0)
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(b) +
                                               " bytes (not divisible by embedding dim 1024)");
    const std::size_t frames = v / 1024;
    // Checked before the buffer is allocated. The largest accepted prompt has 125 * 1024 = 128000
    // floats, or 512000 bytes.
    if (frames > std::size_t(maxVoiceFrames))
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(v);
    std::memcpy(voice.audioPrompt.data(), bytes.data(), v * sizeof(float));
    voice.promptLength = std::int64_t(frames);
    voiceClonerLogger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) +
                             " frames (" + std::to_string(b / 1024) + " KB)");
    return voice;
}

}  // namespace brookvoice
