#include "clustering/CentroidLinkage.h"

#include <algorithm>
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

// Squared Euclidean distances, each summed over the coordinates in order
// with one fused multiply-add per term. Eight distances are computed side by
// side: each keeps its own order of operations, but the independent
// chains keep the FMA units busy. Built for CPUs with and without FMA
// instructions; the one that fits is chosen at load time.
constexpr int kLanes = 8;

__attribute__((target_clones("fma", "default"))) void sqdistMany(const double* a, const double* const* b, int count,
                                                                int64_t d, double* out) {
    const double* r[kLanes];
    for (int c = 0; c < kLanes; ++c) r[c] = b[c < count ? c : 0];
    double s[kLanes] = {};
    for (int64_t k = 0; k < d; ++k) {
        const double x = a[k];
#pragma GCC unroll 8
        for (int c = 0; c < kLanes; ++c) {
            const double diff = x - r[c][k];
            s[c] = __builtin_fma(diff, diff, s[c]);
        }
    }
    for (int c = 0; c < count; ++c) out[c] = s[c];
}

__attribute__((target_clones("fma", "default"))) void mergeCentroid(const double* u, const double* v, double n1,
                                                                   double n2, int64_t d, double* out) {
    for (int64_t k = 0; k < d; ++k) out[k] = __builtin_fma(u[k], n1, v[k] * n2) / (n1 + n2);
}

class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* points, index_t n, index_t d)
        : points_(points), n_(n), d_(d),
          centroids_(static_cast<size_t>(n - 1) * static_cast<size_t>(d), 0.0),
          members_(static_cast<size_t>(2) * static_cast<size_t>(n) - 1, 0) {
        std::fill(members_.begin(), members_.begin() + n, 1);
    }

    const double* row(index_t node) const {
        return node < n_ ? points_ + static_cast<size_t>(node) * static_cast<size_t>(d_)
                         : centroids_.data() + static_cast<size_t>(node - n_) * static_cast<size_t>(d_);
    }

    // The nearest of the nodes first, next(first), ... below `limit` to node
    // x, by squared distance (a NaN distance throws nan_error); the first
    // strictly smallest wins.
    template <class Next>
    void sqeuclidean_nearest(index_t x, index_t first, index_t limit, Next next, index_t& best, double& bestDistance) const {
        const double* a = row(x);
        best = first;
        bestDistance = std::numeric_limits<double>::infinity();
        bool haveFirst = false;
        index_t j = first;
        while (j < limit) {
            index_t nodes[kLanes];
            const double* rows[kLanes];
            int count = 0;
            while (count < kLanes && j < limit) {
                nodes[count] = j;
                rows[count] = row(j);
                ++count;
                j = next(j);
            }
            double out[kLanes];
            sqdistMany(a, rows, count, d_, out);
            for (int c = 0; c < count; ++c) {
                if (std::isnan(out[c])) throw nan_error();
                if (!haveFirst) {
                    haveFirst = true;
                    best = nodes[c];
                    bestDistance = out[c];
                } else if (out[c] < bestDistance) {
                    best = nodes[c];
                    bestDistance = out[c];
                }
            }
        }
    }

    void merge(index_t x, index_t y, index_t into) {
        double* out = centroids_.data() + static_cast<size_t>(into - n_) * static_cast<size_t>(d_);
        mergeCentroid(row(x), row(y), members_[x], members_[y], d_, out);
        members_[into] = members_[x] + members_[y];
    }

private:
    const double* points_;
    index_t n_;
    index_t d_;
    std::vector<double> centroids_;
    std::vector<index_t> members_;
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
            dist.sqeuclidean_nearest(i, 0, i, [](index_t j) { return j + 1; }, neighbour[i], key[i]);

        binary_min_heap heap(key.data(), n - 1, 2 * n - 1, 1);
        auto next = [&active](index_t j) { return active.succ[j]; };

        for (index_t i = n; i < 2 * n - 1; ++i) {
            const index_t k = i - n;
            index_t x = heap.argmin();
            while (active.is_inactive(neighbour[x])) {
                dist.sqeuclidean_nearest(x, active.start, x, next, neighbour[x], key[x]);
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
                dist.sqeuclidean_nearest(i, s, i, next, neighbour[i], best);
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
