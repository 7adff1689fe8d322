/*
 * Builds synthetic speech and toy diarization models, then helps tests compare the segments a
 * diarizer reports with the turns that went in. A test's turns become tones through speech(), and
 * each writer saves a model whose Torch body averages mel rows into model frames and marks the
 * loudest of four equal band groups as active. Because tone and band group correspond, the
 * expected output can be worked out by hand from the list of turns. segmentsOf() then reads one
 * slot of the resulting timeline, and expectNear() compares it with those turns.
 */
#include "TinyStreamingModels.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/Brookvoice/support/TinyModel.h"

namespace streamtest {

namespace fs = std::filesystem;

// The index is not checked, so callers must pass 0 to 3.
double voice(int index) {
    static const double frequencies[] = {250, 1100, 2600, 6000};
    return frequencies[index];
}

std::vector<float> speech(double seconds, const std::vector<Turn>& turns) {
    std::vector<speechtest::Tone> parts;
    for (const auto& turn : turns) parts.push_back({turn.start, turn.end, voice(turn.voice)});
    auto samples = speechtest::tones(seconds, parts, sampleRate);
    // 20 ms fades at every edge keep the clicks of a hard start or stop from
    // sounding in every band.
    const int fade = sampleRate / 50;
    for (const auto& turn : turns) {
        const auto from = static_cast<std::int64_t>(turn.start * sampleRate);
        const auto to = static_cast<std::int64_t>(turn.end * sampleRate);
        for (int i = 0; i < fade; ++i) {
            // Raised-cosine ramp over 320 samples: the gain is 0 at i = 0, 0.5 at i = 160 and just
            // under 1 at the end.
            const float gain = 0.5f - 0.5f * std::cos(static_cast<float>(M_PI) * static_cast<float>(i) / fade);
            // Both ramps stay inside the turn's own half-open range and inside the buffer, so a
            // turn may run past the end of the audio and a neighbouring turn is not faded twice.
            // In a turn shorter than 40 ms the ramps overlap and their gains multiply.
            if (from + i < to && from + i < static_cast<std::int64_t>(samples.size())) samples[from + i] *= gain;
            if (to - 1 - i >= from && to - 1 - i < static_cast<std::int64_t>(samples.size())) samples[to - 1 - i] *= gain;
        }
    }
    return samples;
}

fs::path writeSortformerModel(const fs::path& folder, std::map<std::string, std::string> creator) {
    speechtest::TinyModel m;
    m.inputs = {{"chunk", "float32", {1, 112, 128}},      {"chunk_lengths", "int32", {1}},
                {"spkcache", "float32", {1, 188, 512}},   {"spkcache_lengths", "int32", {1}},
                {"fifo", "float32", {1, 40, 512}},        {"fifo_lengths", "int32", {1}}};
    // The sizes are linked: 112 mel rows at 8 per model frame give 14 chunk frames, and 188 cache
    // + 40 FIFO + 14 chunk frames give 242 prediction rows.
    m.outputs = {{"speaker_preds", "float32", {1, 242, 4}},
                 {"chunk_pre_encoder_embs", "float32", {1, 14, 512}},
                 {"chunk_pre_encoder_lengths", "int32", {1}}};
    // Predictions come in the order cache, FIFO, chunk, with only the filled L and F rows
    // included, so empty caches yield just 14 rows. An active slot scores 0.92 and the others
    // 0.02; a frame whose loudest band is not above -10 has no active slot. Padded chunk frames
    // are predicted too, and only the returned length, rounded up (100 mel rows give 13), tells
    // them apart.
    m.body =
        "T = chunk.size(1) // 8\n"
        "m = chunk[0, :T * 8, :].reshape(T, 8, 128).mean(dim=1)\n"
        "embs = torch.cat([m, torch.zeros(T, 384)], dim=1)\n"
        "L = int(spkcache_lengths[0])\n"
        "F = int(fifo_lengths[0])\n"
        "seq = torch.cat([spkcache[0, :L, :128], fifo[0, :F, :128], m], dim=0)\n"
        "g = torch.amax(seq.reshape(seq.size(0), 4, 32), dim=2)\n"
        "top = torch.amax(g, dim=1, keepdim=True)\n"
        "hit = ((g == top) & (top > -10.0)).float()\n"
        "n = (int(chunk_lengths[0]) + 7) // 8\n"
        "return {\"speaker_preds\": (hit * 0.9 + 0.02).unsqueeze(0), \"chunk_pre_encoder_embs\": embs.unsqueeze(0),"
        " \"chunk_pre_encoder_lengths\": (torch.ones(1) * n).int()}";
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [key, value] : creator) entries[key] = value;
    m.metadata = {{"creatorDefined", entries}};
    return m.write(folder);
}

// The values must agree with each other and with the tensor shapes in writeLSEENDModel(): 160
// samples of hop times 10 subsampled rows at 16000 Hz is the 0.1 s frame duration.
std::string lseendConfigJson() {
    return nlohmann::json{{"chunk_size", 4},      {"frame_duration_seconds", 0.1}, {"max_speakers", 4},
                          {"sample_rate", 16000}, {"max_nspks", 4},                {"hop_length", 160},
                          {"win_length", 400},    {"n_mels", 32},                  {"context_size", 10},
                          {"subsampling", 10},    {"conv_delay", 2},               {"n_units", 8},
                          {"n_heads", 2},         {"enc_n_layers", 1},             {"dec_n_layers", 1},
                          {"conv_kernel_size", 3}}
        .dump();
}

fs::path writeLSEENDModel(const fs::path& folder) {
    speechtest::TinyModel m;
    m.inputs = {{"features", "float32", {1, 51, 32}},    {"enc_kv", "float32", {1, 1, 2, 4, 4}},
                {"enc_scale", "float32", {1, 1}},        {"enc_conv_cache", "float32", {1, 1, 3, 8}},
                {"cnn_window", "float32", {1, 8, 4}},    {"dec_kv", "float32", {1, 4, 2, 4, 4}},
                {"dec_scale", "float32", {1, 1}},        {"valid_mask", "float32", {4}}};
    m.outputs = {{"probs", "float32", {1, 4, 4}},          {"enc_kv_new", "float32", {1, 1, 2, 4, 4}},
                 {"enc_scale_new", "float32", {1, 1}},     {"enc_conv_cache_new", "float32", {1, 1, 3, 8}},
                 {"cnn_window_new", "float32", {1, 8, 4}}, {"dec_kv_new", "float32", {1, 4, 2, 4, 4}},
                 {"dec_scale_new", "float32", {1, 1}}};
    // Rows 10 to 49 make the four output frames, ten rows each; the other rows do not affect the
    // result. Halving enc_conv_cache before adding makes it depend on order: from zero, inputs
    // averaging 2 then 4 leave 5, while 4 then 2 leave 4.
    m.body =
        "x = features[0, 10:50, :].reshape(4, 10, 32).mean(dim=1)\n"
        "g = torch.amax(x.reshape(4, 4, 8), dim=2)\n"
        "top = torch.amax(g, dim=1, keepdim=True)\n"
        "probs = ((g == top) & (top > 1.0)).float() * 0.93 + 0.02\n"
        "return {\"probs\": probs.unsqueeze(0), \"enc_kv_new\": enc_kv + x.mean(), \"enc_scale_new\": enc_scale + 1.0,"
        " \"enc_conv_cache_new\": enc_conv_cache * 0.5 + x.abs().mean(), \"cnn_window_new\": cnn_window + valid_mask.sum(),"
        " \"dec_kv_new\": dec_kv + probs.sum(), \"dec_scale_new\": dec_scale + 1.0}";
    m.metadata = {{"creatorDefined", {{"config", lseendConfigJson()}}}};
    return m.write(folder);
}

fs::path writeOfflineSortformerModel(const fs::path& folder) {
    speechtest::TinyModel m;
    m.inputs = {{"mel", "float32", {1, 128, 3072}}, {"mel_length", "int32", {1}}};
    m.outputs = {{"speaker_preds", "float32", {1, 384, 4}}};
    // Rows past mel_length become -30 before averaging, so a partly filled last frame can drop
    // below the -10 threshold: four rows at -5 and four padded ones average -17.5. Groups are then
    // sorted by first active frame, and the 9999 filler puts those never active last. If voice 2
    // starts at frame 3 and voice 0 at frame 50, slot 0 holds voice 2.
    m.body =
        "L = int(mel_length[0])\n"
        "frames = torch.arange(3072).unsqueeze(1) < L\n"
        "x = torch.where(frames, mel[0].t(), torch.full([3072, 128], -30.0)).reshape(384, 8, 128).mean(dim=1)\n"
        "g = torch.amax(x.reshape(384, 4, 32), dim=2)\n"
        "top = torch.amax(g, dim=1, keepdim=True)\n"
        "n = (L + 7) // 8\n"
        "valid = (torch.arange(384) < n).float().unsqueeze(1)\n"
        "active = ((g == top) & (top > -10.0)).float() * valid\n"
        "idx = torch.arange(384).float().unsqueeze(1).expand(384, 4)\n"
        "first = torch.amin(torch.where(active > 0.0, idx, torch.full([384, 4], 9999.0)), dim=0)\n"
        "order = torch.argsort(first)\n"
        "return {\"speaker_preds\": (active[:, order] * 0.9 + 0.05).unsqueeze(0)}";
    return m.write(folder);
}

std::vector<std::pair<float, float>> segmentsOf(const brookvoice::DiarizerTimeline& timeline, std::int64_t slot) {
    std::vector<std::pair<float, float>> out;
    // Kept in a local so that the iterator stays valid while the segments are read.
    auto speakers = timeline.speakers();
    auto it = speakers.find(slot);
    if (it == speakers.end()) return out;
    for (const auto& s : it->second->finalizedSegments()) out.emplace_back(s.startTime(), s.endTime());
    return out;
}

void expectNear(const std::vector<std::pair<float, float>>& got, const std::vector<std::pair<float, float>>& want) {
    // A failed ASSERT leaves only this helper, not the calling test; it also keeps the loop from
    // indexing past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 0.25f);
        EXPECT_NEAR(got[i].second, want[i].second, 0.25f);
    }
}

}  // namespace streamtest
