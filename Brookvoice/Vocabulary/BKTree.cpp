#include "Brookvoice/Vocabulary/BKTree.h"

#include <algorithm>

#include "Brookvoice/Vocabulary/TextUnits.h"

namespace brookvoice {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    nodes_.reserve(terms.size());
    for (const auto& term : terms) {
        Node node{term, term.textLowercased, characters_.add(term.textLowercased), {}};
        if (nodes_.empty()) {
            nodes_.push_back(std::move(node));
            continue;
        }
        std::size_t current = 0;
        for (;;) {
            const auto d = static_cast<std::int64_t>(editDistance(node.codes, nodes_[current].codes));
            auto& children = nodes_[current].children;
            const auto it = std::lower_bound(children.begin(), children.end(), d,
                                             [](const auto& child, std::int64_t key) { return child.first < key; });
            if (it != children.end() && it->first == d) {
                current = it->second;
                continue;
            }
            children.insert(it, {d, nodes_.size()});
            nodes_.push_back(std::move(node));
            break;
        }
    }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (nodes_.empty() || maxDistance < 0) return results;
    const auto codes = characters_.lookup(text::lowercased(query));
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[stack.back()];
        stack.pop_back();
        const auto d = static_cast<std::int64_t>(editDistance(codes, node.codes));
        if (d <= maxDistance) results.push_back({node.term, node.normalizedText, d});
        const std::int64_t low = std::max<std::int64_t>(d - maxDistance, 0), high = d + maxDistance;
        for (const auto& [key, child] : node.children)
            if (key >= low && key <= high) stack.push_back(child);
    }
    return results;
}

}  // namespace brookvoice
