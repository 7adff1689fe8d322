/*
 * Generates small scripted models on disk and loads them back, so a diarizer can run on tones
 * whose results follow from simple arithmetic. writeModels() must run before loadModels() with the
 * same root, since the two share only the folder and file names. Per-frame crossings from the
 * filter-bank body are averaged into an embedding, which the last model turns into rho. Shapes and
 * script text must agree on 2000 samples as 20 frames of 100.
 */
#include "TinyDiarizerModels.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace diartest {

namespace fs = std::filesystem;

brookvoice::OfflineDiarizerConfig testConfig() {
    brookvoice::OfflineDiarizerConfig config;
    // 2.0 s at 1000 Hz must equal windowSamples, because the model shapes fix that input length.
    config.segmentation.windowDurationSeconds = 2.0;
    config.segmentation.sampleRate = sampleRate;
    config.segmentation.stepRatio = 0.5;
    config.embedding.minSegmentDurationSeconds = 0.5;
    config.clustering.threshold = 0.7;
    return config.withSpeakers(1, 30);
}

namespace {
// Counts sign changes over the 99 neighbouring pairs in each frame; a sample of exactly 0 makes
// its products 0 and adds nothing. A frame holds 5 periods of 50 Hz or 20 of 200 Hz, so nominally
// 10 or 40 changes.
const char* crossings = "((x[:, :, 1:] * x[:, :, :-1]) < 0.0).float().sum(dim=2)";

std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size() because size() - 2 would wrap round for inputs under two bytes. On
    // exit i is the first unencoded byte, with 0, 1 or 2 left for the padded cases.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += "=";
    }
    return out;
}
}  // namespace

std::string pldaJson(const std::vector<float>& psi, bool withLineBreaks) {
    std::string bytes(psi.size() * 4, '\0');
    std::memcpy(bytes.data(), psi.data(), bytes.size());  // little-endian machine
    std::string text = base64(bytes);
    // Each insert lengthens the text by one, so a step of 17 leaves 16 characters per line: breaks
    // go in at 16, 33, 50. dump() escapes them, which keeps the JSON valid.
    if (withLineBreaks)
        for (std::size_t at = 16; at < text.size(); at += 17) text.insert(at, "\n");
    nlohmann::json json = {{"tensors", {{"psi", {{"data_base64", text}, {"shape", {psi.size()}}}}}}, {"other", 1}};
    return json.dump();
}

void writeModels(const fs::path& root, const std::string& embeddingOutputType, const std::string& rhoOutputType,
                 int rhoColumns) {
    const fs::path folder = root / "speaker-diarization";
    fs::create_directories(folder);

    speechtest::TinyModel segmentation;
    segmentation.inputs = {{"audio", "float32", {1, 1, windowSamples},
                            {{"shapeRange", {{1, 32}, {1, 1}, {windowSamples, windowSamples}}}}}};
    segmentation.outputs = {{"segments", "float32", {1, frames, 7}, {{"shapeRange", {{1, 32}, {frames, frames}, {7, 7}}}}}};
    // Exactly one of the first three classes scores 10 in a frame and the other four stay 0. A
    // tone of amplitude 0.5 has mean square 0.125, well over the 0.01 gate.
    segmentation.body = std::string("x = audio.reshape(audio.shape[0], 20, 100)\n") +
                        "energy = (x * x).mean(dim=2)\n" + "zc = " + crossings + "\n" +
                        "voiced = (energy > 0.01).float()\n"
                        "high = (zc > 20.0).float()\n"
                        "s0 = (1.0 - voiced) * 10.0\n"
                        "s1 = voiced * (1.0 - high) * 10.0\n"
                        "s2 = voiced * high * 10.0\n"
                        "z = torch.zeros_like(s0)\n"
                        "return {\"segments\": torch.stack([s0, s1, s2, z, z, z, z], dim=2)}";
    segmentation.write(folder / "Segmentation.mlmodelc");

    speechtest::TinyModel fbank;
    fbank.inputs = {{"audio", "float32", {1, 1, windowSamples}}};
    fbank.outputs = {{"fbank_features", "float32", {1, frames, 2}}};
    fbank.body = std::string("x = audio.reshape(1, 20, 100)\n") + "energy = (x * x).mean(dim=2)\n" + "zc = " +
                 crossings + " / 50.0\n" + "return {\"fbank_features\": torch.stack([energy, zc], dim=2)}";
    fbank.write(folder / "FBank.mlmodelc");

    speechtest::TinyModel embedding;
    embedding.inputs = {{"fbank_features", "float32", {1, frames, 2}}, {"weights", "float32", {1, frames}}};
    embedding.outputs = {{"embedding", embeddingOutputType, {1, 256}}};
    // The 1e-6 keeps all-zero weights from dividing by zero; z is then 0, which selects the low
    // direction. The steep sigmoid turns a rate of 0.2 into about 0.002 and 0.8 into about 0.998.
    embedding.body =
        "w = weights.reshape(1, 20)\n"
        "z = (fbank_features[:, :, 1] * w).sum(dim=1) / (w.sum(dim=1) + 1e-6)\n"
        "high = torch.sigmoid((z - 0.5) * 20.0)\n"
        "e = torch.cat([(1.0 - high).unsqueeze(1), high.unsqueeze(1), torch.zeros(1, 254)], dim=1)\n"
        "return {\"embedding\": e}";
    embedding.write(folder / "Embedding.mlmodelc");

    speechtest::TinyModel rho;
    rho.inputs = {{"embeddings", "float32", {1, 256}, {{"shapeRange", {{1, 32}, {256, 256}}}}}};
    // A width other than 128 is a plain slice of the embedding, so rhoColumns must not exceed 256.
    rho.outputs = {{"rho", rhoOutputType, {1, rhoColumns}, {{"shapeRange", {{1, 32}, {rhoColumns, rhoColumns}}}}}};
    // Each direction spreads over half of the PLDA space, as distinct voices do.
    rho.body = rhoColumns == 128 ? "return {\"rho\": torch.cat([embeddings[:, 0:1].repeat(1, 64), "
                                   "embeddings[:, 1:2].repeat(1, 64)], dim=1) * 3.0}"
                                 : "return {\"rho\": embeddings[:, :" + std::to_string(rhoColumns) + "] * 3.0}";
    rho.write(folder / "PldaRho.mlmodelc");

    std::ofstream(folder / "plda-parameters.json") << pldaJson(std::vector<float>(128, 1.0f));
}

brookvoice::OfflineDiarizerModels loadModels(const fs::path& root) {
    const fs::path folder = root / "speaker-diarization";
    brookvoice::OfflineDiarizerModels models;
    models.segmentationModel = platform::ml::MLModel::load(folder / "Segmentation.mlmodelc");
    models.fbankModel = platform::ml::MLModel::load(folder / "FBank.mlmodelc");
    models.embeddingModel = platform::ml::MLModel::load(folder / "Embedding.mlmodelc");
    models.pldaRhoModel = platform::ml::MLModel::load(folder / "PldaRho.mlmodelc");
    // Takes the root itself, unlike the loads above, which take paths inside the subfolder.
    models.pldaPsi = brookvoice::OfflineDiarizerModels::loadPLDAPsi(root);
    return models;
}

std::vector<float> tones(double seconds, const std::vector<Tone>& parts, float amplitude) {
    return speechtest::tones(seconds, parts, sampleRate, amplitude);
}

}  // namespace diartest
