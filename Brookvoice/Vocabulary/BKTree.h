#pragma once
// A metric tree over the lower-cased texts of vocabulary terms under the
// edit distance over characters, searched within a radius, so that a large
// vocabulary need not be scanned in full for every word.
#include <cstdint>
#include <optional>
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
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        CharacterCodes::Codes codes;
        // Child nodes by their distance to this node, sorted by distance.
        std::vector<std::pair<std::int64_t, std::size_t>> children;
    };

    std::vector<Node> nodes_;  // nodes_[0] is the root
    std::int64_t termCount_ = 0;
    CharacterCodes characters_;
};

}  // namespace brookvoice
