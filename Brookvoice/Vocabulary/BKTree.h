#pragma once
// A metric tree over the lower-cased texts of vocabulary terms under the
// edit distance over characters, searched within a radius, so that a large
// vocabulary need not be scanned in full for every word.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/Vocabulary/CharacterCodes.h"
#include "Brookvoice/Vocabulary/CustomVocabularyTerm.h"

namespace brookvoice {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::int64_t distance = 0;
    };

    // Inserts the terms in order; equal texts hang under each other at
    // distance 0.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term whose lower-cased text lies within `maxDistance` of the
    // lower-cased query, in traversal order. A negative distance finds none.
    std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;
    std::int64_t count() const { return termCount_; }
    bool isEmpty() const { return nodes_.empty(); }

private:
    // What a search reads at every node, kept small and side by side; the
    // terms themselves are read only for results.
    struct Node {
        // The node's characters in `codes_`.
        std::uint32_t codesBegin = 0, codesLength = 0;
        // Its children in `children_`, sorted by distance, and the largest
        // distance among them (-1 without children).
        std::uint32_t childrenBegin = 0, childrenCount = 0;
        std::int32_t largestChildDistance = -1;
        CharacterBag bag;
    };
    struct Child {
        std::int32_t distance;
        std::uint32_t node;
    };
    struct Entry {
        CustomVocabularyTerm term;
        std::string normalizedText;
    };

    std::span<const std::uint32_t> codesOf(const Node& node) const {
        return std::span<const std::uint32_t>(codes_).subspan(node.codesBegin, node.codesLength);
    }

    std::vector<Node> nodes_;  // nodes_[0] is the root
    std::vector<Entry> entries_;
    std::vector<Child> children_;
    std::vector<std::uint32_t> codes_;
    std::int64_t termCount_ = 0;
    CharacterCodes characters_;
};

}  // namespace brookvoice
