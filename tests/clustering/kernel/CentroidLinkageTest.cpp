/*
 * Checks compute_centroid_linkage, which merges n points of d coordinates into one tree and writes
 * four doubles per merge: the two nodes joined, their distance and the size of the new cluster.
 * Points are nodes 0 to n - 1 and merge k makes node n + k, so later rows can refer to earlier
 * ones. Status codes and an untouched buffer are tested on direct calls; results go through a
 * helper, against rows worked out by hand and then against a SciPy script run as a separate
 * process.
 */
#include "clustering/CentroidLinkage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

// The n > 0 test keeps the unsigned n - 1 from wrapping. The buffer starts at -7, which no node,
// distance or size can be, so an entry left unwritten shows up in a comparison. Without a status
// pointer, success is expected here.
std::vector<double> run(const std::vector<double>& points, uint64_t n, uint64_t d, uint32_t* status = nullptr) {
    std::vector<double> out(4 * (n > 0 ? n - 1 : 0), -7.0);
    uint32_t s = compute_centroid_linkage(points.data(), n, d, out.data(), out.size());
    if (status) *status = s;
    else EXPECT_EQ(s, 0u);
    return out;
}

TEST(CentroidLinkage, ArgumentChecksComeFirstAndLeaveTheBufferAlone) {
    std::vector<double> p{0, 0, 1, 1};
    double buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(compute_centroid_linkage(nullptr, 2, 2, buffer, 4), 1u);
    EXPECT_EQ(compute_centroid_linkage(p.data(), 2, 2, nullptr, 4), 1u);
    EXPECT_EQ(compute_centroid_linkage(p.data(), 0, 0, buffer, 0), 0u);
    EXPECT_EQ(compute_centroid_linkage(p.data(), 2, 0, buffer, 4), 1u);
    // The array holds only four values, so an oversized count must be refused before any point is
    // read.
    EXPECT_EQ(compute_centroid_linkage(p.data(), uint64_t(1) << 31, 2, buffer, 4), 2u);
    EXPECT_EQ(compute_centroid_linkage(p.data(), 2, uint64_t(1) << 31, buffer, 4), 2u);
    EXPECT_EQ(compute_centroid_linkage(p.data(), 2, 2, buffer, 3), 3u);
    // One point needs no merge, so a capacity of zero is enough.
    EXPECT_EQ(compute_centroid_linkage(p.data(), 1, 2, buffer, 0), 0u);
    for (double v : buffer) EXPECT_EQ(v, 9);

    EXPECT_EQ(compute_centroid_linkage(p.data(), 2, 2, buffer, 4), 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_DOUBLE_EQ(buffer[2], std::sqrt(2.0));
    EXPECT_EQ(buffer[3], 2);
}

TEST(CentroidLinkage, ANonFiniteCoordinateFailsWithoutWriting) {
    // Two infinite coordinates meet as inf - inf.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf}) {
        std::vector<double> p{0, 0, inf == bad ? inf : 1, 1, bad, 2, 3, 3};
        std::array<double, 12> buffer;
        buffer.fill(4);
        EXPECT_EQ(compute_centroid_linkage(p.data(), 4, 2, buffer.data(), buffer.size()), 5u);
        for (double v : buffer) EXPECT_EQ(v, 4);
    }
}

TEST(CentroidLinkage, HandCheckedMerges) {
    // Identical points: ties go to the lowest node.
    auto same = run({1, 1, 1, 1, 1, 1}, 3, 2);
    EXPECT_EQ(same, (std::vector<double>{0, 1, 0, 2, 2, 3, 0, 3}));

    // An inversion: the second merge is lower than the first.
    auto inv = run({0, 0, 2, 0, 1, 1.8}, 3, 2);
    // Points 0 and 1 are 2 apart, and each is about 2.06 from the third. Their centroid (1, 0) is
    // only 1.8 from (1, 1.8).
    EXPECT_EQ(inv[0], 0);
    EXPECT_EQ(inv[1], 1);
    EXPECT_DOUBLE_EQ(inv[2], 2.0);
    EXPECT_EQ(inv[4], 2);
    EXPECT_EQ(inv[5], 3);
    EXPECT_DOUBLE_EQ(inv[6], 1.8);
    EXPECT_LT(inv[6], inv[2]);
    EXPECT_EQ(inv[7], 3);

    // Two tight pairs on a line: pairs first, then the pairs' centroids.
    auto pairs = run({0, 1, 10, 11}, 4, 1);
    // The centroids 0.5 and 10.5 are nodes 4 and 5, 10 apart.
    EXPECT_EQ(pairs, (std::vector<double>{0, 1, 1, 2, 2, 3, 1, 2, 4, 5, 10, 4}));

    // Sizes add up through the tree; the centroid is size-weighted:
    // {0,1} at 0.5 joined by 2 (at 2) is 1.5 away, and the triple's centroid
    // (1) is 9 from the last point.
    auto weighted = run({0, 1, 2, 10}, 4, 1);
    EXPECT_EQ(weighted, (std::vector<double>{0, 1, 1, 2, 2, 4, 1.5, 3, 3, 5, 9, 4}));
}

struct Merge {
    // A set, so the order in which a merge names its two nodes doesn't matter.
    std::set<int> pair;
    double height;
    int size;
};

// Returns an empty list when the script isn't configured or exits with an error; the caller's size
// check turns that into a failure.
std::vector<Merge> referenceLinkage(const std::vector<double>& points, int n, int d) {
    const char* script = std::getenv("SCIPY_LINKAGE_SCRIPT");
    if (!script) return {};
    testsupport::TempDir dir;
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged.
    in.precision(17);
    in << n << " " << d << "\n";
    for (double v : points) in << v << "\n";
    auto input = dir.write("points.txt", in.str());
    auto output = dir / "merges.txt";
    std::string command = std::string("/usr/bin/python3 ") + script + " < " + input.string() + " > " + output.string();
    if (std::system(command.c_str()) != 0) return {};
    std::vector<Merge> merges;
    std::ifstream out(output);
    int a, b, size;
    double h;
    while (out >> a >> b >> h >> size) merges.push_back({{a, b}, h, size});
    return merges;
}

TEST(CentroidLinkage, AgreesWithAnIndependentReferenceOnRandomData) {
    if (std::system("/usr/bin/python3 -c 'import scipy' 2>/dev/null") != 0) GTEST_SKIP() << "python3-scipy missing";
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal;
    for (auto [n, d] : {std::pair{30, 3}, std::pair{200, 16}, std::pair{400, 64}}) {
        std::vector<double> points(static_cast<size_t>(n) * d);
        for (auto& v : points) v = normal(rng);
        // Unit length rows, as the diarizer passes them.
        for (int i = 0; i < n; ++i) {
            double norm = 0;
            for (int k = 0; k < d; ++k) norm += points[i * d + k] * points[i * d + k];
            for (int k = 0; k < d; ++k) points[i * d + k] /= std::sqrt(norm);
        }
        auto ours = run(points, n, d);
        auto reference = referenceLinkage(points, n, d);
        // Must stop the test here, since the loop below indexes the reference by merge.
        ASSERT_EQ(reference.size(), static_cast<size_t>(n - 1)) << "reference script failed";
        for (int k = 0; k < n - 1; ++k) {
            std::set<int> pair{static_cast<int>(ours[4 * k]), static_cast<int>(ours[4 * k + 1])};
            EXPECT_EQ(pair, reference[k].pair) << "merge " << k << " of n=" << n;
            EXPECT_NEAR(ours[4 * k + 2], reference[k].height, 1e-9) << "merge " << k << " of n=" << n;
            EXPECT_EQ(ours[4 * k + 3], reference[k].size);
        }
    }
}

}  // namespace
