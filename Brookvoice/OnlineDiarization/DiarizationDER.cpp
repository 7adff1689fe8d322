#include "Brookvoice/OnlineDiarization/DiarizationDER.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace brookvoice {

namespace Hungarian {

std::vector<std::int64_t> solve(const std::vector<std::int64_t>& costSquare, std::int64_t n) {
    if (n <= 0) return {};
    const std::size_t size = static_cast<std::size_t>(n);
    if (costSquare.size() < size * size) throw std::invalid_argument("The cost matrix holds fewer than n x n values");
    constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;
    auto cost = [&](std::size_t row, std::size_t column) { return costSquare[(row - 1) * size + (column - 1)]; };
    // Index 0 is the virtual start column and row.
    std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
    std::vector<std::size_t> match(size + 1, 0), way(size + 1, 0);
    std::vector<std::int64_t> slack(size + 1);
    std::vector<char> used(size + 1);
    for (std::size_t row = 1; row <= size; ++row) {
        match[0] = row;
        std::size_t column = 0;
        std::fill(slack.begin(), slack.end(), infinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[column] = 1;
            const std::size_t current = match[column];
            std::int64_t delta = infinity;
            std::size_t next = 0;
            for (std::size_t j = 1; j <= size; ++j) {
                if (used[j]) continue;
                const std::int64_t reduced = cost(current, j) - u[current] - v[j];
                if (reduced < slack[j]) {
                    slack[j] = reduced;
                    way[j] = column;
                }
                if (slack[j] < delta) {
                    delta = slack[j];
                    next = j;
                }
            }
            for (std::size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[match[j]] += delta;
                    v[j] -= delta;
                } else {
                    slack[j] -= delta;
                }
            }
            column = next;
        } while (match[column] != 0);
        do {
            const std::size_t previous = way[column];
            match[column] = match[previous];
            column = previous;
        } while (column != 0);
    }
    std::vector<std::int64_t> result(size, -1);
    for (std::size_t j = 1; j <= size; ++j)
        if (match[j] != 0) result[match[j] - 1] = static_cast<std::int64_t>(j) - 1;
    return result;
}

}  // namespace Hungarian

namespace {

struct SpeakerIndex {
    std::vector<std::string> labels;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> ofSegment;

    explicit SpeakerIndex(const std::vector<DERSpeakerSegment>& segments) {
        ofSegment.reserve(segments.size());
        for (const auto& segment : segments) {
            auto [it, added] = index.emplace(segment.speaker, labels.size());
            if (added) labels.push_back(segment.speaker);
            ofSegment.push_back(it->second);
        }
    }
    std::size_t count() const { return labels.size(); }
};

bool usable(const DERSpeakerSegment& segment) {
    return std::isfinite(segment.start) && std::isfinite(segment.end) && segment.start < segment.end;
}

// Frame-major activity: `words` 64-bit words per frame, bit s of word s / 64
// set when speaker s is active (a compact grid keeps long recordings in cache).
struct Activity {
    std::size_t words;
    std::vector<std::uint64_t> bits;
    const std::uint64_t* frame(std::int64_t f) const { return bits.data() + static_cast<std::size_t>(f) * words; }
};

Activity activity(const std::vector<DERSpeakerSegment>& segments, const SpeakerIndex& speakers, std::int64_t numFrames,
                  double frameStep) {
    Activity grid{std::max<std::size_t>(1, (speakers.count() + 63) / 64), {}};
    grid.bits.assign(static_cast<std::size_t>(numFrames) * grid.words, 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        if (!usable(segment)) continue;
        // Every frame whose centre lies in [start, end).
        const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(segment.start / frameStep - 0.5)));
        const auto last = std::min<std::int64_t>(numFrames, static_cast<std::int64_t>(std::ceil(segment.end / frameStep - 0.5)));
        const std::size_t speaker = speakers.ofSegment[i];
        const std::size_t word = speaker / 64;
        const std::uint64_t bit = std::uint64_t{1} << (speaker % 64);
        for (std::int64_t f = first; f < last; ++f) grid.bits[static_cast<std::size_t>(f) * grid.words + word] |= bit;
    }
    return grid;
}

// Calls `visit(speaker)` for every bit set in a frame's words.
template <class Visit>
void forEachActive(const std::uint64_t* words, std::size_t count, Visit visit) {
    for (std::size_t w = 0; w < count; ++w)
        for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
            visit(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
}

std::int64_t activeCount(const std::uint64_t* words, std::size_t count) {
    std::int64_t n = 0;
    for (std::size_t w = 0; w < count; ++w) n += std::popcount(words[w]);
    return n;
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    if (!(frameStep > 0) || !std::isfinite(frameStep)) throw std::invalid_argument("The frame step must be above zero");
    if (!(collar >= 0) || !std::isfinite(collar)) throw std::invalid_argument("The collar must not be negative");

    const SpeakerIndex refSpeakers(ref), hypSpeakers(hyp);
    const std::size_t nRef = refSpeakers.count(), nHyp = hypSpeakers.count();
    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp})
        for (const auto& segment : *list)
            if (std::isfinite(segment.end)) maxEnd = std::max(maxEnd, segment.end);
    const double lastFrame = std::ceil(maxEnd / frameStep);
    if (!(lastFrame < 1e12)) throw std::invalid_argument("The frame step is too small for these segments");
    const std::int64_t numFrames = static_cast<std::int64_t>(lastFrame) + 1;
    DERResult result;
    if (numFrames < 1 || (nRef == 0 && nHyp == 0)) return result;

    const auto refGrid = activity(ref, refSpeakers, numFrames, frameStep);
    const auto hypGrid = activity(hyp, hypSpeakers, numFrames, frameStep);

    // Overlap of every hypothesis and reference speaker, over all frames.
    std::vector<std::int64_t> overlap(nHyp * nRef, 0);
    std::vector<std::size_t> activeRef;
    activeRef.reserve(nRef);
    for (std::int64_t f = 0; f < numFrames; ++f) {
        const std::uint64_t* r = refGrid.frame(f);
        const std::uint64_t* h = hypGrid.frame(f);
        activeRef.clear();
        forEachActive(r, refGrid.words, [&](std::size_t s) { activeRef.push_back(s); });
        if (activeRef.empty()) continue;
        forEachActive(h, hypGrid.words, [&](std::size_t s) {
            for (std::size_t ref : activeRef) ++overlap[s * nRef + ref];
        });
    }

    // Pair speakers so that the total overlap is largest.
    const std::size_t n = std::max(nRef, nHyp);
    const std::int64_t most = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(n * n, most);
    for (std::size_t h = 0; h < nHyp; ++h)
        for (std::size_t r = 0; r < nRef; ++r) cost[h * n + r] = most - overlap[h * nRef + r];
    const auto assignment = Hungarian::solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> pairedRef(nHyp, -1);
    for (std::size_t h = 0; h < nHyp; ++h) {
        const std::int64_t r = assignment[h];
        if (r >= 0 && static_cast<std::size_t>(r) < nRef && overlap[h * nRef + static_cast<std::size_t>(r)] > 0)
            pairedRef[h] = r;
    }

    // Frames near reference boundaries are not scored.
    std::vector<std::uint8_t> scored(static_cast<std::size_t>(numFrames), 1);
    if (collar > 0) {
        for (const auto& segment : ref) {
            if (!usable(segment)) continue;
            for (const double t : {segment.start, segment.end}) {
                const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((t - collar / 2) / frameStep)));
                const auto last = std::min<std::int64_t>(numFrames, static_cast<std::int64_t>(std::ceil((t + collar / 2) / frameStep)));
                for (std::int64_t f = first; f < last; ++f) scored[static_cast<std::size_t>(f)] = 0;
            }
        }
    }

    std::int64_t missed = 0, falseAlarm = 0, confused = 0, refFrames = 0;
    for (std::int64_t f = 0; f < numFrames; ++f) {
        if (!scored[static_cast<std::size_t>(f)]) continue;
        const std::uint64_t* r = refGrid.frame(f);
        const std::uint64_t* h = hypGrid.frame(f);
        const std::int64_t refCount = activeCount(r, refGrid.words), hypCount = activeCount(h, hypGrid.words);
        std::int64_t correct = 0;
        if (refCount > 0)
            forEachActive(h, hypGrid.words, [&](std::size_t s) {
                const std::int64_t paired = pairedRef[s];
                if (paired >= 0 && (r[static_cast<std::size_t>(paired) / 64] >> (paired % 64) & 1)) ++correct;
            });
        missed += std::max<std::int64_t>(refCount - hypCount, 0);
        falseAlarm += std::max<std::int64_t>(hypCount - refCount, 0);
        confused += std::min(refCount, hypCount) - correct;
        refFrames += refCount;
    }

    result.miss = static_cast<double>(missed) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confused) * frameStep;
    result.totalRefSpeech = static_cast<double>(refFrames) * frameStep;
    result.der = result.totalRefSpeech > 0
                     ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech
                     : 0;
    for (std::size_t h = 0; h < nHyp; ++h)
        if (pairedRef[h] >= 0) result.mapping[hypSpeakers.labels[h]] = refSpeakers.labels[static_cast<std::size_t>(pairedRef[h])];
    return result;
}

}  // namespace brookvoice
