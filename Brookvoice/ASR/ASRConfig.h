/*
 * Holds the settings that AsrManager reads for a transcription. Values enter through the
 * constructor, which raises parallelChunkConcurrency to at least 1, and with() takes the same way;
 * the fields are public, so code that writes one directly has to keep that rule itself.
 */
#pragma once
// The batch recogniser's configuration.
#include <algorithm>
#include <cstdint>

#include "Brookvoice/ASR/TdtConfig.h"

namespace brookvoice {

struct ASRConfig {
    ASRConfig(std::int64_t sampleRate = 16000, TdtConfig tdtConfig = TdtConfig::defaultConfig(),
              std::int64_t encoderHiddenSize = 1024, std::int64_t parallelChunkConcurrency = 4,
              bool streamingEnabled = true, std::int64_t streamingThreshold = 480000, bool melChunkContext = true,
              bool dualDecodeArbitration = false)
        : sampleRate(sampleRate),
          tdtConfig(std::move(tdtConfig)),
          encoderHiddenSize(encoderHiddenSize),
          parallelChunkConcurrency(std::max<std::int64_t>(parallelChunkConcurrency, 1)),
          streamingEnabled(streamingEnabled),
          streamingThreshold(streamingThreshold),
          melChunkContext(melChunkContext),
          dualDecodeArbitration(dualDecodeArbitration) {}

    std::int64_t sampleRate;
    TdtConfig tdtConfig;
    std::int64_t encoderHiddenSize;
    std::int64_t parallelChunkConcurrency;  // never below 1
    bool streamingEnabled;
    // Compared with a file's estimated length in samples at sampleRate when streamingEnabled is
    // set: 480000 at 16000 Hz is 30 seconds, and a longer file is read from disk.
    std::int64_t streamingThreshold;
    bool melChunkContext;
    bool dualDecodeArbitration;

    // Built once on first use and then shared, so the reference stays valid until program exit.
    static const ASRConfig& defaultConfig() {
        static const ASRConfig value{};
        return value;
    }
    // A copy with other decoder settings or encoder width (through the
    // constructor, so its rules apply).
    ASRConfig with(TdtConfig tdt, std::int64_t hiddenSize) const {
        // A new field has to be passed on here too, or the copy falls back to that field's
        // default.
        return ASRConfig(sampleRate, std::move(tdt), hiddenSize, parallelChunkConcurrency, streamingEnabled,
                         streamingThreshold, melChunkContext, dualDecodeArbitration);
    }
    bool operator==(const ASRConfig&) const = default;
};

}  // namespace brookvoice
