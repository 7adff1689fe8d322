#pragma once
// Removes from a finished transcript the microphone lines that only repeat
// what the far end said (its voices coming back through the loudspeakers).
// Both entry points are pure: surviving lines come back in input order.
#include <cstdint>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class EchoFilter {
public:
    // The full filter, for a microphone transcribed as recorded.
    static std::vector<Transcript::Segment> dropEchoes(const std::vector<Transcript::Segment>& segments);
    // The strict filter, for a microphone whose acoustic echo was already
    // removed: only lines made wholly of five-word runs the far end said at
    // the same time go.
    static std::vector<Transcript::Segment> dropResidualEchoes(const std::vector<Transcript::Segment>& segments);

    // Lower-cased letters, numbers and apostrophes, split on spaces.
    static std::vector<std::string> words(const std::string& text);
    static size_t subsequenceLength(const std::vector<std::string>& of, const std::vector<std::string>& in);
    static bool isMicSide(const std::string& label);
    static bool isFarSide(const std::string& label);

    static constexpr int64_t overlapSlackMs = 400;
};

}  // namespace scribwell
