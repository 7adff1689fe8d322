/*
 * Writes the tiny recogniser's script and vocabulary, and makes the audio signal that steps it
 * along.
 */
#include "BenchSpeechModels.h"

#include <string>

#include "tests/Brookvoice/ASR/TinyAsrBundle.h"

namespace commandsbench {

void writeRecogniser(const std::filesystem::path& models) {
    asrtest::BundleSpec spec;
    // 1280 samples make a frame, so ten minutes hold 7500; frame 3 gives token 100, frame 11 gives
    // 101, and frame 403 wraps to 100.
    for (std::int64_t frame = 3; frame < 600 * 16000 / 1280; frame += 8) spec.script.push_back({frame, 100 + frame / 8 % 50, 1});
    for (int i = 0; i < 50; ++i) spec.vocabulary[100 + i] = "\xE2\x96\x81word" + std::to_string(i);
    asrtest::writeBundle(models, spec);
}

float clockSample(long long i) { return static_cast<float>(i / 1280) * 1e-4f; }

}  // namespace commandsbench
