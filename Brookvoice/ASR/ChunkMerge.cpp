// Joining the token lists of overlapping windows and cleaning the seams.
#include <algorithm>
#include <cmath>
#include <map>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Brookvoice/ASR/ChunkProcessor.h"
#include "Brookvoice/ASR/SequenceMatcher.h"

namespace brookvoice {

namespace {

// Joins two time-ordered token lists whose windows may overlap. mergeChunks concatenates lists
// that do not overlap; otherwise it pairs equal tokens near the seam, first as one contiguous run
// and then as a common subsequence, and hands the pairs to mergeUsingMatches. Without usable pairs
// mergeByMidpoint cuts both lists at one time. The id tables built from the vocabulary are
// optional inputs: one keeps cuts at word starts, the other lets pieces match across case.
// collapseSeamWordDuplicates is a separate pass over a token list that drops neighbouring words
// differing only in case.
constexpr double kFrameSeconds = 0.08;
constexpr std::string_view kPieceMarker = "\xE2\x96\x81";

bool pieceStartsWord(const std::string& piece) { return piece.starts_with(kPieceMarker) || piece.starts_with(' '); }

std::vector<UChar32> scalars(std::string_view text) {
    std::vector<UChar32> out;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        // Malformed UTF-8 yields a negative value, which is why the category helpers below test
        // for c >= 0 first.
        U8_NEXT(text.data(), i, length, c);
        out.push_back(c);
    }
    return out;
}

bool isPunctuation(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }
bool isSymbol(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0; }
// Symbols are not trimmed, so a word core keeps a plus sign but loses a comma.
bool isTrimmable(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR) || isPunctuation(c); }
bool isLetter(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }

// Works on the whole string with ICU's default locale, so the result may differ in length from the
// input.
std::string lowercased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
    return out;
}

std::string fromScalars(const std::vector<UChar32>& values, std::size_t from, std::size_t to) {
    icu::UnicodeString text;
    for (std::size_t i = from; i < to; ++i) text.append(values[i]);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// An empty piece passes as well, so spliceSafeTokenIds rules it out beforehand.
bool ChunkProcessor::isSpliceSafePiece(const std::string& piece) {
    for (UChar32 c : scalars(piece))
        if (!isPunctuation(c) && !isSymbol(c)) return false;
    return true;
}

// Collects the ids at which a list may be cut without splitting a word: pieces that start a word
// and pieces made of punctuation or symbols. No result means that the merge cuts without regard to
// words, while an empty set means that no token is a permitted cut.
std::optional<ChunkProcessor::SpliceSafeIds> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    SpliceSafeIds ids;
    for (const auto& [id, piece] : vocabulary)
        if (!piece.empty() && (pieceStartsWord(piece) || isSpliceSafePiece(piece))) ids.insert(id);
    return ids;
}

// Maps ids whose pieces are equal after lowercasing to one shared id, so two ids are variants when
// they map to the same value. Pieces without a variant are absent from the map.
std::optional<ChunkProcessor::CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Ordered by id so that the canonical choice among equal pieces is fixed.
    std::map<std::string, std::vector<std::int64_t>> groups;
    std::map<std::int64_t, const std::string*> ordered;
    for (const auto& [id, piece] : vocabulary) ordered.emplace(id, &piece);
    for (const auto& [id, piece] : ordered) groups[lowercased(*piece)].push_back(id);
    CaseVariantIds map;
    for (const auto& [key, ids] : groups) {
        if (ids.size() < 2) continue;
        std::optional<std::int64_t> canonical;
        // Prefers the lowest id whose piece is already lowercase, else the lowest id of the group.
        // With The as 10 and the as 25 both map to 25; with THE as 10 and The as 12 both map to
        // 10.
        for (auto id : ids)
            if (vocabulary.at(id) == key) {
                canonical = id;
                break;
            }
        const std::int64_t chosen = canonical.value_or(*std::min_element(ids.begin(), ids.end()));
        for (auto id : ids) map[id] = chosen;
    }
    if (map.empty()) return std::nullopt;
    return map;
}

std::vector<ChunkToken> ChunkProcessor::mergeChunks(const std::vector<ChunkToken>& left,
                                                    const std::vector<ChunkToken>& right,
                                                    const std::optional<SpliceSafeIds>& spliceSafe,
                                                    const std::optional<CaseVariantIds>& caseVariants) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    // The last left token is taken to end one frame after its timestamp; token durations play no
    // part.
    const double leftEnd = static_cast<double>(left.back().timestamp) * kFrameSeconds + kFrameSeconds;
    const double rightStart = static_cast<double>(right.front().timestamp) * kFrameSeconds;
    if (leftEnd <= rightStart) {
        std::vector<ChunkToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }
    std::vector<IndexedToken> overlapLeft, overlapRight;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double start = static_cast<double>(left[i].timestamp) * kFrameSeconds;
        // Both searches reach one overlap length beyond the shared span, to catch tokens that the
        // two windows timed differently. If the left ends at 8.08 s, the right starts at 6.40 s
        // and the overlap is 2 s, left tokens ending after 4.40 s and right tokens starting before
        // 10.08 s take part.
        if (start + kFrameSeconds > rightStart - overlapSeconds)
            overlapLeft.push_back({static_cast<std::int64_t>(i), left[i], start, start + kFrameSeconds});
    }
    for (std::size_t j = 0; j < right.size(); ++j) {
        const double start = static_cast<double>(right[j].timestamp) * kFrameSeconds;
        if (start < leftEnd + overlapSeconds)
            overlapRight.push_back({static_cast<std::int64_t>(j), right[j], start, start + kFrameSeconds});
    }
    // A single token on either side is too little evidence for an alignment, so the cut is made by
    // time.
    if (overlapLeft.size() < 2 || overlapRight.size() < 2)
        return mergeByMidpoint(left, right, leftEnd, rightStart, kFrameSeconds, spliceSafe);

    const double tolerance = overlapSeconds / 2;
    auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        bool same = a.token.token == b.token.token;
        if (!same && caseVariants && !caseVariants->empty()) {
            const auto ia = caseVariants->find(a.token.token);
            const auto ib = caseVariants->find(b.token.token);
            same = ia != caseVariants->end() && ib != caseVariants->end() && ia->second == ib->second;
        }
        // The time limit stops a word that is spoken twice from pairing with its other occurrence
        // further away.
        return same && std::fabs(a.start - b.start) < tolerance;
    };

    std::vector<std::pair<std::int64_t, std::int64_t>> best;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t j = 0; j < overlapRight.size(); ++j) {
            if (!matches(overlapLeft[i], overlapRight[j])) continue;
            std::vector<std::pair<std::int64_t, std::int64_t>> run;
            for (std::size_t k = 0; i + k < overlapLeft.size() && j + k < overlapRight.size() &&
                                    matches(overlapLeft[i + k], overlapRight[j + k]);
                 ++k)
                run.push_back({static_cast<std::int64_t>(i + k), static_cast<std::int64_t>(j + k)});
            // The strict comparison keeps the earliest of equally long runs.
            if (run.size() > best.size()) best = std::move(run);
        }
    }
    // The run must cover about half of the left overlap: 9 tokens need 4 pairs, and 2 or 3 tokens
    // need 1.
    const std::size_t minimumPairs = std::max<std::size_t>(overlapLeft.size(), 3) / 2;
    if (best.size() >= minimumPairs && !best.empty())
        return mergeUsingMatches(best, overlapLeft, overlapRight, left, right, spliceSafe);

    // Reached when the best run is too short, for instance because one differing token splits it.
    // A subsequence may skip such tokens.
    const auto lcs = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches);
    if (lcs.empty()) return mergeByMidpoint(left, right, leftEnd, rightStart, kFrameSeconds, spliceSafe);
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    // The pairs are positions in the overlap lists, as in the run above; mergeUsingMatches
    // translates them to positions in the full lists.
    for (const auto& match : lcs) pairs.push_back({match.leftStartIndex, match.rightStartIndex});
    return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafe);
}

std::vector<ChunkToken> ChunkProcessor::mergeByMidpoint(const std::vector<ChunkToken>& left,
                                                        const std::vector<ChunkToken>& right, double leftEndTime,
                                                        double rightStartTime, double frameDuration,
                                                        const std::optional<SpliceSafeIds>& spliceSafe) const {
    // Left tokens before the cut and right tokens from the cut on are kept. With a left end of
    // 8.08 s and a right start of 6.40 s the cut is 7.24 s, so the left gives frames up to 90 and
    // the right those from 91.
    const double cut = (leftEndTime + rightStartTime) / 2;
    auto firstAtOrAfter = [&](const std::vector<ChunkToken>& tokens) {
        std::size_t i = 0;
        while (i < tokens.size() && static_cast<double>(tokens[i].timestamp) * frameDuration < cut) ++i;
        return i;
    };
    std::size_t leftCut = firstAtOrAfter(left);
    std::size_t rightCut = firstAtOrAfter(right);
    if (spliceSafe) {
        // Moves the left cut forward until its open word is complete. A cut at 0 stays, since no
        // left word has been opened.
        if (leftCut > 0 && leftCut < left.size()) {
            while (leftCut < left.size() && !spliceSafe->contains(left[leftCut].token)) ++leftCut;
        }
        if (rightCut < right.size()) {
            // The right list drops the rest of a word that began before the cut. If no permitted
            // start follows, the cut stays where it was, so the remaining right tokens are not
            // lost.
            std::size_t moved = rightCut;
            while (moved < right.size() && !spliceSafe->contains(right[moved].token)) ++moved;
            if (moved < right.size()) rightCut = moved;
        }
    }
    std::vector<ChunkToken> joined(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(leftCut));
    joined.insert(joined.end(), right.begin() + static_cast<std::ptrdiff_t>(rightCut), right.end());
    return joined;
}

// Walks back from endingAt, limited to the last token, to the nearest id in the set. That can be a
// punctuation token as well as a word start.
std::optional<std::int64_t> ChunkProcessor::wordInitialIndex(const std::vector<ChunkToken>& tokens,
                                                             std::int64_t endingAt, const SpliceSafeIds& safeIds) {
    if (endingAt < 0) return std::nullopt;
    for (std::int64_t p = std::min<std::int64_t>(endingAt, static_cast<std::int64_t>(tokens.size()) - 1); p >= 0; --p)
        if (safeIds.contains(tokens[static_cast<std::size_t>(p)].token)) return p;
    return std::nullopt;
}

// Removes the last permitted start and what follows it. When there is none it returns false and
// leaves the list unchanged, which the fallback in mergeUsingMatches relies on.
bool ChunkProcessor::popSeamWord(std::vector<ChunkToken>& tokens, const SpliceSafeIds& safeIds) {
    for (std::size_t p = tokens.size(); p-- > 0;) {
        if (safeIds.contains(tokens[p].token)) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(p), tokens.end());
            return true;
        }
    }
    return false;
}

// Needs at least one pair, with both positions ascending. Paired tokens come from the left list,
// and the text after the last pair comes from the right list where it has any.
std::vector<ChunkToken> ChunkProcessor::mergeUsingMatches(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& matches, const std::vector<IndexedToken>& overlapLeft,
    const std::vector<IndexedToken>& overlapRight, const std::vector<ChunkToken>& left,
    const std::vector<ChunkToken>& right, const std::optional<SpliceSafeIds>& spliceSafe) const {
    std::vector<std::int64_t> L, R;
    for (const auto& [a, b] : matches) {
        L.push_back(overlapLeft[static_cast<std::size_t>(a)].index);
        R.push_back(overlapRight[static_cast<std::size_t>(b)].index);
    }
    // Clamps a half-open range. Pairs at neighbouring positions 4 and 5 ask for the range from 5
    // to 5 and get an empty list.
    auto slice = [](const std::vector<ChunkToken>& tokens, std::int64_t from, std::int64_t to) {
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, static_cast<std::int64_t>(tokens.size()));
        if (to <= from) return std::vector<ChunkToken>{};
        return std::vector<ChunkToken>(tokens.begin() + from, tokens.begin() + to);
    };
    std::vector<ChunkToken> joined = slice(left, 0, L.front());
    for (std::size_t k = 0; k < L.size(); ++k) {
        joined.push_back(left[static_cast<std::size_t>(L[k])]);
        if (k + 1 < L.size()) {
            const auto leftGap = slice(left, L[k] + 1, L[k + 1]);
            const auto rightGap = slice(right, R[k] + 1, R[k + 1]);
            // Between two pairs the side with more tokens wins, and the left wins a tie.
            const auto& gap = rightGap.size() > leftGap.size() ? rightGap : leftGap;
            joined.insert(joined.end(), gap.begin(), gap.end());
        }
    }
    const std::int64_t t = R.back() + 1;
    const auto rightCount = static_cast<std::int64_t>(right.size());
    if (t >= rightCount) return joined;
    // The right list can follow directly when its next token starts a word or is punctuation.
    if (!spliceSafe || spliceSafe->contains(right[static_cast<std::size_t>(t)].token)) {
        joined.insert(joined.end(), right.begin() + t, right.end());
        return joined;
    }
    // Here the next right token continues a word, so the whole word is taken from the right. If
    // the pair is play, the left goes on with ed and the right with ing, play is popped from the
    // result and play plus ing are appended.
    if (auto w = wordInitialIndex(right, R.back(), *spliceSafe)) {
        if (popSeamWord(joined, *spliceSafe)) {
            joined.insert(joined.end(), right.begin() + *w, right.end());
            return joined;
        }
    }
    // Without a word start on both sides the word is finished from the left instead, and the
    // right's continuation is skipped below so that the two endings do not run together.
    for (auto p = static_cast<std::size_t>(L.back() + 1); p < left.size(); ++p) {
        if (spliceSafe->contains(left[p].token)) break;
        joined.push_back(left[p]);
    }
    std::int64_t from = t;
    while (from < rightCount && !spliceSafe->contains(right[static_cast<std::size_t>(from)].token)) ++from;
    // No later word start exists, so the right tail is appended whole instead of being dropped.
    if (from >= rightCount) from = t;
    joined.insert(joined.end(), right.begin() + from, right.end());
    return joined;
}

std::vector<ChunkToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens,
                                                                   const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    const double ratio = overlapSeconds / kFrameSeconds;
    // The limit is in frames, the unit of the timestamps compared below: 2 s gives 25.
    const auto window = static_cast<std::int64_t>(std::round(ratio));  // halves away from zero

    struct Word {
        std::vector<ChunkToken> tokens;
        std::string core;
        std::int64_t startTimestamp = 0;
        bool endsSentence = false;
        std::string raw;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto it = vocabulary.find(tokens[i].token);
        const std::string piece = it != vocabulary.end() ? it->second : std::string();
        // The first token opens a word even if its piece does not, so words.back() is valid below.
        // An id missing from the vocabulary counts as an empty piece and joins the current word.
        if (i == 0 || pieceStartsWord(piece)) words.push_back({{}, {}, tokens[i].timestamp, false, {}});
        words.back().tokens.push_back(tokens[i]);
        if (pieceStartsWord(piece))
            words.back().raw += piece.starts_with(kPieceMarker) ? piece.substr(kPieceMarker.size()) : piece.substr(1);
        else
            words.back().raw += piece;
    }
    for (auto& word : words) {
        const auto values = scalars(word.raw);
        std::size_t from = 0, to = values.size();
        while (from < to && isTrimmable(values[from])) ++from;
        while (to > from && isTrimmable(values[to - 1])) --to;
        word.core = fromScalars(values, from, to);
        // Tested on the untrimmed text, because the core has already lost its closing punctuation.
        word.endsSentence = !values.empty() && (values.back() == '.' || values.back() == '?' || values.back() == '!' ||
                                                values.back() == ':');
    }

    std::vector<bool> keep(words.size(), true);
    // The last kept word that later words are compared with; it stays in place when a duplicate is
    // dropped.
    std::optional<std::size_t> reference;
    for (std::size_t b = 0; b < words.size(); ++b) {
        const Word& B = words[b];
        if (!reference) {
            reference = b;
            continue;
        }
        const Word& A = words[*reference];
        // Exact repeats are kept, since they may have been spoken; only a difference in case marks
        // a duplicate here.
        if (A.core.empty() || B.core.empty() || A.core == B.core) {
            reference = b;
            continue;
        }
        const std::string lowerA = lowercased(A.core), lowerB = lowercased(B.core);
        if (lowerA != lowerB) {
            reference = b;
            continue;
        }
        const auto coreScalars = scalars(B.core);
        // A repeat after a sentence end is kept, because the change of case may belong to the new
        // sentence.
        if (coreScalars.empty() || !isLetter(coreScalars.front()) || A.endsSentence) {
            reference = b;
            continue;
        }
        if (B.startTimestamp - A.startTimestamp > window) {
            reference = b;
            continue;
        }
        // The lowercase form wins: The the keeps the second word, the The keeps the first. If
        // neither is all lowercase, as in THE The, the earlier one stays.
        if (B.core == lowerB && A.core != lowerA) {
            keep[*reference] = false;
            reference = b;
        } else {
            keep[b] = false;
        }
    }
    std::vector<ChunkToken> out;
    for (std::size_t w = 0; w < words.size(); ++w)
        if (keep[w]) out.insert(out.end(), words[w].tokens.begin(), words[w].tokens.end());
    return out;
}

}  // namespace brookvoice
