/*
 * Turns token ids into text through a map that the constructor fills from a JSON vocabulary file
 * and that the other methods only read. Each key goes through parseId, which decides whether its
 * piece is kept. Decoding joins the pieces first, then turns word markers into spaces and trims
 * the ends, while rawToken hands a piece back untouched.
 */
#include "Brookvoice/Streaming/Tokenizer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

namespace {

const std::string kWordMarker = "\xE2\x96\x81";  // U+2581

std::string replaceMarkers(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The marker's three bytes are matched and consumed together. Near the end fewer than
        // three bytes are compared, which simply doesn't match.
        if (text.compare(i, kWordMarker.size(), kWordMarker) == 0) {
            out += ' ';
            i += kWordMarker.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string joinedText(const std::unordered_map<std::int64_t, std::string>& vocabulary,
                       const std::vector<std::int64_t>& ids) {
    std::string joined;
    // Ids with no piece are skipped without an error.
    for (auto id : ids)
        if (auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
    return trimSpacesAndTabs(replaceMarkers(joined));
}

}  // namespace

std::optional<std::int64_t> Tokenizer::parseId(const std::string& key) {
    std::size_t start = 0;
    bool negative = false;
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
        negative = key[0] == '-';
        start = 1;
    }
    if (start == key.size()) return std::nullopt;
    for (std::size_t i = start; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return std::nullopt;
    // Parse with the sign kept so that the most negative value fits.
    const std::string digits = (negative ? "-" : "") + key.substr(start);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone don't guarantee a value: a number beyond 64 bits is reported through error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    auto text = platform::readFile(vocabPath);
    if (!text) throw std::runtime_error("The vocabulary \"" + vocabPath.string() + "\" couldn't be read.");
    const auto root = platform::parseJson(*text);
    if (!root.is_object())
        throw std::runtime_error("The vocabulary \"" + vocabPath.string() + "\" is not a JSON object of texts.");
    for (const auto& [key, value] : root.items()) {
        if (!value.is_string())
            throw std::runtime_error("The vocabulary \"" + vocabPath.string() + "\" is not a JSON object of texts.");
        // A key that isn't a number is skipped, though its value must still be a string. Keys such
        // as "7" and "+7" give the same id, and the one visited last wins.
        if (auto id = parseId(key)) idToToken_[*id] = value.get<std::string>();
    }
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const { return joinedText(idToToken_, ids); }

std::optional<std::string> Tokenizer::rawToken(std::int64_t id) const {
    auto it = idToToken_.find(id);
    if (it == idToToken_.end()) return std::nullopt;
    return it->second;
}

}  // namespace brookvoice
