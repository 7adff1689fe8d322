#pragma once
// The values the package's components start with when they are made.
#include <cstdint>
#include <memory>
#include <string>

#include "Brookvoice/Foundation/AudioMelSpectrogram.h"

namespace brookvoice {

struct StoredDefaults {
    // The mel front end of the streaming end-of-utterance recogniser.
    struct Mel {
        std::int64_t sampleRate = 16000;
        std::int64_t nMels = 128;
        std::int64_t nFFT = 512;
        std::int64_t hopLength = 160;
        std::int64_t winLength = 400;
        bool windowPeriodic = false;
        float preemph = 0.97f;
        std::int64_t padTo = 1;
        float logFloor = 5.9604645e-08f;  // 2^-24
        AudioMelSpectrogram::LogFloorMode logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    } mel;

    // The audio converter's target format of the recognisers and the VAD.
    struct AudioTarget {
        std::int64_t sampleRate = 16000;
        std::int64_t channels = 1;
        bool interleaved = false;
        bool debug = false;
    } audioTarget;

    struct Diarizer {
        float minEmbeddingUpdateDuration = 2.0f;
        float minSilenceGap = 0.5f;
        std::int64_t numClusters = -1;
        float chunkDuration = 10.0f;
    } diarizer;

    std::int64_t ctcKeywordSpotterChunkOverlapSamples = 32000;  // 2 s at 16 kHz

    std::unique_ptr<AudioMelSpectrogram> makeMelSpectrogram() const;
};

}  // namespace brookvoice
