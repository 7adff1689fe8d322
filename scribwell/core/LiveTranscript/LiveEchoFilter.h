#pragma once
// Hides microphone blocks that only repeat what the far end said (the far
// end's voice leaking from the loudspeakers into the microphone). Stretches
// between `resumed` markers are judged apart; markers are never dropped.
#include <cstddef>
#include <string>
#include <vector>

#include "scribwell/core/LiveTranscript/LiveTranscriptState.h"

namespace scribwell {

struct LiveEchoFilter {
    using Entry = LiveTranscriptState::Entry;

    static std::vector<Entry> visibleEntries(const std::vector<Entry>& entries);

    // Lower-cased maximal runs of letters and numbers.
    static std::vector<std::string> words(const std::string& text);

    template <class T>
    static std::size_t longestCommonSubsequence(const std::vector<T>& a, const std::vector<T>& b) {
        if (a.empty() || b.empty()) return 0;
        std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
        for (const auto& x : a) {
            for (std::size_t j = 1; j <= b.size(); ++j)
                current[j] = x == b[j - 1] ? previous[j - 1] + 1 : std::max(current[j - 1], previous[j]);
            std::swap(previous, current);
        }
        return previous[b.size()];
    }
};

}  // namespace scribwell
