/*
 * Splits UTF-8 text into user-perceived characters with ICU and measures edit distance over them.
 * The text is converted to UTF-16, cut at grapheme boundaries, and each piece is normalised on its
 * own before going back to UTF-8. The text overload of the distance feeds these lists to the
 * header's template, which compares whole strings.
 */
#include "Brookvoice/Foundation/StringUtils.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace brookvoice {

std::vector<std::string> StringUtils::characters(std::string_view text) {
    std::vector<std::string> out;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break rules fall back to code points.
        for (int32_t i = 0; i < unicode.length();) {
            // Moves by one code point, so a surrogate pair stays together. Pieces on this path are
            // not normalised, and a letter and its combining mark come out separately.
            const int32_t next = unicode.moveIndex32(i, 1);
            std::string piece;
            unicode.tempSubStringBetween(i, next).toUTF8String(piece);
            out.push_back(std::move(piece));
            i = next;
        }
        return out;
    }
    // Characters compare by canonical equivalence: "e" + U+0301 equals U+00E9.
    UErrorCode normStatus = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(normStatus);
    it->setText(unicode);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string piece;
        icu::UnicodeString cluster = unicode.tempSubStringBetween(start, end);
        if (nfc && U_SUCCESS(normStatus)) {
            UErrorCode status2 = U_ZERO_ERROR;
            icu::UnicodeString normalised = nfc->normalize(cluster, status2);
            // If normalising fails, the cluster keeps its original form instead of being lost.
            if (U_SUCCESS(status2)) cluster = normalised;
        }
        cluster.toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    // For example, "kitten" and "sitting" give two lists of 6 and 7 characters and a distance of
    // 3.
    return levenshteinDistance(characters(a), characters(b));
}

}  // namespace brookvoice
