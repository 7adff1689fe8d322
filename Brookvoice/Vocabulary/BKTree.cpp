/*
 * Finds the vocabulary terms within a given edit distance of a query without comparing it with
 * each term. The constructor builds a tree in which every child hangs under its distance to the
 * parent, then rewrites it into flat arrays that search walks with an explicit stack. nodes_ and
 * entries_ share one index, and nodes refer to slices of codes_ and children_, so these arrays
 * must change together. Both sides are lowercased before comparison.
 */
#include "Brookvoice/Vocabulary/BKTree.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    // Insert the terms one by one, then lay the children out side by side.
    std::vector<std::map<std::int32_t, std::uint32_t>> childMaps;
    // One map per node, from distance to child. Its ascending order carries over to children_,
    // where search relies on it for a binary search.
    nodes_.reserve(terms.size());
    childMaps.reserve(terms.size());
    for (const auto& term : terms) {
        const auto codes = characters_.add(term.textLowercased);
        Node node;
        node.codesBegin = static_cast<std::uint32_t>(codes_.size());
        node.codesLength = static_cast<std::uint32_t>(codes.size());
        node.bag = CharacterBag::of(codes);
        codes_.insert(codes_.end(), codes.begin(), codes.end());
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(node);
        entries_.push_back({term, term.textLowercased});
        childMaps.emplace_back();
        // The first term becomes the root and has nothing to be compared with.
        if (index == 0) continue;
        std::uint32_t current = 0;
        // Walks down until the distance is free at the current node. With "book" as root and
        // "cake" under it at 4, "cape" is also 4 from the root, moves on to "cake" and settles
        // there at 1. A repeated term goes in at distance 0, so duplicates are kept.
        for (;;) {
            const auto d = static_cast<std::int32_t>(editDistance(codesOf(nodes_[index]), codesOf(nodes_[current])));
            auto& children = childMaps[current];
            const auto it = children.find(d);
            if (it == children.end()) {
                children.emplace(d, index);
                break;
            }
            current = it->second;
        }
    }
    // Renumber the nodes depth first, each node's children side by side, so
    // that a search walks memory mostly forwards.
    std::vector<std::uint32_t> order;
    order.reserve(nodes_.size());
    if (!nodes_.empty()) {
        std::vector<std::uint32_t> pending{0};
        while (!pending.empty()) {
            const auto index = pending.back();
            pending.pop_back();
            order.push_back(index);
            // Pushed in reverse, so that the nearest child is popped first and placed right after
            // its parent.
            for (auto it = childMaps[index].rbegin(); it != childMaps[index].rend(); ++it) pending.push_back(it->second);
        }
    }
    // The inverse of order: old index to new index, needed because children must be stored under
    // their new numbers.
    std::vector<std::uint32_t> position(nodes_.size());
    for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = static_cast<std::uint32_t>(k);
    std::vector<Node> nodes;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> codes;
    nodes.reserve(nodes_.size());
    entries.reserve(entries_.size());
    codes.reserve(codes_.size());
    for (const auto index : order) {
        Node node = nodes_[index];
        // Read through the old offset, which the next line overwrites. codes_ itself is replaced
        // only after the loop for the same reason.
        const auto oldCodes = codesOf(node);
        node.codesBegin = static_cast<std::uint32_t>(codes.size());
        codes.insert(codes.end(), oldCodes.begin(), oldCodes.end());
        node.childrenBegin = static_cast<std::uint32_t>(children_.size());
        node.childrenCount = static_cast<std::uint32_t>(childMaps[index].size());
        for (const auto& [distance, child] : childMaps[index]) children_.push_back({distance, position[child]});
        if (!childMaps[index].empty()) node.largestChildDistance = childMaps[index].rbegin()->first;
        nodes.push_back(node);
        // Moving is possible because each index occurs just once in order.
        entries.push_back(std::move(entries_[index]));
    }
    nodes_ = std::move(nodes);
    entries_ = std::move(entries);
    codes_ = std::move(codes);
}

// Matches come in the order of the walk, not sorted by distance. A negative limit or an empty tree
// gives no results.
std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (nodes_.empty() || maxDistance < 0) return results;
    const auto codes = characters_.lookup(text::lowercased(query));
    const CharacterBag bag = CharacterBag::of(codes);
    const auto length = static_cast<std::int64_t>(codes.size());
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[stack.back()];
        stack.pop_back();
        // Beyond this distance neither the node nor any child is in reach,
        // so the exact distance is needed only up to it.
        const std::int64_t reach = std::max(maxDistance, node.largestChildDistance + maxDistance);
        // The difference in length can never exceed the edit distance, so this cheap test and the
        // bag comparison can rule a node out, with its whole subtree, before the costly
        // computation.
        const std::int64_t lengthGap = std::abs(length - static_cast<std::int64_t>(node.codesLength));
        if (lengthGap > reach || static_cast<std::int64_t>(CharacterBag::distance(bag, node.bag)) > reach) continue;
        const auto d = static_cast<std::int64_t>(editDistanceWithin(codes, codesOf(node), static_cast<std::size_t>(reach)));
        // With a limit of 2 and the farthest child at 5, reach is 7. At distance 8 a match could
        // only sit under children at 6 or more, and there are none.
        if (d > reach) continue;
        if (d <= maxDistance) {
            // The node's place in nodes_ is also its entry's index.
            const Entry& entry = entries_[static_cast<std::size_t>(&node - nodes_.data())];
            results.push_back({entry.term, entry.normalizedText, d});
        }
        // By the triangle inequality, a match within the limit can only be under children whose
        // distance differs from d by at most the limit: d = 4 and a limit of 1 leave children 3 to
        // 5.
        const std::int64_t low = std::max<std::int64_t>(d - maxDistance, 0), high = d + maxDistance;
        const auto begin = children_.begin() + node.childrenBegin;
        const auto end = begin + node.childrenCount;
        const auto first =
            std::lower_bound(begin, end, low, [](const Child& c, std::int64_t key) { return c.distance < key; });
        auto last = first;
        while (last != end && last->distance <= high) ++last;
        // Nearest child last onto the stack: it is taken first, and it
        // follows its parent in memory.
        for (auto it = last; it != first;) stack.push_back((--it)->node);
    }
    return results;
}

}  // namespace brookvoice
