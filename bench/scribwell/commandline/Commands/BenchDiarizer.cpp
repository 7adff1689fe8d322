/*
 * Writes tiny float32 diarizer models whose window is 160000 samples, 10 s at 16 kHz.
 */
#include "BenchSpeechModels.h"

#include "tests/Brookvoice/Diarization/TinyDiarizerModels.h"

namespace commandsbench {

void writeDiarizer(const std::filesystem::path& models) {
    diartest::writeModels(models, "float32", "float32", 128, 160000, 20);
}

}  // namespace commandsbench
