// The values a new instance of the package's types starts with. Each type's
// own member initialisers are the one table of them; this reads them there.
#include <gtest/gtest.h>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Diarization/DiarizerConfig.h"
#include "Brookvoice/Vocabulary/CtcKeywordSpotter.h"

using namespace brookvoice;

TEST(StoredDefaults, NewInstancesStartWithThePackagesValues) {
    const DiarizerConfig diarizer;
    EXPECT_EQ(diarizer.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_EQ(diarizer.minSilenceGap, 0.5f);
    EXPECT_EQ(diarizer.numClusters, -1);
    EXPECT_EQ(diarizer.chunkDuration, 10.0f);

    EXPECT_EQ(CtcKeywordSpotter::chunkOverlapSamples, 32000);  // 2 s at 16 kHz

    // The converter the batch recogniser and the VAD start with: one channel
    // of 32-bit floats at 16 kHz, not interleaved.
    const AudioConverter converter;
    EXPECT_EQ(converter.targetFormat(), AudioFormat::monoFloat(16000));
}
