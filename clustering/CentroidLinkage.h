#pragma once
// Centroid-linkage agglomerative clustering of N points in D dimensions.
//
// The full dendrogram is computed without an N x N distance matrix: every
// distance is recomputed from the points and the centroids of the clusters
// formed so far, so memory grows with N*D.
#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// Statuses of `compute_centroid_linkage`.
enum {
    CENTROID_LINKAGE_OK = 0,
    CENTROID_LINKAGE_BAD_ARGUMENT = 1,   // null pointer, or D = 0 with N >= 1
    CENTROID_LINKAGE_TOO_LARGE = 2,      // N or D is 2^31 or more
    CENTROID_LINKAGE_SHORT_BUFFER = 3,   // dendrogram shorter than 4*(N-1) doubles
    CENTROID_LINKAGE_NO_MEMORY = 4,
    CENTROID_LINKAGE_NAN = 5,            // a distance came out NaN, or another standard failure
    CENTROID_LINKAGE_INTERNAL = 255,
};

// points: N*D doubles, row-major. dendrogram: at least 4*(N-1) doubles; row k
// is (smaller node, larger node, distance between the merged centroids, size
// of the new cluster); points are nodes 0..N-1 and row k creates node N+k.
// The buffer is written only on success with N >= 2.
uint32_t compute_centroid_linkage(const double* points, uint64_t n, uint64_t d, double* dendrogram,
                                  uint64_t dendrogramLength);

#ifdef __cplusplus
}
#endif
