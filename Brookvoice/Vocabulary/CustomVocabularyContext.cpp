/*
 * Reads a custom vocabulary from JSON or from a line format, cleans its terms and can pair them
 * with CTC token ids and the loaded models. loadVocabularyFile picks the format by the first
 * non-blank character. Both parsers pass terms and aliases through sanitizeVocabularyTerm and drop
 * those that come out empty. JSON is first decoded strictly into a CustomVocabularyConfig, whose
 * absent settings get defaults in fromConfig. loadWithCtcTokens prepares the models first, then
 * reads the file and encodes each term.
 */
#include "Brookvoice/Vocabulary/CustomVocabularyContext.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Vocabulary/CtcTokenizer.h"
#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const AppLogger& logger() {
    static const AppLogger value("CustomVocabulary");
    return value;
}

std::string readFile(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw CustomVocabularyError::unreadable(file, std::strerror(errno));
    std::stringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad()) throw CustomVocabularyError::unreadable(file, "read failed");
    return buffer.str();
}

// Unicode general category Zs plus tab: the "white space" of the line format.
bool isSpace(char32_t cp) { return cp == U'\t' || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR; }

// Covers line feed to carriage return, next line, and the line and paragraph separators. A CR LF
// pair is two newlines with an empty piece between them, which lines() drops.
bool isNewline(char32_t cp) {
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Tabs and line feeds are control characters too, and format characters include invisible ones
// such as the zero-width joiner.
bool isControl(char32_t cp) {
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Works on code points rather than bytes, so a multi-byte space such as U+3000 is removed whole.
// Newlines are not trimmed. For blank text the first loop runs up to the end and the result is
// empty.
std::string trimSpaces(std::string_view text) {
    const std::u32string points = text::codePoints(text);
    std::size_t first = 0, last = points.size();
    while (first < last && isSpace(points[first])) ++first;
    while (last > first && isSpace(points[last - 1])) --last;
    return text::utf8(std::u32string_view(points).substr(first, last - first));
}

std::string nfc(const icu::UnicodeString& value) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    std::string out;
    if (normalizer && U_SUCCESS(status)) {
        icu::UnicodeString composed = normalizer->normalize(value, status);
        if (U_SUCCESS(status)) {
            composed.toUTF8String(out);
            return out;
        }
    }
    // Reached when ICU has no normaliser or fails; the text then passes through unnormalised
    // instead of being lost.
    value.toUTF8String(out);
    return out;
}

// The text without its diacritics: decomposed, non-spacing marks dropped.
bool hasDiacritics(const std::string& text) {
    const icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // An ICU failure counts as no diacritics, since the answer only feeds a warning.
    if (!nfd || U_FAILURE(status)) return false;
    const icu::UnicodeString decomposed = nfd->normalize(value, status);
    if (U_FAILURE(status)) return false;
    icu::UnicodeString folded;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 cp = decomposed.char32At(i);
        if (u_charType(cp) != U_NON_SPACING_MARK) folded.append(cp);
        // Steps by whole code points, because characters beyond the basic plane take two UTF-16
        // units.
        i = decomposed.moveIndex32(i, 1);
    }
    // Both sides are recomposed before comparing, so decomposition alone makes no difference. "é"
    // splits into e and an accent, loses the accent and differs, while a Hangul syllable splits
    // into letters, joins up again and stays equal.
    return nfc(folded) != nfc(value);
}

// --- JSON decoding -------------------------------------------------------

std::optional<float> optionalFloat(const json& object, const std::string& key, const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw CustomVocabularyError::wrongType(path, "a number");
    const double value = it->get<double>();
    // The negated test also rejects a NaN, for which every comparison is false. 1e39 parses as a
    // double but exceeds the largest float, about 3.4e38, so it is refused here rather than
    // converted out of range.
    if (!(std::fabs(value) <= FLT_MAX)) throw CustomVocabularyError::wrongType(path, "a number that fits a float");
    return static_cast<float>(value);
}

bool integral(const json& value, std::int64_t& out) {
    if (value.is_number_integer()) {
        // JSON integers above INT64_MAX are held as unsigned; without this check they would turn
        // negative in the conversion.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return false;
        out = value.get<std::int64_t>();
        return true;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Accepts whole numbers written as floats: 3.0 gives 3, 3.5 is refused. The bound lies
        // just under 2^63, about 9.22e18, which keeps the cast within the range of int64.
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            out = static_cast<std::int64_t>(d);
            return true;
        }
    }
    return false;
}

std::optional<std::int64_t> optionalInteger(const json& object, const std::string& key, const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    std::int64_t value = 0;
    if (!integral(*it, value)) throw CustomVocabularyError::wrongType(path, "an integer");
    return value;
}

std::optional<std::vector<std::int64_t>> optionalIntegers(const json& object, const std::string& key,
                                                          const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw CustomVocabularyError::wrongType(path, "an array of integers");
    std::vector<std::int64_t> values;
    for (const auto& element : *it) {
        std::int64_t value = 0;
        // One bad element rejects the whole array. An empty array is valid and gives an empty
        // list, which differs from the nullopt of an absent or null key.
        if (!integral(element, value)) throw CustomVocabularyError::wrongType(path, "an array of integers");
        values.push_back(value);
    }
    return values;
}

// Only "text" is required; the other keys may be absent or null. The path prefixes each error, so
// a bad weight in the third term is reported at "terms[2].weight".
CustomVocabularyTerm decodeTerm(const json& object, const std::string& path) {
    if (!object.is_object()) throw CustomVocabularyError::wrongType(path, "an object");
    const auto text = object.find("text");
    if (text == object.end() || text->is_null()) throw CustomVocabularyError::missingKey(path + ".text");
    if (!text->is_string()) throw CustomVocabularyError::wrongType(path + ".text", "a string");
    std::optional<std::vector<std::string>> aliases;
    if (const auto it = object.find("aliases"); it != object.end() && !it->is_null()) {
        if (!it->is_array()) throw CustomVocabularyError::wrongType(path + ".aliases", "an array of strings");
        // Created before the loop so that an empty array is kept as an empty list, distinct from
        // no aliases at all.
        aliases.emplace();
        for (const auto& element : *it) {
            if (!element.is_string())
                throw CustomVocabularyError::wrongType(path + ".aliases", "an array of strings");
            aliases->push_back(element.get<std::string>());
        }
    }
    return CustomVocabularyTerm(text->get<std::string>(), optionalFloat(object, "weight", path + ".weight"),
                                std::move(aliases), optionalIntegers(object, "tokenIds", path + ".tokenIds"),
                                optionalIntegers(object, "ctcTokenIds", path + ".ctcTokenIds"),
                                optionalFloat(object, "minSimilarity", path + ".minSimilarity"));
}

// Puts a default in place of each setting the JSON left out; a value that is present wins, even
// zero. The line format does not pass through here and takes the defaults of the
// CustomVocabularyContext constructor instead.
CustomVocabularyContext fromConfig(CustomVocabularyConfig config, std::vector<CustomVocabularyTerm> terms) {
    return CustomVocabularyContext(std::move(terms), config.alpha.value_or(0.5f), config.minCtcScore.value_or(-12.0f),
                                   config.minSimilarity.value_or(0.52f), config.minCombinedConfidence.value_or(0.54f),
                                   config.minTermLength.value_or(3));
}

// Splits at any newline character, dropping empty pieces.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::u32string current;
    for (char32_t cp : text::codePoints(text)) {
        if (isNewline(cp)) {
            if (!current.empty()) out.push_back(text::utf8(current));
            current.clear();
        } else {
            current.push_back(cp);
        }
    }
    // The last line may end without a newline and would otherwise be lost.
    if (!current.empty()) out.push_back(text::utf8(current));
    return out;
}

CustomVocabularyContext parseSimpleFormat(const std::string& content) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& raw : lines(content)) {
        const std::string line = text::trimWhitespaceAndNewlines(raw);
        // The line is already trimmed, so an indented # also starts a comment. A # further along
        // is part of the term.
        if (line.empty() || line.front() == '#') continue;
        std::string canonical = line;
        std::vector<std::string> aliases;
        // Only the first colon separates the term from its aliases; later ones stay in the alias
        // text. "Zurich: zurik, ,zuric" gives the term "Zurich" and the aliases "zurik" and
        // "zuric", as the middle piece trims to nothing.
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            canonical = trimSpaces(std::string_view(line).substr(0, colon));
            const std::string rest = line.substr(colon + 1);
            std::size_t start = 0;
            // The bound includes the end of the string because a trailing comma moves start
            // exactly there. The search then finds no further comma, the empty piece is skipped
            // and the loop ends.
            while (start <= rest.size()) {
                const auto comma = rest.find(',', start);
                const auto stop = comma == std::string::npos ? rest.size() : comma;
                if (stop > start) {
                    std::string piece = trimSpaces(std::string_view(rest).substr(start, stop - start));
                    if (!piece.empty()) aliases.push_back(std::move(piece));
                }
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        auto text = CustomVocabularyContext::sanitizeVocabularyTerm(canonical).sanitized;
        // A line such as ": alias" has no term, so it is skipped together with its aliases.
        // Sanitising warnings are not logged for this format.
        if (text.empty()) continue;
        std::vector<std::string> kept;
        for (const auto& alias : aliases) {
            auto sanitized = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
            if (!sanitized.empty()) kept.push_back(std::move(sanitized));
        }
        // The line format has no syntax for a weight, so each term gets 10. An empty alias list
        // becomes nullopt, as it does in parseJson.
        terms.emplace_back(std::move(text), 10.0f,
                           kept.empty() ? std::nullopt : std::optional<std::vector<std::string>>(std::move(kept)));
    }
    return CustomVocabularyContext(std::move(terms));
}

CustomVocabularyContext parseJson(const std::string& content) {
    // Decoding finishes before any term is looked at, so one malformed term fails the whole file,
    // while a term that is merely empty after sanitising is skipped with a warning.
    const auto config = CustomVocabularyConfig::decode(content);
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        const auto [sanitized, warnings] = CustomVocabularyContext::sanitizeVocabularyTerm(term.text);
        if (!warnings.empty()) logger().warning("Term '" + term.text + "': " + text::join(warnings, ", "));
        if (sanitized.empty()) {
            logger().warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        std::optional<std::vector<std::string>> aliases;
        if (term.aliases) {
            std::vector<std::string> kept;
            for (const auto& alias : *term.aliases) {
                auto cleaned = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
                if (!cleaned.empty()) kept.push_back(std::move(cleaned));
            }
            if (!kept.empty()) aliases = std::move(kept);
        }
        terms.emplace_back(sanitized, term.weight, std::move(aliases), term.tokenIds, term.ctcTokenIds,
                           term.minSimilarity);
    }
    return fromConfig(config, std::move(terms));
}

}  // namespace

CustomVocabularyConfig CustomVocabularyConfig::decode(const std::string& text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        // Syntax errors are converted so that callers can handle them as CustomVocabularyError,
        // like the type and key errors below.
        throw CustomVocabularyError::invalidJSON(error.what());
    }
    if (!root.is_object()) throw CustomVocabularyError::wrongType("(top level)", "an object");
    CustomVocabularyConfig config;
    const auto terms = root.find("terms");
    // The key must be there, but an empty array is accepted and gives a vocabulary without terms.
    if (terms == root.end() || terms->is_null()) throw CustomVocabularyError::missingKey("terms");
    if (!terms->is_array()) throw CustomVocabularyError::wrongType("terms", "an array");
    for (std::size_t i = 0; i < terms->size(); ++i)
        config.terms.push_back(decodeTerm((*terms)[i], "terms[" + std::to_string(i) + "]"));
    config.alpha = optionalFloat(root, "alpha", "alpha");
    config.minCtcScore = optionalFloat(root, "minCtcScore", "minCtcScore");
    config.minSimilarity = optionalFloat(root, "minSimilarity", "minSimilarity");
    config.minCombinedConfidence = optionalFloat(root, "minCombinedConfidence", "minCombinedConfidence");
    config.minTermLength = optionalInteger(root, "minTermLength", "minTermLength");
    return config;
}

// Unset options are left out rather than written with defaults, so decoding the result leaves them
// unset again. The terms are written even when there are none, because decode requires that key.
std::string CustomVocabularyConfig::encode() const {
    json root = json::object();
    if (alpha) root["alpha"] = *alpha;
    root["terms"] = terms;
    if (minCtcScore) root["minCtcScore"] = *minCtcScore;
    if (minSimilarity) root["minSimilarity"] = *minSimilarity;
    if (minCombinedConfidence) root["minCombinedConfidence"] = *minCombinedConfidence;
    if (minTermLength) root["minTermLength"] = *minTermLength;
    return root.dump(2);
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& file) {
    const std::string content = readFile(file);
    // The first byte that is not a blank decides: an opening brace means JSON, anything else the
    // line format. A file that is empty or all blanks falls through as well and gives no terms.
    for (char c : content) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '{') return parseJson(content);
        break;
    }
    return parseSimpleFormat(content);
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) { return parseJson(readFile(file)); }

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& file) {
    return parseSimpleFormat(readFile(file));
}

CustomVocabularyContext::WithModels CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                               CtcModelVariant ctcVariant,
                                                                               std::stop_token stop) {
    // The models come before the vocabulary file, so a mistake in that file shows up only after a
    // possible download and load.
    const fs::path folder = CtcModels::download(std::nullopt, ctcVariant, false, stop);
    CtcModels models = CtcModels::load(folder, ctcVariant, stop);
    const CustomVocabularyContext vocabulary = loadVocabularyFile(path);
    // The same folder that download returned above, since no target was given there. The tokenizer
    // must belong to the variant of the encoder, or its ids would not match the model's outputs.
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : vocabulary.terms) {
        auto ids = tokenizer->encode(term.text);
        // A term without tokens cannot be searched for in the audio, so it is left out of the
        // result.
        if (ids.empty()) continue;
        // Token ids from the file are not carried over: tokenIds is cleared and ctcTokenIds is
        // replaced by the fresh encoding, which has the leading word marker. Weight, aliases and
        // minimum similarity stay.
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    // Copied whole to keep the thresholds read from the file; only the terms are then exchanged.
    CustomVocabularyContext tokenized = vocabulary;
    tokenized.terms = std::move(terms);
    return {std::move(tokenized), std::move(models)};
}

CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeVocabularyTerm(const std::string& input) {
    Sanitized result;
    std::u32string points = text::codePoints(input);
    bool control = false;
    for (char32_t cp : points)
        if (isControl(cp)) control = true;
    if (control) {
        result.warnings.emplace_back("contains control characters");
        std::u32string kept;
        for (char32_t cp : points)
            if (cp == U' ' || !(isSpace(cp) || isNewline(cp))) kept.push_back(cp);
        points = std::move(kept);
    }
    result.sanitized = text::utf8(points);
    // This and the later checks only add warnings and leave the text as it is. parseJson joins
    // them into one log line in the order they are added.
    if (hasDiacritics(result.sanitized)) result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    bool digit = false, unusual = false;
    for (char32_t cp : points) {
        const auto type = u_charType(static_cast<UChar32>(cp));
        if (type == U_DECIMAL_DIGIT_NUMBER) digit = true;
        // Turns the category number into a single bit, so that one test covers all letter and mark
        // categories.
        const auto mask = U_MASK(type);
        const bool letterOrMark = (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
        if (!(letterOrMark || type == U_SPACE_SEPARATOR || cp == U'\t' || cp == U'-' || cp == U'\''))
            unusual = true;
    }
    // Digits are not among the letters, marks, spaces, hyphens and apostrophes accepted above, so
    // "B2" gets this warning and the next one.
    if (digit) result.warnings.emplace_back("contains numbers");
    if (unusual) result.warnings.emplace_back("contains unusual characters");
    return result;
}

}  // namespace brookvoice
