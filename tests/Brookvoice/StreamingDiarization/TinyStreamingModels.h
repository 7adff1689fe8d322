#pragma once
// Tiny stand-ins for the streaming and offline diarizers' models, honouring
// their feature contracts. The "voices" are tones that land in four groups of
// mel bands: voice 0 (250 Hz), 1 (1100 Hz), 2 (2600 Hz) and 3 (6000 Hz).
// Every model calls a frame active for the group holding its loudest band,
// so a voice's activity shows up in a known slot (the offline model instead
// numbers its voices by first appearance in each window, as a real model
// numbering speakers afresh would).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/OnlineDiarization/DiarizerTimeline.h"
#include "tests/Brookvoice/support/Tones.h"

namespace streamtest {

constexpr int sampleRate = 16000;
// The tone frequency of voice 0-3.
double voice(int index);
// Voices taking turns: (start s, end s, voice index); silence elsewhere.
struct Turn {
    double start, end;
    int voice;
};
std::vector<float> speech(double seconds, const std::vector<Turn>& turns);

// The streaming Sortformer model for the default chunking. Pre-encoder
// embeddings are the mean mel frame of each model frame (128 values, then
// zeros); predictions of cache and FIFO frames are recomputed from their
// embeddings the same way as those of the chunk. `creator` replaces the
// creator-defined metadata (the default preset's numbers by default).
std::filesystem::path writeSortformerModel(const std::filesystem::path& folder,
                                           std::map<std::string, std::string> creator = {
                                               {"chunk_len", "6"},
                                               {"chunk_left_context", "1"},
                                               {"chunk_right_context", "7"},
                                               {"fifo_len", "40"},
                                               {"spkcache_len", "188"}});

// An LS-EEND model of chunk 4, convolution delay 2, 32 mel bands, 10 ms hop,
// 0.1 s output frames and four slots. Its caches count and sum what it saw:
// "enc_scale" and "dec_scale" count the calls, the others move with the
// features, so a rollback can be checked against them.
std::string lseendConfigJson();
std::filesystem::path writeLSEENDModel(const std::filesystem::path& folder);

// The offline Sortformer model: 384 output frames per 3072-frame window.
std::filesystem::path writeOfflineSortformerModel(const std::filesystem::path& folder);

// The finalized segments (start s, end s) of a timeline slot's speaker; none
// when the slot has no speaker.
std::vector<std::pair<float, float>> segmentsOf(const brookvoice::DiarizerTimeline& timeline, std::int64_t slot);
// Expects as many segments as wanted, each within a quarter second.
void expectNear(const std::vector<std::pair<float, float>>& got, const std::vector<std::pair<float, float>>& want);

}  // namespace streamtest
