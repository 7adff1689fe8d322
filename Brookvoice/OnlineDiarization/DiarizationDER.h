#pragma once
// Diarization error rate of a hypothesis against a reference: both speaker
// segment lists are laid on one frame grid, hypothesis speakers are paired
// one-to-one with reference speakers so that their overlap is largest
// (Hungarian assignment), an optional collar around reference boundaries is
// left unscored, and the missed speech, false alarm and confusion are
// reported in seconds with the pairing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brookvoice {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;
    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    // Hypothesis label to reference label.
    std::map<std::string, std::string> mapping;
};

struct DiarizationDER {
    // `frameStep` must be above zero and `collar` (the full width of the
    // unscored zone around each reference boundary) zero or more; other
    // values throw std::invalid_argument.
    static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                             double frameStep = 0.01, double collar = 0.0);
};

namespace Hungarian {
// The column of each row in a minimum-cost assignment of the row-major n x n
// matrix; -1 where a row has none. Costs must stay well below 2^61.
std::vector<std::int64_t> solve(const std::vector<std::int64_t>& costSquare, std::int64_t n);
}  // namespace Hungarian

}  // namespace brookvoice
