// Diarization error rate against hand-worked references, and the Hungarian
// assignment against a brute-force search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "Brookvoice/OnlineDiarization/DiarizationDER.h"

namespace {

using namespace brookvoice;
using Segments = std::vector<DERSpeakerSegment>;

TEST(DiarizationDERTest, PerfectAndRelabelledHypothesesScoreZero) {
    const Segments ref = {{"A", 0, 2}, {"B", 2, 5}, {"A", 5, 6.5}, {"B", 6, 8}};
    const auto same = DiarizationDER::compute(ref, ref, 0.01);
    EXPECT_DOUBLE_EQ(same.der, 0);
    EXPECT_DOUBLE_EQ(same.miss + same.falseAlarm + same.confusion, 0);
    EXPECT_NEAR(same.totalRefSpeech, 8.5, 1e-9);
    EXPECT_EQ(same.mapping, (std::map<std::string, std::string>{{"A", "A"}, {"B", "B"}}));

    // Other labels, met in another order: paired by their speech.
    const Segments relabelled = {{"s2", 2, 5}, {"s1", 0, 2}, {"s1", 5, 6.5}, {"s2", 6, 8}};
    const auto renamed = DiarizationDER::compute(ref, relabelled, 0.01);
    EXPECT_DOUBLE_EQ(renamed.der, 0);
    EXPECT_EQ(renamed.mapping, (std::map<std::string, std::string>{{"s1", "A"}, {"s2", "B"}}));
}

// Frames of one second, centres at f + 0.5:
//   frame    0  1  2  3  4  5  6   7  8   9
//   ref      A  A  A  A  B  B  B   B  A   AB
//   hyp      x  x  x  -  y  y  yz  x  yx  x
// x pairs with A (5 frames together) and y with B (3); z stays unpaired.
// Missed: frame 3 and one speaker of frame 9. False alarm: z in frame 6 and
// the second speaker of frame 8. Confusion: x for B in frame 7.
TEST(DiarizationDERTest, HandWorkedMissFalseAlarmConfusionAndOverlap) {
    const Segments ref = {{"A", 0, 4}, {"B", 4, 8}, {"A", 8, 10}, {"B", 9, 10}};
    const Segments hyp = {{"x", 0, 3.5}, {"y", 4, 7}, {"z", 6, 7}, {"x", 7, 8}, {"y", 8, 9}, {"x", 8.5, 10}};
    const auto result = DiarizationDER::compute(ref, hyp, 1.0);
    EXPECT_DOUBLE_EQ(result.miss, 2);
    EXPECT_DOUBLE_EQ(result.falseAlarm, 2);
    EXPECT_DOUBLE_EQ(result.confusion, 1);
    EXPECT_DOUBLE_EQ(result.totalRefSpeech, 11);
    EXPECT_DOUBLE_EQ(result.der, 5.0 / 11);
    EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"x", "A"}, {"y", "B"}}));
}

TEST(DiarizationDERTest, EmptySidesIgnoredSegmentsAndTheGrid) {
    const Segments ref = {{"A", 0.0, 1.0}};
    const auto nothing = DiarizationDER::compute(ref, {}, 0.01);
    EXPECT_NEAR(nothing.totalRefSpeech, 1.0, 1e-9);  // frames 0 to 99
    EXPECT_NEAR(nothing.miss, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(nothing.der, 1.0);
    EXPECT_TRUE(nothing.mapping.empty());

    const auto noReference = DiarizationDER::compute({}, {{"x", 1.0, 3.0}}, 0.01);
    EXPECT_DOUBLE_EQ(noReference.der, 0);
    EXPECT_NEAR(noReference.falseAlarm, 2.0, 1e-9);

    const auto empty = DiarizationDER::compute({}, {}, 0.01);
    EXPECT_DOUBLE_EQ(empty.der, 0);
    EXPECT_DOUBLE_EQ(empty.totalRefSpeech, 0);

    // Backwards and empty segments count for nothing; a speaker that never
    // overlaps the reference is not paired.
    const auto ignored = DiarizationDER::compute({{"A", 2, 1}, {"A", 3, 3}, {"A", 0, 1}}, {{"q", 5, 6}}, 0.1);
    EXPECT_NEAR(ignored.totalRefSpeech, 1.0, 1e-9);
    EXPECT_TRUE(ignored.mapping.empty());

    EXPECT_THROW(DiarizationDER::compute(ref, ref, 0), std::invalid_argument);
    EXPECT_THROW(DiarizationDER::compute(ref, ref, 0.01, -1), std::invalid_argument);
}

TEST(DiarizationDERTest, CollarLeavesReferenceBoundariesUnscored) {
    // Collar 0.5 s at 0.1 s frames: frames 17-22 around 2.0 s and 47-52
    // around 5.0 s are not scored, leaving 24 of the 30 reference frames.
    const Segments ref = {{"A", 2.0, 5.0}};
    const auto collared = DiarizationDER::compute(ref, {}, 0.1, 0.5);
    EXPECT_NEAR(collared.totalRefSpeech, 2.4, 1e-9);
    EXPECT_NEAR(collared.miss, 2.4, 1e-9);
    // Hypothesis boundaries get no collar.
    const auto late = DiarizationDER::compute(ref, {{"x", 2.0, 4.0}, {"x", 5.1, 5.5}}, 0.1, 0.5);
    EXPECT_NEAR(late.falseAlarm, 0.2, 1e-9);  // frames 53 and 54; 51 and 52 lie in the collar
    EXPECT_NEAR(late.miss, 0.7, 1e-9);        // frames 40-46
}

// Boundaries that fall on a frame boundary (or a frame centre) are exact, not
// a frame off through the rounding of decimal seconds.
TEST(DiarizationDERTest, BoundariesOnTheFrameGridAreExact) {
    // 11.6 - 0.25 = 11.35 s is frame 227 exactly: frames 227-236 lie in the
    // collar, so frames 220-226 of the hypothesis count as false alarm.
    const auto result = DiarizationDER::compute({{"A", 11.6, 20.0}}, {{"x", 11.0, 11.6}}, 0.05, 0.5);
    EXPECT_NEAR(result.falseAlarm, 7 * 0.05, 1e-9);
    EXPECT_NEAR(result.totalRefSpeech, (168 - 10) * 0.05, 1e-9);

    // Every boundary of a 10 ms grid over a minute, against a count in whole
    // milliseconds: a reference turn from t to t + 1.23 s, a hypothesis
    // speaking from 1 s before t to t + 3 s.
    auto floorDiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    auto ceilDiv = [&](std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); };
    for (const std::int64_t step : {10, 20, 50, 100}) {
        for (const std::int64_t collar : {0, 250, 500}) {
            int wrong = 0;
            for (std::int64_t t = 0; t < 60000; t += 10) {
                const std::int64_t end = t + 1230, from = std::max<std::int64_t>(0, t - 1000), spoken = t + 3000;
                // Frames whose centre lies in [from, to).
                auto centredIn = [&](std::int64_t a, std::int64_t b) {
                    return std::pair{std::max<std::int64_t>(0, ceilDiv(2 * a - step, 2 * step)), ceilDiv(2 * b - step, 2 * step)};
                };
                const auto [refFirst, refLast] = centredIn(t, end);
                const auto [hypFirst, hypLast] = centredIn(from, spoken);
                auto unscored = [&](std::int64_t f) {
                    if (collar == 0) return false;
                    for (const std::int64_t b : {t, end})
                        if (f >= floorDiv(2 * b - collar, 2 * step) && f < ceilDiv(2 * b + collar, 2 * step)) return true;
                    return false;
                };
                std::int64_t refFrames = 0, falseAlarm = 0;
                for (std::int64_t f = hypFirst; f < hypLast; ++f) {
                    if (unscored(f)) continue;
                    (f >= refFirst && f < refLast ? refFrames : falseAlarm) += 1;
                }
                const auto got = DiarizationDER::compute({{"A", t / 1000.0, end / 1000.0}}, {{"x", from / 1000.0, spoken / 1000.0}},
                                                         step / 1000.0, collar / 1000.0);
                const double frame = step / 1000.0;
                if (std::abs(got.totalRefSpeech - refFrames * frame) > 1e-9 ||
                    std::abs(got.falseAlarm - falseAlarm * frame) > 1e-9 || got.miss != 0 || got.confusion != 0) {
                    if (++wrong <= 3)
                        ADD_FAILURE() << "boundary " << t << " ms, frame " << step << " ms, collar " << collar
                                      << " ms: reference " << got.totalRefSpeech / frame << " frames, expected "
                                      << refFrames << "; false alarm " << got.falseAlarm / frame << ", expected "
                                      << falseAlarm;
                }
            }
            EXPECT_EQ(wrong, 0) << "frame " << step << " ms, collar " << collar << " ms";
        }
    }
}

// The rate computed frame by frame, the way the grid is defined.
DERResult frameByFrame(const Segments& ref, const Segments& hyp, double step, double collar) {
    std::map<std::string, std::size_t> refIndex, hypIndex;
    std::vector<std::string> refLabels, hypLabels;
    for (const auto& s : ref)
        if (refIndex.emplace(s.speaker, refIndex.size()).second) refLabels.push_back(s.speaker);
    for (const auto& s : hyp)
        if (hypIndex.emplace(s.speaker, hypIndex.size()).second) hypLabels.push_back(s.speaker);
    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp})
        for (const auto& s : *list) maxEnd = std::max(maxEnd, s.end);
    const auto frames = static_cast<std::int64_t>(std::ceil(maxEnd / step)) + 1;
    const std::size_t nRef = refLabels.size(), nHyp = hypLabels.size();
    auto grid = [&](const Segments& list, std::map<std::string, std::size_t>& index, std::size_t width) {
        std::vector<std::vector<bool>> active(frames, std::vector<bool>(width));
        for (const auto& s : list)
            for (std::int64_t f = 0; f < frames; ++f)
                if (s.start < s.end && (f + 0.5) * step >= s.start && (f + 0.5) * step < s.end) active[f][index[s.speaker]] = true;
        return active;
    };
    const auto r = grid(ref, refIndex, nRef), h = grid(hyp, hypIndex, nHyp);
    std::vector<std::int64_t> overlap(nHyp * nRef);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::size_t a = 0; a < nHyp; ++a)
            for (std::size_t b = 0; b < nRef; ++b) overlap[a * nRef + b] += h[f][a] && r[f][b];
    const std::size_t n = std::max(nRef, nHyp);
    const std::int64_t most = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(n * n, most);
    for (std::size_t a = 0; a < nHyp; ++a)
        for (std::size_t b = 0; b < nRef; ++b) cost[a * n + b] = most - overlap[a * nRef + b];
    const auto pairs = Hungarian::solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> paired(nHyp, -1);
    for (std::size_t a = 0; a < nHyp; ++a)
        if (pairs[a] >= 0 && static_cast<std::size_t>(pairs[a]) < nRef && overlap[a * nRef + pairs[a]] > 0) paired[a] = pairs[a];
    std::vector<bool> scored(frames, true);
    for (const auto& s : ref)
        for (double t : {s.start, s.end})
            if (collar > 0 && s.start < s.end)
                for (auto f = std::max<std::int64_t>(0, std::floor((t - collar / 2) / step));
                     f < std::min<std::int64_t>(frames, std::ceil((t + collar / 2) / step)); ++f)
                    scored[f] = false;
    DERResult out;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        std::int64_t nr = 0, nh = 0, correct = 0;
        for (std::size_t b = 0; b < nRef; ++b) nr += r[f][b];
        for (std::size_t a = 0; a < nHyp; ++a)
            if (h[f][a]) {
                ++nh;
                correct += paired[a] >= 0 && r[f][paired[a]];
            }
        out.miss += std::max<std::int64_t>(nr - nh, 0) * step;
        out.falseAlarm += std::max<std::int64_t>(nh - nr, 0) * step;
        out.confusion += (std::min(nr, nh) - correct) * step;
        out.totalRefSpeech += nr * step;
    }
    return out;
}

TEST(DiarizationDERTest, AgreesWithAFrameByFrameCountOnRandomTurns) {
    std::mt19937 random(23);
    std::uniform_real_distribution<double> time(0.0, 30.0), length(0.1, 6.0);
    for (int round = 0; round < 30; ++round) {
        Segments ref, hyp;
        for (int i = 0; i < 12; ++i) {
            const double start = time(random);
            ref.push_back({"r" + std::to_string(random() % 4), start, start + length(random)});
            const double other = time(random);
            hyp.push_back({"h" + std::to_string(random() % 5), other, other + length(random)});
        }
        for (const double collar : {0.0, 0.5}) {
            const auto fast = DiarizationDER::compute(ref, hyp, 0.1, collar);
            const auto slow = frameByFrame(ref, hyp, 0.1, collar);
            EXPECT_NEAR(fast.miss, slow.miss, 1e-9) << round;
            EXPECT_NEAR(fast.falseAlarm, slow.falseAlarm, 1e-9) << round;
            EXPECT_NEAR(fast.confusion, slow.confusion, 1e-9) << round;
            EXPECT_NEAR(fast.totalRefSpeech, slow.totalRefSpeech, 1e-9) << round;
        }
    }
}

TEST(DiarizationDERTest, HungarianFindsTheCheapestAssignment) {
    EXPECT_TRUE(Hungarian::solve({}, 0).empty());
    EXPECT_EQ(Hungarian::solve({4, 1, 3, 2, 0, 5, 3, 2, 2}, 3), (std::vector<std::int64_t>{1, 0, 2}));
    std::mt19937 random(11);
    for (int n = 1; n <= 6; ++n) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::int64_t> cost(n * n);
            for (auto& c : cost) c = std::uniform_int_distribution<std::int64_t>(0, 50)(random);
            const auto assignment = Hungarian::solve(cost, n);
            std::vector<std::int64_t> columns(n);
            std::iota(columns.begin(), columns.end(), 0);
            std::int64_t best = std::numeric_limits<std::int64_t>::max();
            do {
                std::int64_t total = 0;
                for (int r = 0; r < n; ++r) total += cost[r * n + columns[r]];
                best = std::min(best, total);
            } while (std::next_permutation(columns.begin(), columns.end()));
            std::int64_t total = 0;
            std::vector<std::int64_t> used = assignment;
            std::sort(used.begin(), used.end());
            for (int r = 0; r < n; ++r) {
                EXPECT_EQ(used[r], r);
                total += cost[r * n + assignment[r]];
            }
            EXPECT_EQ(total, best) << "n=" << n << " round " << round;
        }
    }
}

}  // namespace
