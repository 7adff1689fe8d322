#pragma once
// One consistent pair of speaker-count bounds for a number of embeddings.
#include <cstdint>
#include <optional>

namespace brookvoice {

struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);
};

}  // namespace brookvoice
