#pragma once
// Labels of an engine that transcribed the two-channel file: channel 1 is
// the microphone ("me"), channel 2 the far end ("them").
#include <vector>

#include "scribwell/core/Engines/TranscriptionEngine.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class MultichannelSpeakerLabels {
public:
    // "1" -> "me", "2B" -> "them B", nothing -> "speaker", others unchanged.
    // A line whose times are not finite numbers is left out.
    static std::vector<Transcript::Segment> map(const std::vector<TranscriptSegment>& segments);
    // A side with a single voice loses its suffix ("me B" alone becomes "me").
    static std::vector<Transcript::Segment> collapseSingleSides(const std::vector<Transcript::Segment>& segments);
};

}  // namespace scribwell
