/*
 * Computes the diarization error rate of a hypothesis against a reference on a grid of
 * fixed-length frames. Segments become start and stop events on that grid, which are walked twice.
 * The first walk measures how long each pair of speakers is active together, and the Hungarian
 * solver turns those overlaps into a one-to-one pairing. The second walk uses the pairing to count
 * missed, false-alarm and confused frames, leaving out those inside a collar. The pairing must be
 * complete before scoring, since confusion is defined by it.
 */
#include "Brookvoice/OnlineDiarization/DiarizationDER.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace brookvoice {

namespace Hungarian {

// Returns the column given to each row, both from 0, so that the total cost is least. `costSquare`
// is row-major. Rows are added one at a time, each along a cheapest augmenting path, in time cubic
// in n. For n = 2 and costs {1, 2, 1, 5} the result is {1, 0}: the second row takes column 0 from
// the first, which moves to column 1, for a total of 3 instead of 6.
std::vector<std::int64_t> solve(const std::vector<std::int64_t>& costSquare, std::int64_t n) {
    if (n <= 0) return {};
    const std::size_t size = static_cast<std::size_t>(n);
    if (costSquare.size() < size * size) throw std::invalid_argument("The cost matrix holds fewer than n x n values");
    // Real costs must stay well below this bound, or no next column would be found. It is small
    // enough that adding and subtracting potentials does not overflow.
    constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;
    auto cost = [&](std::size_t row, std::size_t column) { return costSquare[(row - 1) * size + (column - 1)]; };
    // Index 0 is the virtual start column and row.
    std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
    // match[j] is the row holding column j, 0 if the column is free. way[j] is the column before j
    // on the path being searched.
    std::vector<std::size_t> match(size + 1, 0), way(size + 1, 0);
    std::vector<std::int64_t> slack(size + 1);
    std::vector<char> used(size + 1);
    for (std::size_t row = 1; row <= size; ++row) {
        // The virtual column holds the new row, so the search can start from it as from any
        // matched column.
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
                // The potentials keep u + v at or below the cost for every real pair, so reduced
                // costs are never negative. slack[j] is the smallest one seen from the rows
                // reached so far.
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
            // The shift brings the nearest unreached column to a reduced cost of zero while
            // matched pairs stay at zero. Without it the path could not be extended at no extra
            // cost.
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
        // Walks the path backwards, each column taking over the row of the one before it. This
        // ends at the virtual column, whose row is the new one, so every row matched earlier stays
        // matched.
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

// Numbers speakers from 0 in order of first appearance, so that counts and overlaps can live in
// plain arrays. Segments of B, A, B give labels {B, A} and ofSegment {0, 1, 0}.
struct SpeakerIndex {
    std::vector<std::string> labels;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> ofSegment;

    explicit SpeakerIndex(const std::vector<DERSpeakerSegment>& segments) {
        ofSegment.reserve(segments.size());
        for (const auto& segment : segments) {
            // emplace leaves a known speaker's number alone; a new one gets the next free index.
            auto [it, added] = index.emplace(segment.speaker, labels.size());
            if (added) labels.push_back(segment.speaker);
            ofSegment.push_back(it->second);
        }
    }
    std::size_t count() const { return labels.size(); }
};

// A time in frames. Times are decimal seconds that doubles hold only nearly,
// so a time that is a whole number of frames can come out a hair off it
// (11.85 s / 0.05 s = 236.99999999999997); such a value is taken as the
// whole number, or a floor or ceiling of it would miss by a frame.
double inFrames(double frames) {
    constexpr double tolerance = 1e-6;  // far below a frame, far above rounding error
    const double whole = std::round(frames);
    return std::abs(frames - whole) < tolerance ? whole : frames;
}

// Rejects non-finite times and empty or reversed segments.
bool usable(const DERSpeakerSegment& segment) {
    return std::isfinite(segment.start) && std::isfinite(segment.end) && segment.start < segment.end;
}

// The frames [first, last) whose centres lie in [start, end).
std::pair<std::int64_t, std::int64_t> framesOf(const DERSpeakerSegment& segment, std::int64_t numFrames,
                                               double frameStep) {
    // Frame i has its centre at (i + 0.5) x frameStep, so the ceiling of t / frameStep - 0.5 is
    // the first frame centred at or after t. With a step of 0.1, the segment 0.12 to 0.38 gives
    // ceil(0.7) = 1 and ceil(3.3) = 4, that is frames 1, 2 and 3. Segments that touch therefore
    // share no frame.
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(inFrames(segment.start / frameStep - 0.5))));
    const auto last = std::min<std::int64_t>(numFrames, static_cast<std::int64_t>(std::ceil(inFrames(segment.end / frameStep - 0.5))));
    return {first, last};
}

// Where a speaker starts or stops being active, or the unscored zone around a
// reference boundary begins or ends.
struct Change {
    enum Kind : std::uint8_t { reference, hypothesis, collar };
    std::int64_t frame;
    Kind kind;
    std::size_t speaker;
    // +1 or -1. Activity is counted rather than flagged because segments of one speaker may
    // overlap.
    int delta;
};

// Frames between consecutive changes share one state, so the grid is walked
// run by run rather than frame by frame. `visit(frames, activeRef, activeHyp,
// scored)` is called for every run of at least one frame.
class FrameRuns {
public:
    FrameRuns(std::vector<Change> changes, std::int64_t numFrames, std::size_t nRef, std::size_t nHyp)
        : changes_(std::move(changes)), numFrames_(numFrames), refCount_(nRef), hypCount_(nHyp) {
        // Ordering by frame alone is enough, since all changes at one frame are added up before
        // the run is visited.
        std::sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.frame < b.frame; });
    }

    template <class Visit>
    void walk(Visit visit) {
        // Cleared at the start so that the same object can be walked again.
        std::fill(refCount_.begin(), refCount_.end(), 0);
        std::fill(hypCount_.begin(), hypCount_.end(), 0);
        int unscored = 0;
        std::vector<std::size_t> activeRef, activeHyp;
        std::int64_t at = 0;
        std::size_t next = 0;
        while (at < numFrames_) {
            // Once this loop ends, the next change lies strictly after `at`. Each run is therefore
            // at least one frame long and the outer loop always advances.
            for (; next < changes_.size() && changes_[next].frame <= at; ++next) {
                const Change& c = changes_[next];
                (c.kind == Change::reference ? refCount_[c.speaker]
                 : c.kind == Change::hypothesis ? hypCount_[c.speaker]
                                                : unscored) += c.delta;
            }
            const std::int64_t until = next < changes_.size() ? std::min(changes_[next].frame, numFrames_) : numFrames_;
            activeRef.clear();
            activeHyp.clear();
            for (std::size_t r = 0; r < refCount_.size(); ++r)
                if (refCount_[r] > 0) activeRef.push_back(r);
            for (std::size_t h = 0; h < hypCount_.size(); ++h)
                if (hypCount_[h] > 0) activeHyp.push_back(h);
            // The two lists are reused for the next run, so a visitor must not keep references to
            // them.
            visit(until - at, activeRef, activeHyp, unscored == 0);
            at = until;
        }
    }

private:
    std::vector<Change> changes_;
    std::int64_t numFrames_;
    std::vector<int> refCount_, hypCount_;
};

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(frameStep > 0) || !std::isfinite(frameStep)) throw std::invalid_argument("The frame step must be above zero");
    if (!(collar >= 0) || !std::isfinite(collar)) throw std::invalid_argument("The collar must not be negative");

    const SpeakerIndex refSpeakers(ref), hypSpeakers(hyp);
    const std::size_t nRef = refSpeakers.count(), nHyp = hypSpeakers.count();
    // Starting at 0 leaves at least one frame in the grid even when no segment has a finite
    // positive end.
    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp})
        for (const auto& segment : *list)
            if (std::isfinite(segment.end)) maxEnd = std::max(maxEnd, segment.end);
    const double lastFrame = std::ceil(inFrames(maxEnd / frameStep));
    // Also catches a quotient that overflowed to infinity, and keeps the conversion to an integer
    // in range.
    if (!(lastFrame < 1e12)) throw std::invalid_argument("The frame step is too small for these segments");
    const std::int64_t numFrames = static_cast<std::int64_t>(lastFrame) + 1;
    DERResult result;
    if (numFrames < 1 || (nRef == 0 && nHyp == 0)) return result;

    std::vector<Change> changes;
    changes.reserve(2 * (ref.size() + hyp.size()) + (collar > 0 ? 4 * ref.size() : 0));
    for (const bool isRef : {true, false}) {
        const auto& list = isRef ? ref : hyp;
        const SpeakerIndex& speakers = isRef ? refSpeakers : hypSpeakers;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!usable(list[i])) continue;
            const auto [first, last] = framesOf(list[i], numFrames, frameStep);
            // A segment lying between two frame centres covers no frame.
            if (first >= last) continue;
            const auto kind = isRef ? Change::reference : Change::hypothesis;
            changes.push_back({first, kind, speakers.ofSegment[i], +1});
            changes.push_back({last, kind, speakers.ofSegment[i], -1});
        }
    }
    // Frames near reference boundaries are not scored; hypothesis boundaries
    // get no collar.
    if (collar > 0) {
        for (const auto& segment : ref) {
            if (!usable(segment)) continue;
            for (const double t : {segment.start, segment.end}) {
                // `collar` is the full width, half on each side, and it is rounded outwards rather
                // than by centres. With a collar of 0.5 and a step of 0.1, a boundary at 2.0 spans
                // 17.5 to 22.5, so frames 17 to 22 go unscored. Where collars overlap their counts
                // add up, and scoring resumes only when the last one ends.
                const auto first =
                    std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(inFrames((t - collar / 2) / frameStep))));
                const auto last = std::min<std::int64_t>(
                    numFrames, static_cast<std::int64_t>(std::ceil(inFrames((t + collar / 2) / frameStep))));
                if (first >= last) continue;
                changes.push_back({first, Change::collar, 0, +1});
                changes.push_back({last, Change::collar, 0, -1});
            }
        }
    }
    FrameRuns runs(std::move(changes), numFrames, nRef, nHyp);

    // Overlap of every hypothesis and reference speaker, over all frames.
    std::vector<std::int64_t> overlap(nHyp * nRef, 0);
    // The scored flag is ignored here, so frames inside a collar still help to decide the pairing.
    runs.walk([&](std::int64_t frames, const std::vector<std::size_t>& activeRef,
                  const std::vector<std::size_t>& activeHyp, bool) {
        for (std::size_t h : activeHyp)
            for (std::size_t r : activeRef) overlap[h * nRef + r] += frames;
    });

    // Pair speakers so that the total overlap is largest.
    const std::size_t n = std::max(nRef, nHyp);
    // The solver minimises, so overlaps are turned into costs by subtracting them from the
    // largest: 30 and 10 become 0 and 20. The matrix is padded to a square with `most`, the cost
    // of no overlap, so that padding does not sway the choice.
    const std::int64_t most = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(n * n, most);
    for (std::size_t h = 0; h < nHyp; ++h)
        for (std::size_t r = 0; r < nRef; ++r) cost[h * n + r] = most - overlap[h * nRef + r];
    const auto assignment = Hungarian::solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> pairedRef(nHyp, -1);
    for (std::size_t h = 0; h < nHyp; ++h) {
        const std::int64_t r = assignment[h];
        // A column at or beyond nRef is padding. A pair with no overlap is also dropped, as the
        // solver assigns every row whether or not the speakers ever meet.
        if (r >= 0 && static_cast<std::size_t>(r) < nRef && overlap[h * nRef + static_cast<std::size_t>(r)] > 0)
            pairedRef[h] = r;
    }

    // Kept as whole frames and converted to seconds only at the end, so rounding does not build up
    // over the runs.
    std::int64_t missed = 0, falseAlarm = 0, confused = 0, refFrames = 0;
    std::vector<char> refActive(nRef, 0);
    runs.walk([&](std::int64_t frames, const std::vector<std::size_t>& activeRef,
                  const std::vector<std::size_t>& activeHyp, bool scored) {
        if (!scored) return;
        const auto refCount = static_cast<std::int64_t>(activeRef.size());
        const auto hypCount = static_cast<std::int64_t>(activeHyp.size());
        for (std::size_t r : activeRef) refActive[r] = 1;
        std::int64_t correct = 0;
        // A hypothesis speaker is correct when its paired reference speaker is active in the same
        // run.
        for (std::size_t h : activeHyp)
            if (pairedRef[h] >= 0 && refActive[static_cast<std::size_t>(pairedRef[h])]) ++correct;
        // Clears only the flags set above, leaving the array ready for the next run.
        for (std::size_t r : activeRef) refActive[r] = 0;
        // With 2 reference and 3 hypothesis speakers active and 1 correct, a run of 10 frames adds
        // 0 missed, 10 false-alarm and 10 confused frames, and 20 of reference speech. The pairing
        // is one-to-one, so `correct` cannot exceed the smaller count and confusion cannot go
        // negative.
        missed += frames * std::max<std::int64_t>(refCount - hypCount, 0);
        falseAlarm += frames * std::max<std::int64_t>(hypCount - refCount, 0);
        confused += frames * (std::min(refCount, hypCount) - correct);
        refFrames += frames * refCount;
    });

    result.miss = static_cast<double>(missed) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confused) * frameStep;
    result.totalRefSpeech = static_cast<double>(refFrames) * frameStep;
    // Reference speech is counted per speaker, and false alarms can take the rate above 1. Without
    // scored reference speech the rate is 0, though falseAlarm still holds its seconds.
    result.der = result.totalRefSpeech > 0
                     ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech
                     : 0;
    // Hypothesis speakers left without a pair do not appear in the mapping.
    for (std::size_t h = 0; h < nHyp; ++h)
        if (pairedRef[h] >= 0) result.mapping[hypSpeakers.labels[h]] = refSpeakers.labels[static_cast<std::size_t>(pairedRef[h])];
    return result;
}

}  // namespace brookvoice
