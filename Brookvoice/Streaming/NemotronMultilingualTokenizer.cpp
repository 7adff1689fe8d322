/*
 * Turns token ids into text while taking the language tags out of the id sequence. The constructor
 * sorts the tag ids so that isLangTag can use a binary search. decode splits the ids with that
 * test, reads the language from the first tag whose piece is known, and hands the remaining ids to
 * the base tokenizer in one call.
 */
#include "Brookvoice/Streaming/NemotronMultilingualTokenizer.h"

#include <algorithm>

namespace brookvoice {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::vector<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {
    std::sort(langTagTokenIds_.begin(), langTagTokenIds_.end());
    langTagTokenIds_.erase(std::unique(langTagTokenIds_.begin(), langTagTokenIds_.end()), langTagTokenIds_.end());
}

bool NemotronMultilingualTokenizer::isLangTag(std::int64_t id) const {
    return std::binary_search(langTagTokenIds_.begin(), langTagTokenIds_.end(), id);
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded out;
    std::vector<std::int64_t> kept;
    kept.reserve(ids.size());
    for (auto id : ids) {
        if (!isLangTag(id)) {
            kept.push_back(id);
            continue;
        }
        if (out.detectedLanguage) continue;
        if (auto piece = base_.rawToken(id)) {
            // "<en>" has four characters, so substr(1, 2) yields "en"; a piece without both
            // brackets is reported whole.
            if (piece->size() >= 2 && piece->front() == '<' && piece->back() == '>')
                out.detectedLanguage = piece->substr(1, piece->size() - 2);
            else
                out.detectedLanguage = *piece;
        }
    }
    std::string text = base_.decode(kept);
    // Runs of two or more spaces become one.
    std::string collapsed;
    collapsed.reserve(text.size());
    for (char c : text) {
        // A leading run also keeps one space: two spaces before "a" leave one.
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    out.text = std::move(collapsed);
    return out;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
    const std::string wanted = "<" + language + ">";
    // The ids ascend, so if two tags had the same piece the lowest id would be returned.
    for (auto id : langTagTokenIds_)
        if (auto piece = base_.rawToken(id); piece && *piece == wanted) return id;
    return std::nullopt;
}

}  // namespace brookvoice
