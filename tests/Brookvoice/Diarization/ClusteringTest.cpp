// Agglomerative clustering, VBx, k-means, speaker-count bounds, centroids and
// assignments, checked by hand and against an independent numpy/scipy run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "Brookvoice/Diarization/AHCClustering.h"
#include "Brookvoice/Diarization/KMeansClustering.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Diarization/OfflineDiarizerManager.h"
#include "Brookvoice/Diarization/SpeakerCountConstraints.h"
#include "Brookvoice/Diarization/VBxClustering.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using Rows = std::vector<std::vector<double>>;

// The request goes to the script through a file redirected to its stdin, so no JSON has to be
// quoted for the shell. The captured output is parsed whole, so the script must print one JSON
// document and nothing else. A non-zero exit throws with that output in the message.
nlohmann::json runReference(const nlohmann::json& request) {
    testsupport::TempDir dir;
    auto input = dir.write("request.json", request.dump());
    const std::string command = std::string("/usr/bin/python3 ") + DIARIZATION_REFERENCE_SCRIPT + " < " + input.string();
    const auto reference = testsupport::runShellCommand(command);
    if (reference.status != 0) throw std::runtime_error("the reference failed: " + reference.output);
    return nlohmann::json::parse(reference.output);
}

// Brings labels into one common numbering, so that two results with the same grouping compare
// equal even if their cluster numbers differ: 1, 1, 0 and 0, 0, 1 both become 0, 0, 1.
std::vector<std::int64_t> byFirstAppearance(const std::vector<std::int64_t>& labels) {
    return AHCClustering::remapClusterIds(labels);
}

// Three groups of noisy points around orthogonal directions.
Rows groupedPoints(int perGroup, int dimension, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    Rows rows;
    for (int i = 0; i < perGroup * 3; ++i) {
        // The dimension must be at least 3, since the group number, 0 to 2, is used as a column
        // index below.
        std::vector<double> row(dimension);
        for (auto& v : row) v = noise(generator);
        row[i % 3] += 1.0;  // interleaved groups
        rows.push_back(row);
    }
    return rows;
}

// ---- Agglomerative clustering ----

TEST(AHCClusteringTest, SmallCases) {
    AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.6).empty());
    EXPECT_EQ(ahc.cluster({{1, 2}}, 0.6), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.6), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(ahc.cluster({{1, 1}, {1, 1}}, 0.6), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}}, 0.6), (std::vector<std::int64_t>{0, 1}));
    // Scale does not matter: rows are normalised first.
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 3}, {5, 0.1}, {-0.1, 0}}, 0.6), (std::vector<std::int64_t>{0, 1, 0, 2}));
    // A NaN makes the kernel fail: every row is its own cluster.
    EXPECT_EQ(ahc.cluster({{1, 0}, {NAN, 0}, {1, 0}}, 0.6), (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(AHCClusteringTest, ThresholdToDistance) {
    AHCClustering ahc;
    // For unit vectors a cosine similarity s corresponds to the Euclidean distance sqrt(2 - 2s):
    // 0.6 gives sqrt(0.8) and 0 gives sqrt(2). Thresholds outside -1 to 1 are clamped first, so
    // 1.5 acts as 1 and gives 0, and -3 acts as -1 and gives 2.
    const struct {
        double threshold, distance;
    } cases[] = {{0.6, std::sqrt(0.8)}, {1.0, 0.0}, {1.5, 0.0}, {-1.0, 2.0}, {-3.0, 2.0}, {0.0, std::sqrt(2.0)}};
    for (const auto& c : cases) EXPECT_NEAR(ahc.convertThresholdToDistance(c.threshold), c.distance, 1e-12) << c.threshold;
    EXPECT_TRUE(std::isinf(ahc.convertThresholdToDistance(NAN)));
    // NaN merges everything.
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}, {-1, 0}}, NAN), (std::vector<std::int64_t>{0, 0, 0}));
}

// A dendrogram has four numbers per merge: the two nodes joined, the height and the number of
// points below. Nodes 0 to 2 are the points and merge i creates node 3 + i, so the 3 in the second
// merge is the pair (0,1). With the cut at 1.0 the root is split and node 3 is entered first. It
// is split too: its right child, point 1, gets label 0, point 0 gets 1, and point 2 comes last
// with 2.
TEST(AHCClusteringTest, CutIsTopDownEvenUnderInversions) {
    // Points (0,0), (2,0), (1,1.8): merges (0,1) at 2.0, then (2,3) at 1.8.
    std::vector<double> dendrogram = {0, 1, 2.0, 2, 2, 3, 1.8, 3};
    // At 1.9 the root (1.8) swallows everything although its child is higher.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(dendrogram, 3, 1.9), (std::vector<std::int64_t>{0, 0, 0}));
    // At 1.0 nothing merges; right children are visited first, so point 1
    // takes the first label.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(dendrogram, 3, 1.0), (std::vector<std::int64_t>{1, 0, 2}));
}

TEST(AHCClusteringTest, MatchesScipyCentroidLinkage) {
    const Rows rows = groupedPoints(8, 16, 7);
    for (double threshold : {0.6, 0.9}) {
        auto reference = runReference({{"kind", "ahc"}, {"X", rows}, {"threshold", threshold}});
        // The reference may number its clusters differently, so its labels are renumbered. Those
        // from cluster() are compared as they come and must already be in order of first
        // appearance.
        auto expected = byFirstAppearance(reference["labels"].get<std::vector<std::int64_t>>());
        EXPECT_EQ(AHCClustering().cluster(rows, threshold), expected) << threshold;
    }
}

// ---- VBx ----

OfflineDiarizerConfig vbxConfig(std::int64_t iterations = 20) {
    // Changes the iteration cap alone. The other VBx settings keep their defaults, which must
    // agree with the values the reference test spells out (epsilon 0.0001, Fa 0.07, Fb 0.8,
    // smoothing 7.0). If a default changes, that request has to change with it.
    OfflineDiarizerConfig config;
    config.vbx.maxIterations = iterations;
    return config;
}

TEST(VBxClusteringTest, MatchesNumpyReference) {
    const Rows rows = groupedPoints(6, 8, 3);
    Rows rho;
    for (const auto& r : rows) {
        std::vector<double> scaled(r);
        for (double& v : scaled) v *= 4.0;
        rho.push_back(scaled);
    }
    std::vector<double> psi = {2.0, 1.5, 1.0, 0.5, 0.25, 0.1, 1e-14, 3.0};
    // Deliberately imperfect warm start: two groups merged, one label stray.
    std::vector<std::int64_t> initial;
    for (std::size_t i = 0; i < rows.size(); ++i) initial.push_back(i % 3 == 2 ? 1 : 0);
    initial[4] = 1;
    auto output = VBxClustering(vbxConfig(), psi).refine(rho, initial);
    auto reference = runReference({{"kind", "vbx"},
                                   {"X", rho},
                                   {"phi", psi},
                                   {"labels", initial},
                                   {"maxIters", 20},
                                   {"epsilon", 0.0001},
                                   {"Fa", 0.07},
                                   {"Fb", 0.8},
                                   {"smoothing", 7.0}});
    const auto elbos = reference["elbos"].get<std::vector<double>>();
    // Equal lengths also show that both runs stopped after the same number of iterations. The
    // assertion ends the test on a mismatch, before the loop can index past the shorter vector.
    ASSERT_EQ(output.elbos.size(), elbos.size());
    for (std::size_t i = 0; i < elbos.size(); ++i) EXPECT_NEAR(output.elbos[i], elbos[i], 1e-6 * std::fabs(elbos[i]) + 1e-9);
    const auto pi = reference["pi"].get<std::vector<double>>();
    ASSERT_EQ(output.pi.size(), pi.size());
    for (std::size_t k = 0; k < pi.size(); ++k) EXPECT_NEAR(output.pi[k], pi[k], 1e-9);
    const auto gamma = reference["gamma"].get<Rows>();
    ASSERT_EQ(output.gamma.size(), gamma.size());
    for (std::size_t t = 0; t < gamma.size(); ++t)
        for (std::size_t k = 0; k < gamma[t].size(); ++k) EXPECT_NEAR(output.gamma[t][k], gamma[t][k], 1e-9);
    EXPECT_EQ(output.numClusters, 2);
    EXPECT_FALSE(output.wasAdjusted);
}

TEST(VBxClusteringTest, EdgeCases) {
    VBxClustering vbx(vbxConfig(), std::vector<double>(2, 1.0));
    auto one = vbx.refine({{1.0, 2.0}}, {0});
    EXPECT_EQ(one.numClusters, 1);
    EXPECT_EQ(one.gamma, (Rows{{1.0}}));
    EXPECT_EQ(one.pi, (std::vector<double>{1.0}));
    EXPECT_EQ(one.hardClusters, (std::vector<std::vector<std::int64_t>>{{0}}));

    // Labels 0, 0, 5: two distinct values, 5 is clamped into column 1.
    auto clamped = VBxClustering(vbxConfig(0), std::vector<double>(2, 1.0)).refine({{1, 0}, {1, 0}, {0, 1}}, {0, 0, 5});
    EXPECT_EQ(clamped.numClusters, 2);
    EXPECT_TRUE(clamped.elbos.empty());
    EXPECT_EQ(clamped.pi, (std::vector<double>{0.5, 0.5}));
    // With zero iterations gamma is still the warm start: a softmax over a row with 7.0 in the
    // column of its label and 0 in the other. That makes about 0.99909 for the row's own cluster
    // and 0.00091 for the other one.
    const double on = std::exp(7.0) / (std::exp(7.0) + 1), off = 1 / (std::exp(7.0) + 1);
    EXPECT_NEAR(clamped.gamma[2][1], on, 1e-12);
    EXPECT_NEAR(clamped.gamma[2][0], off, 1e-12);
    EXPECT_EQ(clamped.hardClusters[0], (std::vector<std::int64_t>{0, 0, 1}));

    EXPECT_EQ(vbx.refine({}, {}).numClusters, 0);
    EXPECT_TRUE(vbx.refine({{}, {}}, {0, 1}).hardClusters.empty());
}

TEST(VBxClusteringTest, PsiOfTheWrongLengthFallsBackToIdentity) {
    const Rows rho = {{3, 0, 0}, {3, 0.1, 0}, {0, 3, 0}, {0, 3, 0.1}};
    const std::vector<std::int64_t> initial = {0, 0, 1, 1};
    // 64 values do not fit three columns. Had the first three been used, the factors would be 5.0
    // and the ELBOs would differ, so the exact match below shows that the whole vector is replaced
    // by ones.
    auto wrong = VBxClustering(vbxConfig(), std::vector<double>(64, 5.0)).refine(rho, initial);
    auto identity = VBxClustering(vbxConfig(), std::vector<double>(3, 1.0)).refine(rho, initial);
    EXPECT_EQ(wrong.elbos, identity.elbos);
    EXPECT_EQ(wrong.hardClusters, identity.hardClusters);
}

TEST(VBxClusteringTest, StopsWhenTheElboSettles) {
    auto run = VBxClustering::runVBx({1, 0, 1, 0}, 2, 2, {1, 1}, {1, 0, 1, 0}, 1, 50, 1e9, 0.07, 0.8, 7.0);
    // A stop needs an earlier ELBO to compare with, so two iterations are the minimum even with a
    // tolerance of 1e9. Without the stop there would be 50.
    EXPECT_EQ(run.elbos.size(), 2u);  // the second iteration is within any tolerance
    EXPECT_THROW(VBxClustering::runVBx({}, 0, 1, {1}, {}, 0, 5, 1e-4, 0.07, 0.8, 7.0), std::runtime_error);
}

TEST(VBxClusteringTest, SpeakerCountBoundsReclusterWithKMeans) {
    const Rows embeddings = {{1, 0, 0}, {0.9, 0.1, 0}, {0, 1, 0}, {0.1, 0.9, 0}, {0, 0, 1}, {0, 0.1, 0.9}};
    const Rows rho = embeddings;
    VBxClustering vbx(vbxConfig(), std::vector<double>(3, 1.0));
    SpeakerCountConstraints bounds{std::nullopt, 2, 3};

    auto raised = vbx.refineWithConstraints(rho, embeddings, {0, 0, 0, 0, 0, 0}, bounds);
    EXPECT_TRUE(raised.wasAdjusted);
    EXPECT_EQ(raised.numClusters, 2);
    EXPECT_EQ(raised.originalClusterCount, 1);
    EXPECT_EQ(raised.centroids.size(), 2u);

    auto lowered = vbx.refineWithConstraints(rho, embeddings, {0, 1, 2, 3, 4, 4}, bounds);
    EXPECT_TRUE(lowered.wasAdjusted);
    EXPECT_EQ(lowered.numClusters, 3);
    EXPECT_EQ(lowered.originalClusterCount, 5);
    EXPECT_EQ(byFirstAppearance(lowered.hardClusters[0]), (std::vector<std::int64_t>{0, 0, 1, 1, 2, 2}));

    // Two clusters lie within the bounds of 2 to 3, so the VBx result stands. The empty centroids
    // go with wasAdjusted being false: computeCentroids takes them over when the flag is set and
    // otherwise computes its own.
    auto kept = vbx.refineWithConstraints(rho, embeddings, {0, 0, 1, 1, 1, 1}, bounds);
    EXPECT_FALSE(kept.wasAdjusted);
    EXPECT_FALSE(kept.originalClusterCount);
    EXPECT_TRUE(kept.centroids.empty());
}

// ---- Speaker counts and k-means ----

TEST(SpeakerCountConstraintsTest, Resolve) {
    using O = std::optional<std::int64_t>;
    // {2, 5}: a request for 5 speakers is cut to the 2 items there are. {10, min 5, max 3}: the
    // minimum gives way to the maximum, and as both bounds are then equal, 3 also becomes the
    // exact count. {12, max 30}: the maximum is cut to 12. {0}: the bounds do not fall below 1.
    const struct {
        std::int64_t n;
        O num, min, max;
        O expectedNum;
        std::int64_t lo, hi;
    } cases[] = {
        {10, {}, {}, {}, {}, 1, 10}, {10, 3, {}, {}, 3, 3, 3},     {2, 5, {}, {}, 2, 2, 2},
        {10, {}, 5, 3, 3, 3, 3},     {12, {}, 1, 30, {}, 1, 12},   {0, {}, {}, {}, 1, 1, 1},
    };
    for (const auto& c : cases) {
        auto r = SpeakerCountConstraints::resolve(c.n, c.num, c.min, c.max);
        EXPECT_EQ(r.numSpeakers, c.expectedNum) << c.n;
        EXPECT_EQ(r.minSpeakers, c.lo) << c.n;
        EXPECT_EQ(r.maxSpeakers, c.hi) << c.n;
    }
}

TEST(KMeansClusteringTest, GeneratorAndBoundedDraws) {
    KMeansClustering::SeededRNG rng(0);
    // Pins the first draw for seed 0, which is also the seed when none is given. Another generator
    // would seed k-means differently for the same number.
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    KMeansClustering::SeededRNG absent;
    EXPECT_EQ(absent.next(), 1442695040888963407ULL);
    KMeansClustering::SeededRNG bounded(42);
    for (int i = 0; i < 1000; ++i) EXPECT_LT(bounded.below(7), 7u);
}

TEST(KMeansClusteringTest, ClustersDeterministically) {
    const Rows three = {{1, 0}, {0, 1}, {2, 2}};
    auto same = KMeansClustering::clusterWithCentroids(three, 3, 100, 0);
    EXPECT_EQ(same.clusters, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(same.centroids, three);

    const Rows rows = groupedPoints(10, 6, 11);
    auto a = KMeansClustering::clusterWithCentroidsNInit(rows, 3, 100, 10, 0);
    auto b = KMeansClustering::clusterWithCentroidsNInit(rows, 3, 100, 10, 0);
    EXPECT_EQ(a.clusters, b.clusters);
    EXPECT_EQ(a.centroids, b.centroids);
    std::vector<std::int64_t> expected;
    for (int i = 0; i < 30; ++i) expected.push_back(i % 3);
    EXPECT_EQ(byFirstAppearance(a.clusters), expected);

    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 2, 10).clusters, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 0, 10).clusters, std::vector<std::int64_t>(30, 0));
    // With no iterations no row gets assigned, so the labels stay 0, but the two centroids have
    // already been seeded.
    auto none = KMeansClustering::clusterWithCentroids(rows, 2, 0, 5);
    EXPECT_EQ(none.clusters, std::vector<std::int64_t>(30, 0));
    EXPECT_EQ(none.centroids.size(), 2u);
}

// ---- Centroids and assignments ----

TEST(CentroidsTest, FromVBxAndFallbacks) {
    const Rows training = {{1, 0}, {0, 1}, {1, 1}};
    VBxOutput vbx;
    // Column 1 has pi 0 and is dropped, so three columns give two centroids. The second is
    // (1*[0,1] + .5*[1,1]) / 1.5 = [1/3, 1]. The labels {0, 1, 0} play no part while gamma is
    // filled in.
    vbx.gamma = {{1, 0, 0}, {0, 0, 1}, {0.5, 0, 0.5}};
    vbx.pi = {0.5, 0.0, 0.5};
    auto centroids = OfflineDiarizerManager::computeCentroids(training, vbx, {0, 1, 0});
    ASSERT_EQ(centroids.size(), 2u);
    EXPECT_NEAR(centroids[0][0], 1.0, 1e-12);  // (1*[1,0] + .5*[1,1]) / 1.5
    EXPECT_NEAR(centroids[0][1], 1.0 / 3, 1e-12);
    EXPECT_NEAR(centroids[1][0], 1.0 / 3, 1e-12);
    EXPECT_NEAR(centroids[1][1], 1.0, 1e-12);

    vbx.wasAdjusted = true;
    vbx.centroids = {{7, 7}};
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids(training, vbx, {0, 1, 0}), (Rows{{7, 7}}));

    VBxOutput notRun;
    // Without gamma the labels decide: rows 0 and 2 share label 3 and average to {2, 0}, while row
    // 1 alone has label 1. Centroids come in ascending label order, so their indices are positions
    // and no longer the labels 1 and 3.
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids({{1, 0}, {0, 2}, {3, 0}}, notRun, {3, 1, 3}),
              (Rows{{0, 2}, {2, 0}}));
    EXPECT_TRUE(OfflineDiarizerManager::computeCentroids({}, notRun, {}).empty());
    EXPECT_EQ(OfflineDiarizerManager::computeFallbackCentroids({{1, 0}, {3, 2}}), (Rows{{2, 1}}));
}

TEST(CentroidsTest, AssignmentsAndChunkGrid) {
    // The last two centroids are equal so that {3, 3} ties between indices 1 and 2.
    const Rows centroids = {{1, 0}, {1, 1}, {1, 1}};
    auto labels = OfflineDiarizerManager::assignEmbeddings({{0, 5}, {2, 0}, {3, 3}, {NAN, 1}}, centroids);
    EXPECT_EQ(labels, (std::vector<std::int64_t>{1, 0, 1, 0}));  // ties keep the lower index; NaN never wins
    EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{1}, {2}}, {}), (std::vector<std::int64_t>{0, 0}));

    SegmentationOutput segmentation;
    segmentation.numChunks = 2;
    segmentation.numSpeakers = 3;
    std::vector<TimedEmbedding> timed(5);
    timed[0].chunkIndex = 0, timed[0].speakerIndex = 1;
    timed[1].chunkIndex = 1, timed[1].speakerIndex = 3;  // outside the window's slots
    timed[2].chunkIndex = 5, timed[2].speakerIndex = 0;  // outside the recording
    timed[3].chunkIndex = 1, timed[3].speakerIndex = 0;
    timed[4].chunkIndex = 1, timed[4].speakerIndex = 2;  // has no assignment
    // The grid has one row per window and one column per speaker slot, with -2 where nothing was
    // assigned. Just timed[0] lands, with label 1 in slot 1 of window 0. timed[3] has a valid
    // place, but its label 4 is not below the cluster count of 2, so its slot stays at -2.
    auto grid = OfflineDiarizerManager::buildChunkAssignments(segmentation, timed, {1, 0, 0, 4}, 2);
    EXPECT_EQ(grid, (std::vector<std::vector<std::int64_t>>{{-2, 1, -2}, {-2, -2, -2}}));

    timed.resize(2);
    AppLogger logger("test");
    auto publicEmbeddings = OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0, 9}, logger);
    ASSERT_EQ(publicEmbeddings.size(), 2u);
    EXPECT_EQ(publicEmbeddings[0].speakerId, "S1");
    EXPECT_EQ(publicEmbeddings[1].speakerId, "S10");
    // One label for two embeddings is a mismatch, and the result is empty rather than partly
    // labelled.
    EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0}, logger).empty());
}

TEST(CentroidsTest, TrainingSelectionAndExport) {
    std::vector<TimedEmbedding> timed(3);
    timed[0].embedding256 = {1, 2};
    timed[1].embedding256 = {NAN, 2};
    timed[2].embedding256 = {};
    // Embeddings with a NaN or infinite value are left out. An empty one has no such value and is
    // kept.
    EXPECT_EQ(OfflineDiarizerManager::selectTrainingEmbeddings(timed), (std::vector<std::size_t>{0, 2}));
    std::vector<TimedEmbedding> allBad(2);
    allBad[0].embedding256 = {INFINITY};
    allBad[1].embedding256 = {NAN};
    // If the filter would leave nothing, all indices come back, so clustering still has input.
    EXPECT_EQ(OfflineDiarizerManager::selectTrainingEmbeddings(allBad), (std::vector<std::size_t>{0, 1}));

    testsupport::TempDir dir;
    timed[1].embedding256 = {3, 4};
    timed[0].rho128 = {0.5};
    const auto path = (dir.path() / "out.json").string();
    OfflineDiarizerManager::exportEmbeddings(timed, {2}, path);
    auto json = nlohmann::json::parse(testsupport::readText(path));
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["cluster"], 2);
    EXPECT_EQ(json[1]["cluster"], -1);
    EXPECT_EQ(json[0]["rho128"][0], 0.5);

    timed[2].embedding256 = {NAN};
    EXPECT_THROW(OfflineDiarizerManager::exportEmbeddings(timed, {}, path), OfflineDiarizationError);
    EXPECT_ANY_THROW(OfflineDiarizerManager::exportEmbeddings({}, {}, (dir.path() / "no" / "x.json").string()));
}

}  // namespace
