#pragma once
// The interface every streaming recogniser of the package offers, the
// optional extra results some of them give, and the stateless helpers the
// chunked engines share.
//
// Implementers run one operation at a time (each holds its own lock for the
// whole of an operation); callers keep one operation in flight per engine.
// Callbacks run inside the operation that produced the text, on the caller's
// thread: they must return quickly and must not call the engine.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Audio/AudioStreamConverter.h"
#include "Brookvoice/Audio/PCMBuffer.h"

namespace brookvoice {

class Tokenizer;

class StreamingAsrManager {
public:
    using PartialCallback = std::function<void(const std::string& text)>;

    virtual ~StreamingAsrManager() = default;

    // A readable name with the chunk length, for log lines.
    virtual std::string displayName() const = 0;
    // Finds or downloads the model files in the default cache and loads them.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono and keeps the samples; decodes nothing.
    virtual void appendAudio(const PCMBuffer& buffer) = 0;
    // Decodes what the pending audio makes ready.
    virtual void processBufferedAudio() = 0;
    // Decodes what is still pending and returns the transcript.
    virtual std::string finish() = 0;
    // A new stream on the same models.
    virtual void reset() = 0;
    // Resets and releases the models.
    virtual void cleanup() = 0;
    virtual void setPartialTranscriptCallback(PartialCallback callback) = 0;
    virtual std::string getPartialTranscript() = 0;
};

// Milliseconds from the start of the stream of each token emitted since the
// last finish or reset.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    virtual std::vector<std::int64_t> getTokenTimestampsMs() = 0;
};

// The vocabulary piece of each token emitted since the last finish or reset.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    virtual std::vector<std::string> getRawTokenStrings() = 0;
};

// Milliseconds from the start of the stream of each confirmed end of utterance.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    virtual std::vector<std::int64_t> getEouTimestampsMs() = 0;
};

namespace StreamingAsrUtils {

// Converts the buffer and appends it; a conversion failure is thrown and
// leaves `samples` unchanged.
void appendAudio(const PCMBuffer& buffer, AudioStreamConverter& converter, std::vector<float>& samples);
// Empties the samples and token ids and sets the chunk counter to 0.
void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);
// The final chunk: nothing when empty (false); otherwise the buffer is padded
// with zeros to `chunkSamples`, its first `chunkSamples` go to `processChunk`
// and the buffer is emptied (true). A failure of `processChunk` is thrown and
// leaves the padded buffer in place.
bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk);
// The pieces joined, U+2581 as one space, spaces and tabs trimmed at both ends.
std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace StreamingAsrUtils

}  // namespace brookvoice
