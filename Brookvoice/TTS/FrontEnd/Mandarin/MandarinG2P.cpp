/*
 * Turns Mandarin text into phoneme symbols in stages. phonemize() normalises numbers and
 * punctuation, splits the result into characters and has segment() cut them into typed segments in
 * input order. The polyphone model may then replace single-character segments in place, found by
 * the index and character position that segment() recorded, so the segment list must not be
 * reordered or resized between the two steps. Last, syllables gather in a pending list that is
 * merged, tone-adjusted and encoded whenever a text segment or the end is reached.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2P.h"

#include <algorithm>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBopomofoMap.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinErhua.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2pwModel.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinNumberNormalizer.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinToneSandhi.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "platform/dispatch/ErrorText.h"

namespace brookvoice {

namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Segment = MandarinG2P::Segment;

// Built on first use and then shared, so no logger is constructed during static initialisation.
const AppLogger& logger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

// This and the two builders below fill only the fields that go with the segment's kind; the rest
// keep their defaults, and phonemize() reads just the fields that match the kind.
Segment pinyinSegment(std::vector<std::string> readings, int hanziCount) {
    Segment s;
    s.kind = Segment::Kind::pinyin;
    s.pinyin = std::move(readings);
    s.hanziCount = hanziCount;
    return s;
}

Segment textSegment(Segment::Kind kind, std::string text) {
    Segment s;
    s.kind = kind;
    s.text = std::move(text);
    return s;
}

Segment syllablesSegment(std::vector<Syllable> syllables) {
    Segment s;
    s.kind = Segment::Kind::syllables;
    s.syllables = std::move(syllables);
    return s;
}

// A custom-lexicon entry's tokens: consecutive syllables share one segment,
// symbol tokens pass through as literal text.
void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments) {
    // At most one of these two buffers is non-empty at a time, because each kind of token flushes
    // the other first; that keeps the entry's order. Two syllables, a raw string and a syllable
    // give a segment of two syllables, a literal and a segment of one syllable.
    std::vector<Syllable> pendingSyllables;
    std::string pendingText;
    for (const auto& token : tokens) {
        if (token.kind == MandarinCustomLexicon::Token::Kind::syllable) {
            if (!pendingText.empty()) segments.push_back(textSegment(Segment::Kind::literal, std::move(pendingText)));
            // A moved-from string has an unspecified value, so it is cleared before it is filled
            // again.
            pendingText.clear();
            pendingSyllables.push_back(token.syllable);
        } else {
            if (!pendingSyllables.empty()) segments.push_back(syllablesSegment(std::move(pendingSyllables)));
            pendingSyllables.clear();
            pendingText += token.bopomofo;
        }
    }
    if (!pendingSyllables.empty()) segments.push_back(syllablesSegment(std::move(pendingSyllables)));
    if (!pendingText.empty()) segments.push_back(textSegment(Segment::Kind::literal, std::move(pendingText)));
}

// The ranges include both ends. 0x3007 lies outside all of them and needs its own test.
bool isHanScalar(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007;
}

}  // namespace

// An empty jiebaHmm and a null g2pw are both valid: segment() and phonemize() test for them before
// use. The custom lexicon starts without entries until setCustomLexicon() is called.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)) {}

// Leaves the word segmenter and the polyphone model unset, so uncovered characters stand alone and
// take their first dictionary reading.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::move(customLexicon)) {}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    if (text.empty()) return false;
    for (char32_t c : text::codePoints(text))
        if (isHanScalar(c)) return true;
    return false;
}

std::string MandarinG2P::normalizeText(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    bool inSpace = false;
    for (std::string_view c : text::clusters(input)) {
        if (text::isWhitespaceCharacter(c)) {
            // Leading white space adds nothing because the output is still empty, and a run adds
            // one space at its start. A trailing space can still get in here, which the final trim
            // removes.
            if (!inSpace && !out.empty()) out += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        // A cluster of several code points, such as a mark with a combining character, gets 0 and
        // so falls to the default case, which copies it unchanged.
        const char32_t first = text::codePoints(c).size() == 1 ? text::firstCodePoint(c) : 0;
        switch (first) {
        case 0xFF0C:
        case 0x3001: out += ','; break;
        case 0x3002: out += '.'; break;
        case 0xFF01: out += '!'; break;
        case 0xFF1F: out += '?'; break;
        case 0xFF1B: out += ';'; break;
        case 0xFF1A: out += ':'; break;
        case 0xFF08: out += '('; break;
        case 0xFF09: out += ')'; break;
        case 0xFF0F: out += '/'; break;
        case 0x300C:
        case 0x300E: out += "\u201C"; break;
        case 0x300D:
        case 0x300F: out += "\u201D"; break;
        default: out += c;
        }
    }
    return text::trimWhitespaceAndNewlines(out);
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    SegmentResult result;
    auto& segments = result.segments;
    std::string literal;
    std::string run;
    std::vector<std::string> runChars;
    std::size_t runStart = 0;
    // At least 2, so two-character phrases are still looked up when the dictionary reports a
    // smaller maximum.
    const std::size_t maxPhrase = static_cast<std::size_t>(std::max(dict_.maxPhraseCharCount(), 2));

    const auto flushLiteral = [&] {
        if (literal.empty()) return;
        segments.push_back(textSegment(Segment::Kind::literal, std::move(literal)));
        literal.clear();
    };
    // Turns the collected run into segments: a word found in the phrase table becomes one segment,
    // otherwise each character gets its own. Does nothing on an empty run, so callers can use it
    // freely before they add something else.
    const auto flushHanziRun = [&] {
        if (runChars.empty()) return;
        // Literal text still held here was read before the run began, so it has to go out first to
        // keep the input order.
        flushLiteral();
        std::vector<std::string> words;
        if (jiebaHmm_)
            words = jiebaHmm_->segment(run);
        else
            words = runChars;
        std::size_t offset = 0;
        for (const std::string& word : words) {
            const auto wordChars = text::clusters(word);
            const std::size_t n = wordChars.size();
            const auto phrase = n > 1 ? dict_.phrases().find(text::composed(word)) : dict_.phrases().end();
            if (phrase != dict_.phrases().end()) {
                segments.push_back(pinyinSegment(phrase->second, static_cast<int>(n)));
            } else {
                for (std::size_t k = 0; k < n; ++k) {
                    const auto readings = dict_.singles().find(static_cast<std::uint32_t>(text::firstCodePoint(wordChars[k])));
                    if (readings != dict_.singles().end() && !readings->second.empty()) {
                        // The index is taken just before the push below, so it names the segment
                        // about to be added. The position counts from the start of the input: with
                        // a run starting at 4 and words of two and one characters, the third
                        // character has offset 2 and k 0, giving 6.
                        if (readings->second.size() >= 2)
                            result.polyphoneTargets.push_back(
                                {segments.size(), static_cast<std::int64_t>(runStart + offset + k)});
                        segments.push_back(pinyinSegment({readings->second.front()}, 1));
                    } else {
                        // A character without a reading passes through as text. It is flushed at
                        // once so that it stays ahead of the readings that follow.
                        literal += wordChars[k];
                        flushLiteral();
                    }
                }
            }
            offset += n;
        }
        run.clear();
        runChars.clear();
    };

    std::size_t i = 0;
    while (i < chars.size()) {
        const std::string& c = chars[i];
        // Punctuation and ASCII are settled before the lexicon and the phrase table are asked, so
        // neither can match a word that begins with such a character. Punctuation gets a segment
        // of its own, while other ASCII characters gather into one literal.
        const bool punctuation = MandarinBopomofoMap::allowedPunctuation().count(c) > 0;
        if (punctuation || text::firstCodePoint(c) < 128) {
            flushHanziRun();
            if (punctuation) {
                flushLiteral();
                segments.push_back(textSegment(Segment::Kind::punctuation, c));
            } else {
                literal += c;
            }
            ++i;
            continue;
        }
        // Tried before the phrase table, so a user's word wins even over a longer dictionary
        // phrase starting at the same character.
        if (auto hit = customLexicon_.longestMatch(chars, i)) {
            flushHanziRun();
            flushLiteral();
            emitLexiconHit(hit->tokens, segments);
            i += static_cast<std::size_t>(hit->length);
            continue;
        }
        const std::size_t remaining = chars.size() - i;
        bool matched = false;
        if (remaining >= 2) {
            // Longest candidate first: with 3 characters left and a maximum of 5, lengths 3 and
            // then 2 are tried. The check on remaining above keeps the starting length from
            // falling below 2.
            for (std::size_t length = std::min(remaining, maxPhrase); length >= 2; --length) {
                std::string candidate;
                for (std::size_t k = i; k < i + length; ++k) candidate += chars[k];
                const auto phrase = dict_.phrases().find(text::composed(candidate));
                if (phrase == dict_.phrases().end()) continue;
                flushHanziRun();
                flushLiteral();
                segments.push_back(pinyinSegment(phrase->second, static_cast<int>(length)));
                i += length;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // Fixed at the first character of a run, since the polyphone positions are counted from
        // it.
        if (runChars.empty()) runStart = i;
        run += c;
        runChars.push_back(c);
        ++i;
    }
    flushHanziRun();
    flushLiteral();
    return result;
}

std::string MandarinG2P::phonemize(std::string_view input) const {
    // Numbers go first, so the number rules see the punctuation as it was typed, before full-width
    // marks are folded.
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(input));
    if (normalized.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::vector<std::string> chars = text::characters(normalized);
    SegmentResult cut = segment(chars);

    // The model gets the same character list that segment() cut, so the recorded positions are
    // valid indices into it.
    if (g2pw_ && !cut.polyphoneTargets.empty()) {
        std::vector<std::int64_t> positions;
        positions.reserve(cut.polyphoneTargets.size());
        for (const auto& target : cut.polyphoneTargets) positions.push_back(target.charPos);
        try {
            // The whole result is returned before a segment is changed, so if this call throws,
            // all the dictionary readings are still in place.
            const auto chosen = g2pw_->disambiguate(chars, positions);
            for (const auto& target : cut.polyphoneTargets) {
                const auto found = chosen.find(target.charPos);
                // A position the model left out keeps its dictionary reading.
                if (found == chosen.end()) continue;
                // The override is finished symbol text, so it skips pinyin normalisation, erhua
                // merging and tone sandhi.
                cut.segments[target.segmentIdx] = textSegment(Segment::Kind::bopomofoOverride,
                                                              MandarinPolyphoneCatalog::toneDigitForm(found->second));
            }
        } catch (...) {
            logger().warning("g2pW disambiguation failed (" + platform::errorText(std::current_exception()) +
                             ") \u2014 falling back to dict pick");
        }
    }

    std::string out;
    std::vector<Syllable> pending;
    // Erhua merging comes before tone sandhi because it removes "er" syllables, and sandhi must
    // work on the neighbours that remain.
    const auto flushPending = [&] {
        if (pending.empty()) return;
        MandarinErhua::merge(pending);
        MandarinToneSandhi::apply(pending);
        for (const Syllable& syllable : pending) {
            if (auto symbols = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua))
                out += *symbols;
            else
                logger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                 std::to_string(syllable.tone) + "'");
        }
        pending.clear();
    };
    for (const Segment& segment : cut.segments) {
        switch (segment.kind) {
        case Segment::Kind::pinyin:
            for (const std::string& reading : segment.pinyin) pending.push_back(MandarinPinyinNormalizer::normalize(reading));
            break;
        case Segment::Kind::syllables: pending.insert(pending.end(), segment.syllables.begin(), segment.syllables.end()); break;
        case Segment::Kind::punctuation:
        case Segment::Kind::literal:
        case Segment::Kind::bopomofoOverride:
            // Waiting syllables come before this text in the input, so they are written first.
            // This also ends the stretch: merging and sandhi do not reach across it.
            flushPending();
            out += segment.text;
            break;
        }
    }
    flushPending();
    // Reached, for example, when none of the syllables could be encoded and there was no text to
    // pass through.
    if (out.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(input) +
                                                    "'");
    return out;
}

}  // namespace brookvoice
