/*
 * Removes microphone-side lines that repeat what the far side said at about the same time.
 * dropEchoes compares each line with the far lines overlapping it in time, then uses those
 * verdicts to find labels that are mostly echo. dropResidualEchoes instead matches runs of five
 * words, which may cross line borders. Both compare words from the same normalising step, return
 * the remaining segments in their order, and return the input unchanged when there is nothing on
 * the far side to compare with.
 */
#include "scribwell/core/Transcription/EchoFilter.h"

#include <algorithm>
#include <map>
#include <set>

#include "scribwell/core/Transcription/WordText.h"

namespace scribwell {

using Segment = Transcript::Segment;

std::vector<std::string> EchoFilter::words(const std::string& text) {
    return word_text::split(word_text::filtered(text, true, true));
}

// Length of the longest common subsequence: words must come in the same order but may have others
// between them. {"we", "can", "go"} and {"we", "go"} give 2. Two rows are enough, because each row
// depends only on the one before.
size_t EchoFilter::subsequenceLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return 0;
    std::vector<size_t> previous(b.size() + 1, 0), row(b.size() + 1, 0);
    for (const auto& word : a) {
        row[0] = 0;
        for (size_t j = 1; j <= b.size(); ++j)
            row[j] = word == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
        // After the swap previous holds the newest row, which is why the result is read from it.
        std::swap(previous, row);
    }
    return previous[b.size()];
}

// The space matters: "me 2" belongs to this side, "menu" does not.
bool EchoFilter::isMicSide(const std::string& label) { return label == "me" || label.starts_with("me "); }
bool EchoFilter::isFarSide(const std::string& label) { return label == "them" || label.starts_with("them "); }

namespace {

std::vector<const Segment*> overlappingThem(const Segment& mic, const std::vector<const Segment*>& far) {
    std::vector<const Segment*> out;
    for (const Segment* f : far) {
        // Only the far line is widened by the slack, and merely touching the widened edge is no
        // overlap.
        if (std::max(f->start_ms - EchoFilter::overlapSlackMs, mic.start_ms) <
            std::min(f->end_ms + EchoFilter::overlapSlackMs, mic.end_ms))
            out.push_back(f);
    }
    return out;
}

bool isEcho(const std::vector<std::string>& micWords, const std::vector<const Segment*>& overlapping) {
    if (overlapping.empty() || micWords.empty()) return false;
    // The words of all overlapping far lines are strung together, so one microphone line can echo
    // several of them.
    std::vector<std::string> farWords;
    for (const Segment* f : overlapping) {
        auto w = EchoFilter::words(f->text);
        farWords.insert(farWords.end(), w.begin(), w.end());
    }
    const double ratio = static_cast<double>(EchoFilter::subsequenceLength(micWords, farWords)) /
                         static_cast<double>(micWords.size());
    // Seven of ten words are enough, but two of three (0.67) are not. Lines of one or two words
    // must match completely, since short replies agree by chance too easily.
    return micWords.size() > 2 ? ratio >= 0.7 : ratio == 1.0;
}

}  // namespace

std::vector<Segment> EchoFilter::dropEchoes(const std::vector<Segment>& segments) {
    // These pointers lead into the caller's vector, which stays unchanged throughout.
    std::vector<const Segment*> far;
    for (const auto& s : segments)
        if (isFarSide(s.speaker)) far.push_back(&s);
    if (far.empty()) return segments;

    struct Record {
        size_t index;
        std::string speaker;
        bool overlaps;
        bool directEcho;
        size_t wordCount;
    };
    std::vector<Record> records;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!isMicSide(segments[i].speaker)) continue;
        auto w = words(segments[i].text);
        auto overlapping = overlappingThem(segments[i], far);
        records.push_back({i, segments[i].speaker, !overlapping.empty(), isEcho(w, overlapping), w.size()});
    }

    std::map<std::string, std::pair<size_t, size_t>> groups;  // label -> (lines, direct echoes)
    for (const auto& r : records) {
        // Plain "me" can never become an echo voice, and lines under three words are too weak as
        // evidence to be counted.
        if (r.speaker == "me" || r.wordCount < 3) continue;
        auto& g = groups[r.speaker];
        g.first += 1;
        g.second += r.directEcho ? 1 : 0;
    }
    std::set<std::string> echoVoices;
    // At least 20 counted lines are needed: 16 direct echoes among 20 give 0.8 and qualify, 15 do
    // not.
    for (const auto& [label, g] : groups)
        if (g.first >= 20 && static_cast<double>(g.second) / static_cast<double>(g.first) >= 0.8) echoVoices.insert(label);

    std::vector<bool> drop(segments.size(), false);
    for (const auto& r : records) {
        // A one- or two-word line of an echo voice goes on overlap alone, even if its words
        // differ. A line without words is never dropped.
        if (r.directEcho ||
            (r.wordCount >= 1 && r.wordCount <= 2 && r.overlaps && echoVoices.count(r.speaker)))
            drop[r.index] = true;
    }
    std::vector<Segment> kept;
    for (size_t i = 0; i < segments.size(); ++i)
        if (!drop[i]) kept.push_back(segments[i]);
    return kept;
}

namespace {

struct Token {
    std::string text;
    size_t segment;
    int64_t start;
    int64_t end;
};

struct Window {
    std::string key;
    int64_t start;
    int64_t end;
    size_t first;  // positions first ..< first + 5 of the label's tokens
};

constexpr size_t windowSize = 5;

// Builds each run of five successive words of one label, skipping runs that contain a pause longer
// than the slack. Words carry the times of their whole line, so a pause can only appear between
// lines.
std::vector<Window> windows(const std::vector<Token>& tokens) {
    std::vector<Window> out;
    if (tokens.size() < windowSize) return out;
    for (size_t i = 0; i + windowSize <= tokens.size(); ++i) {
        bool close = true;
        for (size_t k = i + 1; k < i + windowSize; ++k)
            if (tokens[k].start - tokens[k - 1].end > EchoFilter::overlapSlackMs) {
                close = false;
                break;
            }
        if (!close) continue;
        Window w{{}, tokens[i].start, tokens[i].end, i};
        for (size_t k = i; k < i + windowSize; ++k) {
            // The separator keeps runs apart whose letters agree but whose words do not, such as
            // "ab", "c" and "a", "bc".
            if (k > i) w.key += '\x1f';
            w.key += tokens[k].text;
            // Lines of one label may overlap, so the span is the smallest start and the largest
            // end, not those of the first and last word.
            w.start = std::min(w.start, tokens[k].start);
            w.end = std::max(w.end, tokens[k].end);
        }
        out.push_back(std::move(w));
    }
    return out;
}

}  // namespace

std::vector<Segment> EchoFilter::dropResidualEchoes(const std::vector<Segment>& segments) {
    std::map<std::string, std::vector<Token>> byLabel;
    std::vector<size_t> wordCounts(segments.size(), 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        auto w = words(segments[i].text);
        wordCounts[i] = w.size();
        // Words of one label form a single sequence across its lines, so even a line shorter than
        // five words can be part of a run.
        auto& list = byLabel[segments[i].speaker];
        for (auto& word : w) list.push_back({std::move(word), i, segments[i].start_ms, segments[i].end_ms});
    }

    std::map<std::string, std::vector<Window>> farIndex;
    int64_t longest = 0;
    for (const auto& [label, tokens] : byLabel) {
        if (!isFarSide(label)) continue;
        for (auto& w : windows(tokens)) {
            // The longest far span, needed below to decide how far back the search must begin.
            longest = std::max(longest, w.end - w.start);
            farIndex[w.key].push_back(std::move(w));
        }
    }
    if (farIndex.empty()) return segments;
    // The binary search below needs starts in ascending order, and runs from several far labels
    // may share a key.
    for (auto& [key, list] : farIndex)
        std::stable_sort(list.begin(), list.end(), [](const Window& a, const Window& b) { return a.start < b.start; });

    std::vector<bool> echo(segments.size(), false);
    for (const auto& [label, tokens] : byLabel) {
        if (!isMicSide(label)) continue;
        std::vector<bool> marked(tokens.size(), false);
        for (const auto& m : windows(tokens)) {
            auto found = farIndex.find(m.key);
            if (found == farIndex.end()) continue;
            const auto& list = found->second;
            // A far run lasts at most longest, so one starting earlier than this would have ended
            // before the microphone run began, even with the slack.
            const int64_t from = m.start - longest - overlapSlackMs;
            auto it = std::lower_bound(list.begin(), list.end(), from,
                                       [](const Window& w, int64_t value) { return w.start < value; });
            for (; it != list.end() && it->start <= m.end + overlapSlackMs; ++it) {
                const double unionSpan = static_cast<double>(std::max(m.end, it->end) - std::min(m.start, it->start));
                const double intersection =
                    static_cast<double>(std::min(m.end, it->end) - std::max(m.start, it->start));
                // Shared time over total time: 1000-6000 ms against 1500-6000 ms gives 4500 / 5000
                // = 0.9, a match. Runs that do not meet give a negative value, and the first test
                // prevents a division by zero.
                if (unionSpan >= 1 && intersection / unionSpan >= 0.8) {
                    // Neighbouring runs share words, so marks from several matches add up along
                    // the sequence.
                    for (size_t k = m.first; k < m.first + windowSize; ++k) marked[k] = true;
                    break;
                }
            }
        }
        std::map<size_t, size_t> markedPerLine;
        for (size_t k = 0; k < tokens.size(); ++k)
            if (marked[k]) markedPerLine[tokens[k].segment] += 1;
        // A line goes only when every word in it was marked: with six of seven it stays whole. A
        // line without words has no entry here and is kept.
        for (const auto& [line, count] : markedPerLine)
            if (count >= 1 && count == wordCounts[line]) echo[line] = true;
    }
    std::vector<Segment> kept;
    for (size_t i = 0; i < segments.size(); ++i)
        if (!echo[i]) kept.push_back(segments[i]);
    return kept;
}

}  // namespace scribwell
