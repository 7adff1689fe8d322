/*
 * Generates small models with predictable answers, and the tone audio to drive them, so diarizer
 * results can be worked out by hand. Both bodies start with the same crossings snippet, which
 * leaves the framed samples in x and the counts in zc for the lines after it. A 100 Hz tone
 * crosses zero about 3.4 times per frame and a 1000 Hz tone about 34 times, so the limit of 15
 * splits them clearly. A root must be written before it is loaded.
 */
#include "TinyOnlineModels.h"

#include <cmath>

#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace onlinetest {

namespace fs = std::filesystem;

namespace {
// Zero crossings per 270-sample frame of [n, 160000] audio -> [n, 589].
const char* crossings =
    "x = audio[:, :159030].reshape(audio.shape[0], 589, 270)\n"
    "zc = ((x[:, :, 1:] * x[:, :, :-1]) < 0.0).float().sum(dim=2)\n";
}  // namespace

void writeModels(const fs::path& root) {
    const fs::path folder = root / "speaker-diarization";
    fs::create_directories(folder);

    // In each frame exactly one of s0, s1 and s2 is 10 and the other classes are 0. A sine of
    // amplitude 0.5 has mean square 0.125, far above the 0.0001 voicing limit.
    speechtest::TinyModel segmentation;
    segmentation.inputs = {{"audio", "float32", {1, 1, 160000}}};
    segmentation.outputs = {{"segments", "float32", {1, frames, 7}}};
    segmentation.body = std::string("audio = audio.reshape(1, 160000)\n") + crossings +
                        "energy = (x * x).mean(dim=2)\n"
                        "voiced = (energy > 0.0001).float()\n"
                        "high = (zc > 15.0).float()\n"
                        "s0 = (1.0 - voiced) * 10.0\n"
                        "s1 = voiced * (1.0 - high) * 10.0\n"
                        "s2 = voiced * high * 10.0\n"
                        "z = torch.zeros_like(s0)\n"
                        "return {\"segments\": torch.stack([s0, s1, s2, z, z, z, z], dim=2)}";
    segmentation.write(folder / "pyannote_segmentation.mlmodelc");

    // Only row 0 is read. An all-zero mask gives z = 0 thanks to the 1e-6, so it points to
    // direction 0 like a low tone.
    speechtest::TinyModel embedding;
    embedding.inputs = {{"waveform", "float32", {3, 160000}}, {"mask", "float32", {3, frames}}};
    embedding.outputs = {{"embedding", "float32", {3, 256}}};
    embedding.body = std::string("audio = waveform[0:1, :]\n") + crossings +
                     "w = mask[0:1, :]\n"
                     "z = (zc * w).sum(dim=1) / (w.sum(dim=1) + 1e-6)\n"
                     "high = torch.sigmoid((z - 15.0) * 2.0)\n"
                     "e = torch.cat([(1.0 - high).unsqueeze(1), high.unsqueeze(1), torch.zeros(1, 254)], dim=1)\n"
                     "return {\"embedding\": torch.cat([e, torch.zeros(2, 256)], dim=0)}";
    embedding.write(folder / "wespeaker_v2.mlmodelc");
}

brookvoice::DiarizerModels loadModels(const fs::path& root) {
    const fs::path folder = root / "speaker-diarization";
    return brookvoice::DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc",
                                            folder / "wespeaker_v2.mlmodelc", std::nullopt);
}

fs::path writeProbeEmbeddingModel(const fs::path& folder) {
    speechtest::TinyModel probe;
    probe.inputs = {{"waveform", "float32", {3, 160000}}, {"mask", "float32", {3, frames}}};
    probe.outputs = {{"embedding", "float32", {3, 256}}};
    // Four sums and 252 zeros fill the 256 values of row 0.
    probe.body =
        "s = torch.stack([waveform[0].sum(), mask[0].sum(), waveform[1:].sum(), mask[1:].sum()])\n"
        "e = torch.cat([s.unsqueeze(0), torch.zeros(1, 252)], dim=1)\n"
        "return {\"embedding\": torch.cat([e, torch.zeros(2, 256)], dim=0)}";
    return probe.write(folder);
}

std::vector<float> tones(double seconds, const std::vector<Tone>& parts, float amplitude) {
    return speechtest::tones(seconds, parts, sampleRate, amplitude);
}

std::vector<float> alternating(double seconds, double turn) {
    std::vector<Tone> parts;
    // The last turn is clipped: 5 seconds with turn 2 gives 0-2 low, 2-4 high, 4-5 low. The turn
    // must be above zero or the loop never ends.
    for (int k = 0; k * turn < seconds; ++k) parts.push_back({k * turn, std::min((k + 1) * turn, seconds), k % 2 ? 1000.0 : 100.0});
    return tones(seconds, parts);
}

}  // namespace onlinetest
