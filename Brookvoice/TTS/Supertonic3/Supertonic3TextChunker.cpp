/*
 * Breaks text into trimmed, non-empty chunks by trying the coarsest cut first and going finer
 * where a piece is still longer than maxLen. chunk splits at blank lines and hands an overlong
 * paragraph to packSentences, which passes overlong sentences to packCommas, which passes overlong
 * clauses to packWords. The levels append to the same output vector, so chunks come out in reading
 * order. The one thing kept between calls is the constant abbreviation list.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3TextChunker.h"

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace {

bool isSpace(char32_t c) {
    std::string s;
    text::appendUtf8(s, c);
    return text::isWhitespaceCharacter(s);
}

// The bounds count code points, not bytes, and the end is exclusive; a start beyond the text makes
// substr throw.
std::string slice(const std::u32string& points, std::size_t from, std::size_t to) {
    return text::utf8(std::u32string_view(points).substr(from, to - from));
}

std::size_t length(std::string_view s) { return text::characterCount(s); }

// The last level: a single word longer than maxLen is not cut but becomes a chunk of its own, so
// maxLen is not a hard limit.
void packWords(std::string_view piece, int maxLen, std::vector<std::string>& into) {
    std::vector<std::string> words;
    std::string word;
    for (char32_t c : text::codePoints(piece)) {
        if (isSpace(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            text::appendUtf8(word, c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::string current;
    for (const std::string& w : words) {
        // The 1 is the joining space. With maxLen 10, "Hello" and "you" give 5 + 1 + 3 = 9 and
        // share a chunk.
        if (!current.empty() && length(current) + 1 + length(w) > std::size_t(maxLen)) {
            into.push_back(current);
            current = w;
        } else if (!current.empty()) {
            current += " " + w;
        } else {
            current = w;
        }
    }
    current = text::trimWhitespaceAndNewlines(current);
    if (!current.empty()) into.push_back(current);
}

// The shared greedy scheme of the sentence and comma packers.
template <class Finer>
void pack(const std::vector<std::string>& pieces, std::string_view joiner, int maxLen, std::vector<std::string>& into,
          Finer finer) {
    std::string current;
    for (const std::string& raw : pieces) {
        const std::string piece = text::trimWhitespaceAndNewlines(raw);
        if (piece.empty()) continue;
        if (length(piece) > std::size_t(maxLen)) {
            // What was gathered so far must go out before the finer packer appends, or the chunks
            // would leave reading order. The text after the long piece then starts a new chunk.
            const std::string trimmed = text::trimWhitespaceAndNewlines(current);
            if (!trimmed.empty()) into.push_back(trimmed);
            finer(piece, maxLen, into);
            current.clear();
        } else if (!current.empty() && length(current) + length(joiner) + length(piece) > std::size_t(maxLen)) {
            into.push_back(current);
            current = piece;
        } else if (!current.empty()) {
            current += std::string(joiner) + piece;
        } else {
            current = piece;
        }
    }
    current = text::trimWhitespaceAndNewlines(current);
    if (!current.empty()) into.push_back(current);
}

void packCommas(std::string_view piece, int maxLen, std::vector<std::string>& into) {
    std::vector<std::string> parts{""};
    // Going byte by byte is sound in UTF-8, where a comma's byte never occurs inside a longer
    // sequence. The commas dropped here return through the joiner between clauses that share a
    // chunk.
    for (char c : piece) {
        if (c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    pack(parts, ", ", maxLen, into, packWords);
}

void packSentences(std::string_view paragraph, int maxLen, std::vector<std::string>& into) {
    pack(Supertonic3TextChunker::splitSentences(paragraph), " ", maxLen, into, packCommas);
}

}  // namespace

const std::vector<std::string>& Supertonic3TextChunker::abbreviations() {
    static const std::vector<std::string> list{"Dr.",  "Mr.",  "Mrs.", "Ms.",   "Prof.", "Sr.",  "Jr.",
                                               "St.",  "Ave.", "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                               "Co.",  "Corp.", "etc.", "vs.",  "i.e.",  "e.g.", "Ph.D."};
    return list;
}

std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view input) {
    const std::u32string points = text::codePoints(input);
    std::vector<std::string> paragraphs;
    std::size_t start = 0, i = 0;
    bool matched = false;
    while (i < points.size()) {
        if (points[i] != U'\n') {
            ++i;
            continue;
        }
        // "\n\s*\n": the greedy run of white space after this line feed,
        // ending at its last line feed.
        std::size_t j = i + 1, lastFeed = std::u32string::npos;
        // For "a\n \nb" the run covers indices 2 and 3, lastFeed is 3, "a" is stored and the next
        // paragraph starts at 4. Blanks after the last line feed stay with the next paragraph.
        while (j < points.size() && isSpace(points[j])) {
            if (points[j] == U'\n') lastFeed = j;
            ++j;
        }
        if (lastFeed == std::u32string::npos) {
            ++i;
            continue;
        }
        paragraphs.push_back(slice(points, start, i));
        matched = true;
        start = lastFeed + 1;
        i = start;
    }
    if (!matched) return {std::string(input)};
    if (start < points.size()) paragraphs.push_back(slice(points, start, points.size()));
    return paragraphs;
}

// The slices keep their trailing white space, so together they cover the whole input; pack trims
// them later.
std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view input) {
    const std::u32string points = text::codePoints(input);
    std::vector<std::string> sentences;
    std::size_t cut = 0, i = 0;
    while (i < points.size()) {
        const char32_t c = points[i];
        // A mark counts only with white space after it, so "3.14" stays whole and "?!" cuts once,
        // after its second mark. A mark at the very end is left to the remainder below.
        if ((c != U'.' && c != U'!' && c != U'?') || i + 1 >= points.size() || !isSpace(points[i + 1])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < points.size() && isSpace(points[end])) ++end;
        const std::string candidate = text::trimBlanks(slice(points, cut, i)) + slice(points, i, i + 1);
        bool abbreviation = false;
        for (const std::string& a : abbreviations())
            if (candidate.size() >= a.size() && candidate.compare(candidate.size() - a.size(), a.size(), a) == 0)
                abbreviation = true;
        // After an abbreviation cut stays put and the scan moves on: "Dr. Smith left. He ran."
        // yields "Dr. Smith left. " and "He ran."
        if (!abbreviation) {
            sentences.push_back(slice(points, cut, end));
            cut = end;
        }
        i = end;
    }
    if (cut < points.size()) sentences.push_back(slice(points, cut, points.size()));
    if (sentences.empty()) return {std::string(input)};
    return sentences;
}

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view input, int maxLen) {
    const std::string trimmed = text::trimWhitespaceAndNewlines(input);
    if (trimmed.empty()) return {};
    std::vector<std::string> chunks;
    for (const std::string& raw : splitParagraphs(trimmed)) {
        const std::string paragraph = text::trimWhitespaceAndNewlines(raw);
        if (paragraph.empty()) continue;
        if (length(paragraph) <= std::size_t(maxLen))
            chunks.push_back(paragraph);
        else
            packSentences(paragraph, maxLen, chunks);
    }
    return chunks;
}

}  // namespace brookvoice
