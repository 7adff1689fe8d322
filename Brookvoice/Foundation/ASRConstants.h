#pragma once
// Recogniser-wide numbers shared by audio handling, chunking, decoding and
// confidence scoring.
#include <array>
#include <cstdint>
#include <string_view>

namespace brookvoice {

struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    static constexpr int samplesPerEncoderFrame = melHopSize * encoderSubsampling;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int standardOverlapFrames = 25;
    static constexpr double highWERThreshold = 0.15;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    // U+2581, the word-start marker of token texts.
    static constexpr std::string_view sentencePieceWordBoundary = "\xE2\x96\x81";
    static constexpr std::array<int, 3> punctuationTokens = {7883, 7952, 7948};

    // Encoder frames covering `samples` samples (rounded up).
    static int calculateEncoderFrames(std::int64_t samples);
    // The shortest audio worth recognising at a rate, in samples.
    static int minimumRequiredSamples(int sampleRate);
};

struct PocketTtsConstants {
    static constexpr float temperature = 0.7f;
    static constexpr int latentDim = 32;
};

struct StyleTTS2Constants {
    static constexpr int styleDim = 256;
};

}  // namespace brookvoice
