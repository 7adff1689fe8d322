#pragma once
// A recogniser's running text covers everything since its last finish; a
// block that was closed meanwhile already shows its beginning. This cuts the
// closed part (and the blanks and marks that follow it) from the front.
#include <map>
#include <optional>
#include <string>

#include "scribwell/core/LiveTranscript/LiveTranscriptState.h"

namespace scribwell {

struct CumulativePartials {
    using Speaker = LiveTranscriptState::Speaker;

    std::map<Speaker, std::string> latest;  // the last running text per speaker
    std::map<Speaker, std::string> closed;  // the running text when the speaker's last block closed

    // The text for the speaker's open block, or nothing when nothing is new.
    std::optional<std::string> text(const std::string& running, Speaker speaker);
    void reset();
    // A closed block keeps the running text it ended with.
    void close(Speaker speaker);
};

}  // namespace scribwell
