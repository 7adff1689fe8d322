/*
 * Turns optional speaker-count wishes into bounds that satisfy 1 <= min <= max, limited by the
 * number of embeddings.
 */
#include "Brookvoice/Diarization/SpeakerCountConstraints.h"

#include <algorithm>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t n, std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    static const AppLogger logger("SpeakerCountConstraints");
    // An exact count overrides both bounds.
    const std::int64_t rawMin = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    const std::int64_t rawMax = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : n;
    // The outer maximum keeps the bound at 1 even when n is 0.
    std::int64_t lo = std::max<std::int64_t>(std::min(rawMin, n), 1);
    const std::int64_t hi = std::max<std::int64_t>(std::min(rawMax, n), 1);
    // The upper bound wins a conflict: n = 5, min 8 and max 3 give lo = 5 and hi = 3, then lo = 3.
    if (lo > hi) {
        logger.warning("minSpeakers (" + std::to_string(lo) + ") > maxSpeakers (" + std::to_string(hi) +
                       "); clamping minSpeakers to " + std::to_string(hi));
        lo = hi;
    }
    SpeakerCountConstraints c;
    // Equal bounds amount to an exact count. A given numSpeakers always makes them equal, so the
    // other branch only passes on an empty value.
    c.numSpeakers = lo == hi ? std::optional<std::int64_t>(lo) : numSpeakers;
    c.minSpeakers = lo;
    c.maxSpeakers = hi;
    logger.debug("Resolved constraints: numSpeakers=" + (c.numSpeakers ? std::to_string(*c.numSpeakers) : "nil") +
                 ", min=" + std::to_string(lo) + ", max=" + std::to_string(hi));
    return c;
}

}  // namespace brookvoice
