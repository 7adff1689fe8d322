#pragma once
// What one timeline step produced: the segments it emitted as finalized, the
// complete current set of tentative segments, and the chunk behind them.
#include <vector>

#include "Brookvoice/OnlineDiarization/DiarizerChunkResult.h"
#include "Brookvoice/OnlineDiarization/DiarizerSegment.h"

namespace brookvoice {

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

}  // namespace brookvoice
