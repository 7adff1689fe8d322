#include "clustering/CentroidLinkage.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Node numbers are 32-bit; every product and sum that sizes storage is
// computed in 64 bits, so no size can wrap.
using index_t = int32_t;

struct nan_error {};

// Squared Euclidean distances from one row to the eight rows of a group,
// each summed over the coordinates in order with one fused multiply-add per
// term, so every lane gives exactly what a one-at-a-time loop gives. A
// group stores its eight rows coordinate by coordinate (`group[k * 8 + lane]`),
// so the eight sums run side by side in vector registers.
constexpr int kLanes = 8;

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void sqdistGroupAvx2(const double* a, const double* group, int64_t d, double* out) {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (int64_t k = 0; k < d; ++k) {
        const __m256d x = _mm256_broadcast_sd(a + k);
        const __m256d d0 = _mm256_sub_pd(x, _mm256_loadu_pd(group + k * kLanes));
        const __m256d d1 = _mm256_sub_pd(x, _mm256_loadu_pd(group + k * kLanes + 4));
        s0 = _mm256_fmadd_pd(d0, d0, s0);
        s1 = _mm256_fmadd_pd(d1, d1, s1);
    }
    _mm256_storeu_pd(out, s0);
    _mm256_storeu_pd(out + 4, s1);
}
#endif

__attribute__((target_clones("fma", "default"))) void sqdistGroupScalar(const double* a, const double* group, int64_t d,
                                                                       double* out) {
    double s[kLanes] = {};
    for (int64_t k = 0; k < d; ++k) {
        const double x = a[k];
#pragma GCC unroll 8
        for (int c = 0; c < kLanes; ++c) {
            const double diff = x - group[k * kLanes + c];
            s[c] = __builtin_fma(diff, diff, s[c]);
        }
    }
    for (int c = 0; c < kLanes; ++c) out[c] = s[c];
}

using GroupKernel = void (*)(const double*, const double*, int64_t, double*);

GroupKernel groupKernel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return sqdistGroupAvx2;
#endif
    return sqdistGroupScalar;
}

__attribute__((target_clones("fma", "default"))) void mergeCentroid(const double* u, const double* v, double n1,
                                                                   double n2, int64_t d, double* out) {
    for (int64_t k = 0; k < d; ++k) out[k] = __builtin_fma(u[k], n1, v[k] * n2) / (n1 + n2);
}

// The points and the centroids of the clusters formed so far. Besides the
// rows (read by the centroid update), every live node also sits in one slot
// of a grouped copy that the nearest-neighbour scans read: a merge puts the
// new centroid in the slot of its larger child and frees the other's, and
// the copy is compacted when half its slots are free. Memory stays O(N*D).
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* points, index_t n, index_t d)
        : points_(points), n_(n), d_(d),
          centroids_(static_cast<size_t>(n - 1) * static_cast<size_t>(d), 0.0),
          members_(static_cast<size_t>(2) * static_cast<size_t>(n) - 1, 0),
          nodeSlot_(static_cast<size_t>(2) * static_cast<size_t>(n) - 1, -1),
          kernel_(groupKernel()) {
        std::fill(members_.begin(), members_.begin() + n, 1);
        std::vector<index_t> nodes(static_cast<size_t>(n));
        for (index_t i = 0; i < n; ++i) nodes[i] = i;
        layOut(nodes);
    }

    const double* row(index_t node) const {
        return node < n_ ? points_ + static_cast<size_t>(node) * static_cast<size_t>(d_)
                         : centroids_.data() + static_cast<size_t>(node - n_) * static_cast<size_t>(d_);
    }

    // The node nearest to x among the live nodes below `limit` (x itself
    // excluded), by squared distance; among equal distances the lowest node,
    // which is what a scan in node order keeping the first strict minimum
    // finds. Only slots below `slotEnd` are read (all when negative). A NaN
    // distance throws nan_error.
    void sqeuclidean_nearest(index_t x, index_t limit, index_t& best, double& bestDistance, int64_t slotEnd = -1) const {
        const double* a = row(x);
        const int64_t end = slotEnd < 0 ? static_cast<int64_t>(slotNode_.size())
                                        : std::min<int64_t>(slotEnd, static_cast<int64_t>(slotNode_.size()));
        best = -1;
        bestDistance = std::numeric_limits<double>::infinity();
        double out[kLanes];
        for (int64_t g = 0; g * kLanes < end; ++g) {
            kernel_(a, groups_.data() + static_cast<size_t>(g) * static_cast<size_t>(d_) * kLanes, d_, out);
            for (int c = 0; c < kLanes; ++c) {
                const int64_t slot = g * kLanes + c;
                if (slot >= end) break;
                const index_t node = slotNode_[static_cast<size_t>(slot)];
                if (node < 0 || node >= limit || node == x) continue;
                const double value = out[c];
                if (std::isnan(value)) throw nan_error();
                if (best < 0 || value < bestDistance || (value == bestDistance && node < best)) {
                    best = node;
                    bestDistance = value;
                }
            }
        }
    }

    void merge(index_t x, index_t y, index_t into) {
        double* out = centroids_.data() + static_cast<size_t>(into - n_) * static_cast<size_t>(d_);
        mergeCentroid(row(x), row(y), members_[x], members_[y], d_, out);
        members_[into] = members_[x] + members_[y];
        const index_t slot = nodeSlot_[x];
        slotNode_[static_cast<size_t>(nodeSlot_[y])] = -1;
        nodeSlot_[y] = nodeSlot_[x] = -1;
        place(into, slot);
        if (++freeSlots_ * 2 > slotNode_.size()) compact();
    }

private:
    void place(index_t node, index_t slot) {
        slotNode_[static_cast<size_t>(slot)] = node;
        nodeSlot_[static_cast<size_t>(node)] = slot;
        const double* r = row(node);
        double* group = groups_.data() + static_cast<size_t>(slot / kLanes) * static_cast<size_t>(d_) * kLanes;
        for (index_t k = 0; k < d_; ++k) group[static_cast<size_t>(k) * kLanes + slot % kLanes] = r[k];
    }

    // Slots in node order; the tail of the last group holds no node.
    void layOut(const std::vector<index_t>& nodes) {
        const size_t slots = (nodes.size() + kLanes - 1) / kLanes * kLanes;
        slotNode_.assign(slots, -1);
        groups_.assign(slots * static_cast<size_t>(d_), 0.0);
        freeSlots_ = 0;
        for (size_t s = 0; s < nodes.size(); ++s) place(nodes[s], static_cast<index_t>(s));
    }

    void compact() {
        std::vector<index_t> live;
        for (index_t node : slotNode_)
            if (node >= 0) live.push_back(node);
        std::sort(live.begin(), live.end());
        layOut(live);
    }

    const double* points_;
    index_t n_;
    index_t d_;
    std::vector<double> centroids_;
    std::vector<index_t> members_;
    std::vector<index_t> slotNode_;
    std::vector<index_t> nodeSlot_;
    std::vector<double> groups_;
    size_t freeSlots_ = 0;
    GroupKernel kernel_;
};

class doubly_linked_list {
public:
    explicit doubly_linked_list(index_t size)
        : start(0), succ(static_cast<size_t>(size) + 1), pred(static_cast<size_t>(size) + 1) {
        for (index_t i = 0; i < size; ++i) {
            pred[i + 1] = i;
            succ[i] = i + 1;
        }
    }

    void remove(index_t idx) {
        if (idx == start) {
            start = succ[idx];
        } else {
            succ[pred[idx]] = succ[idx];
            pred[succ[idx]] = pred[idx];
        }
        succ[idx] = 0;
    }

    bool is_inactive(index_t idx) const { return succ[idx] == 0; }

    index_t start;
    std::vector<index_t> succ;
    std::vector<index_t> pred;
};

class binary_min_heap {
public:
    // Nodes first .. first+size-1 in positions 0 .. size-1, keyed by `keys`.
    binary_min_heap(double* keys, index_t size, index_t nodeSlots, index_t first)
        : keys_(keys), size_(size), node_(size), position_(nodeSlots) {
        for (index_t p = 0; p < size; ++p) {
            node_[p] = p + first;
            position_[p + first] = p;
        }
        for (index_t p = size / 2 - 1; p >= 0; --p) update_geq_(p);
    }

    index_t argmin() const { return node_[0]; }

    void remove(index_t x) {
        --size_;
        index_t p = position_[x];
        node_[p] = node_[size_];
        position_[node_[p]] = p;
        if (H(size_) <= keys_[x])
            update_leq_(p);
        else
            update_geq_(p);
    }

    void replace(index_t oldNode, index_t newNode, double value) {
        index_t p = position_[oldNode];
        node_[p] = newNode;
        position_[newNode] = p;
        double old = keys_[oldNode];
        keys_[newNode] = value;
        if (value <= old)
            update_leq_(p);
        else
            update_geq_(p);
    }

    void update_geq(index_t x) { update_geq_(position_[x]); }

private:
    double H(index_t p) const { return keys_[node_[p]]; }

    void swap(index_t p, index_t q) {
        std::swap(node_[p], node_[q]);
        position_[node_[p]] = p;
        position_[node_[q]] = q;
    }

    void update_geq_(index_t p) {
        for (;;) {
            index_t l = 2 * p + 1;
            if (l >= size_) return;
            index_t r = l + 1;
            index_t q;
            if (H(l) >= H(p)) {
                if (r >= size_ || H(r) >= H(p)) return;
                q = r;
            } else {
                q = (r < size_ && H(r) < H(l)) ? r : l;
            }
            swap(p, q);
            p = q;
        }
    }

    void update_leq_(index_t p) {
        while (p > 0) {
            index_t parent = (p - 1) / 2;
            if (!(H(p) < H(parent))) return;
            swap(p, parent);
            p = parent;
        }
    }

    double* keys_;
    index_t size_;
    std::vector<index_t> node_;
    std::vector<index_t> position_;
};

struct Merge {
    index_t first;
    index_t second;
    double distance;
};

void linkage(const double* points, index_t n, index_t d, double* dendrogram) {
    CentroidDissimilarity dist(points, n, d);
    std::vector<Merge> merges(static_cast<size_t>(n) - 1);
    {
        const size_t slots = static_cast<size_t>(2) * static_cast<size_t>(n) - 2;
        std::vector<index_t> neighbour(slots, 0);
        std::vector<double> key(slots, 0.0);
        doubly_linked_list active(2 * n - 1);

        for (index_t i = 1; i < n; ++i)
            // Points below i sit in the slots below i.
            dist.sqeuclidean_nearest(i, i, neighbour[i], key[i], i);

        binary_min_heap heap(key.data(), n - 1, 2 * n - 1, 1);

        for (index_t i = n; i < 2 * n - 1; ++i) {
            const index_t k = i - n;
            index_t x = heap.argmin();
            while (active.is_inactive(neighbour[x])) {
                dist.sqeuclidean_nearest(x, x, neighbour[x], key[x]);
                heap.update_geq(x);
                x = heap.argmin();
            }
            const index_t y = neighbour[x];
            active.remove(x);
            active.remove(y);
            merges[k] = {x, y, key[x]};

            if (i < 2 * n - 2) {
                dist.merge(x, y, i);
                const index_t s = active.start;
                double best;
                // (a - b)^2 equals (b - a)^2 exactly, so the order of the pair doesn't matter.
                dist.sqeuclidean_nearest(i, i, neighbour[i], best);
                heap.remove(std::max(s, y));
                heap.replace(x, i, best);
            }
        }
    }
    for (auto& m : merges) m.distance = std::sqrt(m.distance);

    std::vector<double> sizes(merges.size());
    auto sizeOf = [&](index_t node) { return node < n ? 1.0 : sizes[node - n]; };
    for (size_t k = 0; k < merges.size(); ++k) {
        const Merge& m = merges[k];
        sizes[k] = sizeOf(m.first) + sizeOf(m.second);
        double* row = dendrogram + 4 * k;
        row[0] = std::min(m.first, m.second);
        row[1] = std::max(m.first, m.second);
        row[2] = m.distance;
        row[3] = sizes[k];
    }
}

}  // namespace

extern "C" uint32_t compute_centroid_linkage(const double* points, uint64_t n, uint64_t d, double* dendrogram,
                                             uint64_t dendrogramLength) {
    if (!points || !dendrogram) return CENTROID_LINKAGE_BAD_ARGUMENT;
    if (n == 0) return CENTROID_LINKAGE_OK;
    if (d == 0) return CENTROID_LINKAGE_BAD_ARGUMENT;
    const uint64_t limit = uint64_t(1) << 31;
    if (n >= limit || d >= limit) return CENTROID_LINKAGE_TOO_LARGE;
    if (dendrogramLength < 4 * n - 4) return CENTROID_LINKAGE_SHORT_BUFFER;
    if (n == 1) return CENTROID_LINKAGE_OK;
    // The merges are computed into a scratch copy, so a failure half-way
    // leaves the caller's buffer untouched.
    try {
        std::vector<double> out(4 * (n - 1));
        linkage(points, static_cast<index_t>(n), static_cast<index_t>(d), out.data());
        std::memcpy(dendrogram, out.data(), out.size() * sizeof(double));
        return CENTROID_LINKAGE_OK;
    } catch (const nan_error&) {
        return CENTROID_LINKAGE_NAN;
    } catch (const std::bad_alloc&) {
        return CENTROID_LINKAGE_NO_MEMORY;
    } catch (const std::length_error&) {
        return CENTROID_LINKAGE_NO_MEMORY;
    } catch (const std::exception&) {
        return CENTROID_LINKAGE_NAN;
    } catch (...) {
        return CENTROID_LINKAGE_INTERNAL;
    }
}
