/*
 * Turns a tokenizer.json into lookup tables and uses them to split text into merged pieces and
 * their ids. Loading reads the file and hands its text to the parser, which checks the model
 * section and fills the vocabulary, merge list, pair ranks and added tokens; the finished object
 * is handed out as const. Encoding normalises the text, marks spaces, splits it into characters,
 * merges adjacent pairs by rank until none is listed, and then maps each remaining piece to an id.
 */
#include "Brookvoice/Vocabulary/BpeTokenizer.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace fs = std::filesystem;

namespace {

const std::string kMarker = "\xE2\x96\x81";

// An integer JSON value (a float with an integral value counts).
bool integerValue(const nlohmann::json& value, std::int64_t& out) {
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return true;
    }
    // 5.0 is accepted as 5, while 5.5 fails because the truncated 5 no longer equals it.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) {
            out = static_cast<std::int64_t>(d);
            return true;
        }
    }
    return false;
}

// Splits at the first separating space: leading spaces are skipped, the rest
// after that space (spaces included) is the second part.
std::vector<std::string> splitMerge(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') continue;
        if (i > start) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
            break;
        }
        start = i + 1;
    }
    // No separating space was found, so the result is one part, or none for blank text. The parser
    // skips both, as it does "a ", which also yields a single part. "a b c" gives "a" and "b c".
    if (parts.empty()) {
        if (start < text.size()) parts.push_back(text.substr(start));
        return parts;
    }
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

std::string normalizedForEncoding(std::string_view text) {
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps lower-casing independent of the machine's language settings; under
    // Turkish rules, for example, "I" would not become "i".
    value.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    // If the normaliser is unavailable or fails, the text goes on merely lower-cased instead of
    // raising an error.
    if (nfkc && U_SUCCESS(status)) {
        icu::UnicodeString normalised = nfkc->normalize(value, status);
        if (U_SUCCESS(status)) value = normalised;
    }
    std::string out;
    value.toUTF8String(out);
    return out;
}

}  // namespace

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code ec;
    // With the error code overload, a failed check also ends in fileNotFound and not in a
    // filesystem exception.
    if (!fs::exists(file, ec)) throw Error::fileNotFound(file);
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw std::runtime_error("Cannot read " + file.string());
    std::stringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad()) throw std::runtime_error("Cannot read " + file.string());
    return parse(buffer.str());
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::parse(const std::string& text) {
    const auto root = nlohmann::json::parse(text);
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    // The constructor is private, so make_shared could not reach it. If a later check throws, the
    // half-filled object is released with this pointer.
    std::shared_ptr<BpeTokenizer> tokenizer(new BpeTokenizer());
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
    for (const auto& [piece, value] : vocab->items()) {
        std::int64_t id = 0;
        // A single id that is not integral rejects the whole file.
        if (!integerValue(value, id)) throw Error::missingField("model.vocab");
        tokenizer->vocab_[piece] = id;
    }
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    for (const auto& entry : *merges)
        if (!entry.is_string()) throw Error::missingField("model.merges");
    for (const auto& entry : *merges) {
        auto parts = splitMerge(entry.get<std::string>());
        // A skipped entry takes no rank, so the ranks stay equal to positions in `merges_`.
        if (parts.size() != 2) continue;
        const std::size_t rank = tokenizer->merges_.size();
        // try_emplace keeps the first rank of a repeated pair, and so its highest priority,
        // although the repeat is still appended to `merges_`.
        tokenizer->ranks_.try_emplace(pairKey(parts[0], parts[1]), rank);
        tokenizer->merges_.emplace_back(std::move(parts[0]), std::move(parts[1]));
    }
    // This section is optional, and a malformed entry in it is passed over, unlike one in the
    // vocabulary. A repeated content takes the last id.
    if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (!entry.is_object()) continue;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            std::int64_t value = 0;
            if (content == entry.end() || !content->is_string() || id == entry.end() || !integerValue(*id, value))
                continue;
            tokenizer->addedTokens_[content->get<std::string>()] = value;
        }
    }
    return tokenizer;
}

// The byte length in front keeps different splits of the same text apart: "ab" and "c" give
// "2:abc", while "a" and "bc" give "1:abc".
std::string BpeTokenizer::pairKey(const std::string& left, const std::string& right) {
    return std::to_string(left.size()) + ':' + left + right;
}

std::vector<std::string> BpeTokenizer::pieces(std::string_view input, bool prependWordBoundary) const {
    std::string text = normalizedForEncoding(input);
    std::string marked;
    marked.reserve(text.size() + kMarker.size());
    if (prependWordBoundary) marked += kMarker;
    // Scanning bytes is enough, because 0x20 never occurs inside a multi-byte UTF-8 sequence.
    // Normalisation has to come first: it turns characters such as the no-break space into plain
    // spaces, which are then marked too.
    for (char c : text) {
        if (c == ' ')
            marked += kMarker;
        else
            marked += c;
    }
    std::vector<std::string> tokens = text::characters(marked);
    // Each pass merges one pair, the one with the lowest rank, and shortens the list, so the loop
    // ends. With "a b" at rank 0 and "ab c" at rank 1, the characters a, b, c become ab, c and
    // then abc.
    while (tokens.size() >= 2) {
        std::size_t bestRank = std::numeric_limits<std::size_t>::max();
        std::size_t bestIndex = 0;
        for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
            const auto it = ranks_.find(pairKey(tokens[i], tokens[i + 1]));
            if (it != ranks_.end() && it->second < bestRank) {
                bestRank = it->second;
                bestIndex = i;
            }
        }
        if (bestRank == std::numeric_limits<std::size_t>::max()) break;
        const std::string& left = tokens[bestIndex];
        const std::string& right = tokens[bestIndex + 1];
        const std::string chosenLeft = left, chosenRight = right;
        std::vector<std::string> merged;
        merged.reserve(tokens.size());
        for (std::size_t i = 0; i < tokens.size();) {
            // Occurrences are taken from left to right without overlap: for the pair "a", "a" the
            // tokens a, a, a become aa, a.
            if (i + 1 < tokens.size() && tokens[i] == chosenLeft && tokens[i + 1] == chosenRight) {
                merged.push_back(chosenLeft + chosenRight);
                i += 2;
            } else {
                merged.push_back(tokens[i]);
                ++i;
            }
        }
        tokens = std::move(merged);
    }
    return tokens;
}

// Added tokens win over the vocabulary, for the piece itself and again for "<unk>". With no
// "<unk>" in either table the id is 0, so a piece is never dropped and ids stay aligned with
// pieces.
std::int64_t BpeTokenizer::idFor(const std::string& piece) const {
    if (auto it = addedTokens_.find(piece); it != addedTokens_.end()) return it->second;
    if (auto it = vocab_.find(piece); it != vocab_.end()) return it->second;
    if (auto it = addedTokens_.find("<unk>"); it != addedTokens_.end()) return it->second;
    if (auto it = vocab_.find("<unk>"); it != vocab_.end()) return it->second;
    return 0;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool, bool prependWordBoundary) const {
    const auto final = pieces(text, prependWordBoundary);
    std::vector<std::int64_t> ids;
    ids.reserve(final.size());
    for (const auto& piece : final) ids.push_back(idFor(piece));
    return ids;
}

}  // namespace brookvoice
