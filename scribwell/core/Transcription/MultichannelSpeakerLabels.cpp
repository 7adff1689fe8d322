/*
 * Turns an engine's channel labels into transcript labels in two separate steps. map translates
 * each line by itself, while collapseSingleSides needs the whole list, because it collects the
 * distinct labels of each side before it rewrites any line.
 */
#include "scribwell/core/Transcription/MultichannelSpeakerLabels.h"

#include <set>

#include "scribwell/core/Transcription/SegmentTime.h"

namespace scribwell {

std::vector<Transcript::Segment> MultichannelSpeakerLabels::map(const std::vector<TranscriptSegment>& segments) {
    std::vector<Transcript::Segment> out;
    for (const auto& s : segments) {
        auto start = segment_time::milliseconds(s.start);
        auto end = segment_time::milliseconds(s.end);
        if (!start || !end) continue;
        std::string label;
        if (!s.speaker || s.speaker->empty()) {
            label = "speaker";
        } else if ((*s.speaker)[0] == '1' || (*s.speaker)[0] == '2') {
            // Only the first character names the channel and the rest becomes the suffix, so "12"
            // turns into "me 2".
            label = (*s.speaker)[0] == '1' ? "me" : "them";
            const std::string rest = s.speaker->substr(1);
            if (!rest.empty()) label += " " + rest;
        } else {
            label = *s.speaker;
        }
        out.push_back({label, *start, *end, s.text});
    }
    return out;
}

std::vector<Transcript::Segment> MultichannelSpeakerLabels::collapseSingleSides(
    const std::vector<Transcript::Segment>& segments) {
    auto belongs = [](const std::string& label, const std::string& side) {
        // The space after the side keeps a label such as "themselves" from being taken for "them".
        return label == side || label.starts_with(side + " ");
    };
    std::set<std::string> me, them;
    for (const auto& s : segments) {
        if (belongs(s.speaker, "me"))
            me.insert(s.speaker);
        else if (belongs(s.speaker, "them"))
            them.insert(s.speaker);
    }
    std::vector<Transcript::Segment> out = segments;
    for (auto& s : out) {
        if (belongs(s.speaker, "me")) {
            // The plain label counts as a voice of its own: with both "me" and "me B" present the
            // set holds two, and both stay as they are.
            if (me.size() == 1) s.speaker = "me";
        } else if (belongs(s.speaker, "them")) {
            if (them.size() == 1) s.speaker = "them";
        }
    }
    return out;
}

}  // namespace scribwell
