#pragma once
// A sliding buffer of floats handed out as overlapping chunks: each chunk is
// `chunkLength` elements plus left and right context, and the read position
// moves on by `chunkLength` per chunk. Elements are `stride` floats wide (1
// for samples, a mel frame's bands for mel frames). The buffer starts with
// the left context as zeros; consumed floats are dropped only when an append
// would exceed the reserved capacity.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brookvoice {

struct StreamingChunkQueue {
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    // `count` copies of one value.
    void append(float value, std::int64_t count);

    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
    // No floats at all, consumed ones included.
    bool isEmpty() const { return buffer.empty(); }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
    std::int64_t readyChunks() const;

    // A view of the next padded chunk, valid until the next append; nothing
    // when no whole chunk is there.
    std::optional<std::span<const float>> popNextChunk();
    // A view of every whole chunk at once, overlapping by the context.
    std::optional<std::span<const float>> popAllChunks();
    // Back to the left-context zeros alone, capacity kept.
    void reset();

    std::int64_t stride;
    std::int64_t contextFloats;
    std::int64_t chunkFloats;
    std::int64_t paddedChunkFloats;
    std::int64_t leftContextFloats;
    std::int64_t head = 0;
    std::vector<float> buffer;

private:
    void makeRoom(std::int64_t count);
};

}  // namespace brookvoice
