/*
 * Works only on the buffers and counters that each engine passes in, and keeps no state of its
 * own. Samples are appended as they arrive, and the remainder is padded into one last chunk at the
 * end of a stream.
 */
#include "Brookvoice/StreamingASR/StreamingAsrManager.h"

#include <algorithm>

#include "Brookvoice/Streaming/Tokenizer.h"

namespace brookvoice::StreamingAsrUtils {

void appendAudio(const PCMBuffer& buffer, AudioStreamConverter& converter, std::vector<float>& samples) {
    // Converted into a separate vector first, so a throw here leaves `samples` as it was.
    const auto converted = converter.convert(buffer);
    samples.insert(samples.end(), converted.begin(), converted.end());
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk) {
    if (audioBuffer.empty()) return false;
    // A negative size becomes 0 before the unsigned cast, which would otherwise make it huge.
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples, 0));
    // 1000 samples with a chunk of 2560 get 1560 zeros.
    if (audioBuffer.size() < size) audioBuffer.resize(size, 0.0f);
    const std::vector<float> chunk(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(size));
    processChunk(chunk);
    audioBuffer.clear();
    return true;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace brookvoice::StreamingAsrUtils
