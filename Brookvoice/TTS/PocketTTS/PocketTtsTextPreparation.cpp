// Text preparation of the synthesizer: chunking, normalisation, embedding,
// the frame budget and the small step tensors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"

namespace brookvoice {

using Array = platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// matched again. `from` must not be empty: an empty pattern matches at every position and the loop
// would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// French text also has its guillemets turned into straight quotes and its no-break spaces into
// plain ones, so later steps that split on ' ' see a word boundary there.
std::string replaceQuotes(std::string s, PocketTtsLanguage language) {
    replaceAll(s, "\u2018", "'");
    replaceAll(s, "\u2019", "'");
    replaceAll(s, "\u201C", "\"");
    replaceAll(s, "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        replaceAll(s, "\u00AB", "\"");
        replaceAll(s, "\u00BB", "\"");
        replaceAll(s, "\u00A0", " ");
        replaceAll(s, "\u202F", " ");
    }
    return s;
}

// The encoder puts a marker in front of the text, so the counts of two parts need not add up to
// the count of their joined text. That is why the callers measure the joined string before they
// merge.
std::int64_t tokenCount(const std::string& s, const SentencePieceTokenizer& tokenizer) {
    return s.empty() ? 0 : std::int64_t(tokenizer.encode(s).size());
}

bool isNumericCharacter(std::string_view character) {
    return !character.empty() && text::isNumeric(text::firstCodePoint(character));
}

bool isScalarWhitespace(char32_t c) {
    std::string one;
    text::appendUtf8(one, c);
    return text::isWhitespaceCharacter(one);
}

bool contains(const std::vector<std::string>& set, const std::string& word) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

}  // namespace

// Entries are lower case and carry no period, because splitSentences lowercases the word before a
// period and looks up just that word. An entry written "Dr" or "dr." would not match.
const std::vector<std::string>& PocketTtsSynthesizer::abbreviations() {
    static const std::vector<std::string> set{"dr",  "mr",  "mrs",    "ms",  "prof", "sr",  "jr",   "st",  "vs",
                                              "etc", "inc", "ltd",    "co",  "corp", "dept", "univ", "govt", "approx",
                                              "avg", "est", "gen",    "gov", "hon",  "sgt", "cpl",  "pvt", "capt",
                                              "lt",  "col", "maj",    "cmdr", "adm", "rev", "sen",  "rep"};
    return set;
}

// Replaces the general list for french24L rather than adding to it, so entries useful to both,
// such as "dr" and "etc", have to stand in both.
const std::vector<std::string>& PocketTtsSynthesizer::frenchAbbreviations() {
    static const std::vector<std::string> set{"m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres",
                                              "dr",  "drs", "pr",   "prs",  "me",   "mes",   "st",   "ste",
                                              "sts", "stes", "etc", "cf",   "ibid", "op",    "cit",  "ndlr",
                                              "nb",  "p",   "pp",   "vol",  "chap", "tome",  "fig",  "av",
                                              "bd",  "bld", "rte",  "no",   "nos"};
    return set;
}

// Collects characters in `acc` and cuts behind an end mark, which stays with its sentence. "!" and
// "?" cut at once, while a period must first pass the three tests below. Text after the last end
// mark is kept as a sentence, and pieces of nothing but blanks are dropped.
std::vector<std::string> PocketTtsSynthesizer::splitSentences(const std::string& textIn, PocketTtsLanguage language) {
    const auto& set = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
    const auto chars = text::clusters(textIn);
    std::vector<std::string> sentences;
    std::string acc;
    const auto emit = [&] {
        std::string trimmed = text::trimBlanks(acc);
        if (!trimmed.empty()) sentences.push_back(std::move(trimmed));
        acc.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view c = chars[i];
        acc += c;
        if (c != "." && c != "!" && c != "?") continue;
        if (c == ".") {
            std::string before = acc.substr(0, acc.size() - 1);
            const auto words = text::splitOnSpaces(before);
            // A space right before the period means that no word touches it; `last` is then empty
            // and neither the abbreviation test nor the initial test applies.
            std::string last = words.empty() || before.ends_with(' ') ? "" : words.back();
            last = text::trimBlanks(last);
            const std::string lower = text::lowercased(last);
            // In "Dr. Lee left." the first period finds "dr" in the list, so the text runs on to
            // "left.". An abbreviation that ends a sentence likewise keeps the following sentence
            // attached.
            if (!last.empty() && contains(set, lower)) continue;
            // A single capital counts as an initial: "J. Smith" stays together, while "plan b.
            // Then" is cut after "b.".
            if (text::characterCount(last) == 1 && text::isLetter(text::firstCodePoint(last)) &&
                text::isUppercaseCharacter(last))
                continue;
            // Keeps decimals such as "3.14" whole. The digit must follow directly, so "Stop. 5
            // left" is still cut.
            if (i + 1 < chars.size() && isNumericCharacter(chars[i + 1])) continue;
        }
        emit();
    }
    emit();
    return sentences;
}

std::vector<std::string> PocketTtsSynthesizer::splitAtClauseBoundaries(const std::string& textIn) {
    const auto chars = text::clusters(textIn);
    std::vector<std::string> clauses;
    std::string acc;
    const auto emit = [&] {
        std::string trimmed = text::trimBlanks(acc);
        if (!trimmed.empty()) clauses.push_back(std::move(trimmed));
        acc.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view c = chars[i];
        acc += c;
        if (c != "," && c != ";" && c != ":") continue;
        // A comma between two digits belongs to the number, as in "1,000"; "1, 2" is cut because a
        // space follows. Semicolon and colon have no such exception.
        if (c == "," && i > 0 && i + 1 < chars.size() && isNumericCharacter(chars[i - 1]) &&
            isNumericCharacter(chars[i + 1]))
            continue;
        emit();
    }
    emit();
    return clauses;
}

// Fills each piece word by word until the next word would push the joined text over maxTokens.
// Words are not cut, so a single word above the limit is passed on as it is.
std::vector<std::string> PocketTtsSynthesizer::splitAtWordBoundaries(const std::string& clause,
                                                                     const SentencePieceTokenizer& tokenizer,
                                                                     std::int64_t maxTokens) {
    const auto words = text::splitOnSpaces(clause);
    if (words.size() < 2) return {clause};
    std::vector<std::vector<std::string>> pieces;
    std::vector<std::string> current;
    for (const std::string& word : words) {
        std::vector<std::string> candidate = current;
        candidate.push_back(word);
        // The first word is taken without measuring; otherwise an oversized one would push an
        // empty piece in front of itself.
        if (current.empty() || tokenCount(text::join(candidate, " "), tokenizer) <= maxTokens) {
            current = std::move(candidate);
        } else {
            pieces.push_back(std::move(current));
            current = {word};
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    // Avoids a lone word at the end by borrowing from the piece before: [a b c] [d] becomes [a b]
    // [c d]. The size test on the earlier piece keeps it from being emptied.
    if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() > 1) {
        auto& before = pieces[pieces.size() - 2];
        pieces.back().insert(pieces.back().begin(), before.back());
        before.pop_back();
    }
    std::vector<std::string> out;
    for (const auto& piece : pieces) out.push_back(text::join(piece, " "));
    return out;
}

// Packs whole clauses into a piece while they fit, and falls back to word boundaries just for a
// clause that is too long on its own.
std::vector<std::string> PocketTtsSynthesizer::splitOversizedSentence(const std::string& sentence,
                                                                      const SentencePieceTokenizer& tokenizer,
                                                                      std::int64_t maxTokens) {
    std::vector<std::string> out;
    std::string current;
    for (const std::string& clause : splitAtClauseBoundaries(sentence)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (tokenCount(candidate, tokenizer) <= maxTokens) {
            current = candidate;
            continue;
        }
        // The pending piece goes out before the new clause is handled, which keeps reading order.
        // Both branches below then overwrite or clear `current`, so its text is not emitted twice.
        if (!current.empty()) out.push_back(current);
        if (tokenCount(clause, tokenizer) <= maxTokens) {
            current = clause;
        } else {
            for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens)) out.push_back(std::move(piece));
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    // A sentence that yields no clause after trimming is handed back unchanged, so the caller gets
    // at least one piece.
    if (out.empty()) out.push_back(sentence);
    return out;
}

// Works in two passes: cut the text into sentences, and oversized sentences into pieces, then join
// neighbours again while they fit. The flag in a chunk tells whether it continues a sentence begun
// in an earlier chunk.
std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkTextWithMetadata(
    const std::string& textIn, const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens,
    PocketTtsLanguage language) {
    const std::string prepared = replaceQuotes(text::trimWhitespaceAndNewlines(textIn), language);
    // Empty text also leaves here for a limit of zero or more, as one empty chunk, so the result
    // holds at least one entry.
    if (tokenCount(prepared, tokenizer) <= maxTokens) return {{prepared, false}};
    std::vector<TextChunk> chunks;
    for (const std::string& sentence : splitSentences(prepared, language)) {
        if (tokenCount(sentence, tokenizer) <= maxTokens) {
            chunks.push_back({sentence, false});
            continue;
        }
        const auto pieces = splitOversizedSentence(sentence, tokenizer, maxTokens);
        // A sentence cut in three gives the flags false, true, true: its first piece still begins
        // a sentence.
        for (std::size_t i = 0; i < pieces.size(); ++i) chunks.push_back({pieces[i], i > 0});
    }
    if (chunks.empty()) return {{prepared, false}};
    std::vector<TextChunk> merged;
    TextChunk current = chunks.front();
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const TextChunk& next = chunks[i];
        // Chunks with different flags stay apart. For a sentence followed by one cut in three, the
        // flags are false, false, true, true: the first two may join and the last two may join,
        // but not across the middle.
        if (next.isMidSentence != current.isMidSentence) {
            merged.push_back(current);
            current = next;
            continue;
        }
        const std::string joined = current.text + " " + next.text;
        if (tokenCount(joined, tokenizer) <= maxTokens) {
            current.text = joined;
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    // The loop stores a chunk when the next one cannot join it, so the last one is still pending
    // here.
    merged.push_back(current);
    return merged;
}

// Turns a chunk into the text to be spoken plus a number of extra frames. A chunk that starts a
// sentence gets a capital, an end mark and possibly padding; a mid-sentence chunk has just its
// quotes and white space adjusted, since a capital or period would break the running sentence.
PocketTtsSynthesizer::NormalizedText PocketTtsSynthesizer::normalizeText(const std::string& textIn, bool isMidSentence,
                                                                         PocketTtsLanguage language) {
    std::string s = replaceQuotes(text::trimWhitespaceAndNewlines(textIn), language);
    // Runs of white space become one space.
    std::string collapsed;
    bool inSpace = false;
    for (char32_t c : text::codePoints(s)) {
        if (isScalarWhitespace(c)) {
            if (!inSpace) collapsed += ' ';
            inSpace = true;
        } else {
            text::appendUtf8(collapsed, c);
            inSpace = false;
        }
    }
    s = std::move(collapsed);
    if (!isMidSentence) {
        while (!s.empty() && (s.back() == ',' || s.back() == ';' || s.back() == ':')) s.pop_back();
        // Removing the punctuation can expose a blank: "wait ;" becomes "wait " and then "wait",
        // so the period added below touches the word.
        s = text::trimBlanks(s);
        const auto chars = text::clusters(s);
        if (!chars.empty() && text::isLetter(text::firstCodePoint(chars.front()))) {
            const std::size_t firstSize = chars.front().size();
            // The remainder is cut at the byte size of the original first character, because the
            // upper-case form may take a different number of bytes.
            s = text::uppercased(chars.front()) + s.substr(firstSize);
        }
        if (!s.empty() && !s.ends_with('.') && !s.ends_with('!') && !s.ends_with('?')) s += '.';
    }
    const auto words = text::splitOnSpaces(s);
    // Short texts get eight leading spaces, which the tokenizer turns into eight further markers,
    // and their own frame count. Mid-sentence chunks take the other return however short they are.
    if (!isMidSentence && std::int64_t(words.size()) < PocketTtsConstants::shortTextWordThreshold)
        return {std::string(8, ' ') + s, PocketTtsConstants::shortTextPadFrames};
    return {s, PocketTtsConstants::longTextExtraFrames};
}

// Copies one row of the flat table per id, in the order of the ids: id 2 takes the floats from 2 *
// dim up to, but not including, 3 * dim.
std::vector<std::vector<float>> PocketTtsSynthesizer::embedTokens(const std::vector<std::int64_t>& ids,
                                                                  const PocketTtsConstantsBundle& constants) {
    const std::int64_t dim = PocketTtsConstants::embeddingDim;
    const auto& table = constants.textEmbedTable;
    const std::int64_t rows = std::int64_t(table.size()) / dim;
    std::vector<std::vector<float>> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        // Must come before the clamp, whose upper bound rows - 1 would fall below its lower bound
        // 0. With no ids the loop does not run, so an empty table goes unnoticed.
        if (rows < 1) throw PocketTTSError::processingFailed("text embedding table holds no row");
        if (id < 0 || id >= rows) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                             "), clamping");
            id = std::clamp<std::int64_t>(id, 0, rows - 1);
        }
        out.emplace_back(table.begin() + id * dim, table.begin() + (id + 1) * dim);
    }
    return out;
}

// The fraction is cut off: 5 words give (5 + 2) * 12.5 = 87.5, hence 87 frames. The added 2 leaves
// even a single word 37 frames.
std::int64_t PocketTtsSynthesizer::estimateMaxFrames(const std::string& textIn) {
    const double words = double(text::splitOnSpaces(textIn).size());
    return std::int64_t((words + 2.0) * 12.5);
}

namespace {
// Copies the smaller of `available` and `count`, so a short source is not read past its end. The
// shape must have room for `count` floats.
Array floatArray(Array::Shape shape, const float* values, std::size_t available, std::size_t count) {
    Array array(std::move(shape), MLMultiArrayDataType::float32);
    std::memcpy(array.dataPointer(), values, std::min(available, count) * sizeof(float));
    return array;
}
}  // namespace

Array PocketTtsSynthesizer::createBosEmbedding(const std::vector<float>& bos) {
    // The copy is capped at 32 floats while the shape comes from latentDim, so latentDim must not
    // drop below 32.
    return floatArray({PocketTtsConstants::latentDim}, bos.data(), bos.size(), 32);
}

Array PocketTtsSynthesizer::createNaNSequence() {
    Array array({1, 1, 32}, MLMultiArrayDataType::float32);
    auto* data = static_cast<std::uint32_t*>(array.dataPointer());
    // 0x7FC00000 is the bit pattern of a float32 quiet NaN; writing it as an integer stores
    // exactly these bits.
    std::fill(data, data + 32, 0x7FC00000u);
    return array;
}

Array PocketTtsSynthesizer::createSequenceFromLatent(const std::vector<float>& latent) {
    // Has the same shape as the NaN sequence; values of the latent beyond the 32nd are ignored.
    return floatArray({1, 1, 32}, latent.data(), latent.size(), 32);
}

}  // namespace brookvoice
