/*
 * Keeps unread floats in one vector behind a read index, `head`. Popping only advances that index
 * and returns a view into the vector, so chunks overlap without copying. Appending may first drop
 * the consumed prefix, which moves the unread floats and leaves earlier views stale.
 */
#include "Brookvoice/StreamingDiarization/StreamingChunkQueue.h"

#include <algorithm>

namespace brookvoice {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride),
      contextFloats((leftContextLength + rightContextLength) * stride),
      chunkFloats(chunkLength * stride),
      paddedChunkFloats((chunkLength + leftContextLength + rightContextLength) * stride),
      leftContextFloats(leftContextLength * stride) {
    buffer.reserve(static_cast<std::size_t>(2 * paddedChunkFloats));
    buffer.assign(static_cast<std::size_t>(leftContextFloats), 0.0f);
}

void StreamingChunkQueue::makeRoom(std::int64_t count) {
    // Compacts only when the append would outgrow the capacity. If dropping the consumed floats
    // still leaves too little room, the insert that follows reallocates.
    if (static_cast<std::int64_t>(buffer.size()) + count <= static_cast<std::int64_t>(buffer.capacity())) return;
    buffer.erase(buffer.begin(), buffer.begin() + head);
    head = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(static_cast<std::int64_t>(values.size()));
    buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(float value, std::int64_t count) {
    if (count < 1) return;
    makeRoom(count);
    buffer.insert(buffer.end(), static_cast<std::size_t>(count), value);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats < 1) return 0;
    // Neighbouring chunks share their context, so it is taken off once: with chunk 4, contexts 1
    // and 1 and stride 1, 14 unread floats give (14 - 2) / 4 = 3 chunks.
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (!hasChunk()) return std::nullopt;
    std::span<const float> chunk(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
    // Skips the core length alone, so the last `contextFloats` of this chunk are read again at the
    // start of the next.
    head += chunkFloats;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (!hasChunk() || chunkFloats < 1) return std::nullopt;
    const std::int64_t n = (unreadFloats() - contextFloats) / chunkFloats;
    std::span<const float> chunks(buffer.data() + head, static_cast<std::size_t>(n * chunkFloats + contextFloats));
    head += n * chunkFloats;
    return chunks;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.insert(buffer.end(), static_cast<std::size_t>(leftContextFloats), 0.0f);
}

}  // namespace brookvoice
