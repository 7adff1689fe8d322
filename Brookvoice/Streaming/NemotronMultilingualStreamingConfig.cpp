/*
 * Reads a streaming model's metadata into a configuration and resolves language codes to prompt
 * numbers. fromJsonText takes each key through helpers that give nothing for a missing or unusable
 * value, so one bad entry costs just its own fallback and not the whole file. promptId then
 * searches the resulting table from the most exact form of a code to the loosest.
 * requireIdsFitInt32 is a separate step that reading does not perform, so a caller has to run it
 * before narrowing ids.
 */
#include "Brookvoice/Streaming/NemotronMultilingualStreamingConfig.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/ASRError.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

namespace {

using nlohmann::json;

// A JSON number that is exactly an integer.
std::optional<std::int64_t> exactInteger(const json& value) {
    // Unsigned comes first because the library's is_number_integer() is true for unsigned values
    // too, and 2^64-1 read as signed would turn into -1.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // A whole number written as a float counts: 112.0 gives 112, while 112.5 gives nothing.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return exactInteger(*it);
}

std::optional<std::vector<std::int64_t>> integersAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const auto& element : *it) {
        auto v = exactInteger(element);
        // One unusable element rejects the whole list, since a shape with a dimension left out
        // would be wrong. An empty array is accepted and gives an empty list.
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes pass
// through.
std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string uppered(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile) {
    auto text = platform::readFile(metadataFile);
    if (!text) throw std::runtime_error("The file \"" + metadataFile.string() + "\" couldn't be read.");
    *this = fromJsonText(*text);
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromJsonText(const std::string& text) {
    const json root = platform::parseJson(text);
    if (!root.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");

    NemotronMultilingualStreamingConfig c;
    c.chunkMelFrames_ = integerAt(root, "chunk_mel_frames").value_or(112);
    c.sampleRate_ = integerAt(root, "sample_rate").value_or(16000);
    c.melFeatures_ = integerAt(root, "mel_features").value_or(128);
    // Derived from the frame count at 10 ms a frame, so a file giving just 56 frames gets 560 ms.
    c.chunkMs_ = integerAt(root, "chunk_ms").value_or(c.chunkMelFrames_ * 10);
    c.preEncodeCache_ = integerAt(root, "pre_encode_cache").value_or(9);
    // The fallback adds the constant 9, not the value read for the cache.
    c.totalMelFrames_ = integerAt(root, "total_mel_frames").value_or(c.chunkMelFrames_ + 9);
    c.vocabSize_ = integerAt(root, "vocab_size").value_or(13087);
    // Without its own key the blank id follows the vocabulary size: a file with just "vocab_size"
    // 5000 gets blank id 5000.
    c.blankIdx_ = integerAt(root, "blank_idx").value_or(integerAt(root, "vocab_size").value_or(13087));
    c.encoderDim_ = integerAt(root, encoderDimKey).value_or(1024);
    c.decoderHidden_ = integerAt(root, "decoder_hidden").value_or(640);
    c.decoderLayers_ = integerAt(root, "decoder_layers").value_or(2);
    c.cacheChannelShape_ = integersAt(root, "cache_channel_shape").value_or(std::vector<std::int64_t>{1, 24, 56, 1024});
    c.cacheTimeShape_ = integersAt(root, "cache_time_shape").value_or(std::vector<std::int64_t>{1, 24, 1024, 8});
    c.numPrompts_ = integerAt(root, "num_prompts").value_or(128);
    c.defaultPromptId_ = integerAt(root, "default_prompt_id").value_or(101);

    // This entry stands unless the file has a usable dictionary, which replaces it outright:
    // "auto" is then known just if the file lists it.
    c.promptDictionary_ = {{"auto", 101}};
    if (auto it = root.find("prompt_dictionary"); it != root.end() && it->is_object()) {
        // Filled apart from the configuration, so a bad value halfway through leaves the fallback
        // whole instead of a partial table.
        std::map<std::string, std::int64_t> table;
        bool usable = true;
        for (const auto& [key, value] : it->items()) {
            auto v = exactInteger(value);
            if (!v) {
                usable = false;
                break;
            }
            table[key] = *v;
        }
        if (usable) c.promptDictionary_ = std::move(table);
    }
    if (auto ids = integersAt(root, "lang_tag_token_ids")) c.langTagTokenIds_ = std::set<std::int64_t>(ids->begin(), ids->end());
    return c;
}

// Tries the code as given, then with hyphens for underscores, then as lower-case language and
// upper-case region, then the language alone. "EN_us" is looked up as "EN_us", "EN-us", "en-US"
// and "en" before the default is used.
std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    const auto& table = promptDictionary_;
    if (!language || language->empty()) return defaultPromptId_;
    if (auto it = table.find(*language); it != table.end()) return it->second;
    std::string code = *language;
    for (auto& c : code)
        if (c == '_') c = '-';
    if (auto it = table.find(code); it != table.end()) return it->second;

    // At most two non-empty parts around the first hyphen that separates them.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Leading hyphens are skipped, so "-en-US" still gives "en" and "US". For "zh-Hans-CN" the
    // parts are "zh" and "Hans-CN", tried as "zh-HANS-CN" and then "zh". A trailing hyphen, as in
    // "en-", leaves one part; `start` may equal the size there, which substr allows.
    while (start <= code.size() && parts.size() < 2) {
        const std::size_t dash = code.find('-', start);
        if (parts.size() == 1 || dash == std::string::npos) {
            std::string rest = code.substr(start);
            // The second part is everything after the first separating hyphen.
            if (!rest.empty()) parts.push_back(rest);
            break;
        }
        if (dash > start) parts.push_back(code.substr(start, dash - start));
        start = dash + 1;
    }
    if (parts.size() == 2) {
        if (auto it = table.find(lowered(parts[0]) + "-" + uppered(parts[1])); it != table.end()) return it->second;
    }
    // A code made of separators alone has no first part, so parts[0] below must not be reached.
    if (parts.empty()) return defaultPromptId_;
    if (auto it = table.find(lowered(parts[0])); it != table.end()) return it->second;
    return defaultPromptId_;
}

// Stops at the first id out of range and names it in the error. Both int32 limits are allowed:
// 2147483647 passes and 2147483648 throws.
void NemotronMultilingualStreamingConfig::requireIdsFitInt32() const {
    auto check = [](const std::string& what, std::int64_t value) {
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            throw ASRError::processingFailed("metadata.json: " + what + " " + std::to_string(value) +
                                             " does not fit in 32 bits");
    };
    check("blank_idx", blankIdx_);
    check("default_prompt_id", defaultPromptId_);
    for (const auto& [code, id] : promptDictionary_) check("prompt id of " + code, id);
    for (auto id : langTagTokenIds_) check("language tag id", id);
}

}  // namespace brookvoice
