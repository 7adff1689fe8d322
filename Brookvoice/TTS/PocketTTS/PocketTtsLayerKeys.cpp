/*
 * Works out which tensor names carry each transformer layer's cache and position. One route reads
 * a loaded model's outputs: it groups them by shape, orders each group by the number in the names,
 * and throws when the counts do not fit the expected layers. The other route builds fixed names
 * from the layer count and looks at no model. Both return parallel lists, where one index stands
 * for one layer.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsLayerKeys.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

using Shape = std::vector<std::int64_t>;

// Walks back from the end over numeric characters, then accepts the run when it is all ASCII
// digits; one other numeral in it gives nothing, not a shorter number. A number too large for 64
// bits also gives nothing, and "x007" gives 7.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(const std::string& name) {
    const std::u32string scalars = text::codePoints(name);
    std::size_t start = scalars.size();
    while (start > 0 && text::isNumeric(scalars[start - 1])) --start;
    if (start == scalars.size()) return std::nullopt;
    std::string digits;
    for (std::size_t i = start; i < scalars.size(); ++i) {
        if (scalars[i] < U'0' || scalars[i] > U'9') return std::nullopt;
        digits.push_back(char(scalars[i]));
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(const std::string& name) {
    static constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
    std::string_view number = rest.substr(0, underscore);
    // std::from_chars rejects a leading plus sign, so one is dropped first; a lone "+" leaves an
    // empty number and gives nothing.
    if (number.front() == '+') number.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    // Odd numbers map to consecutive layers: 1 gives 0, 3 gives 1, 5 gives 2. Integer division
    // puts 2 with 1, at layer 0.
    return (n - 1) / 2;
}

void PocketTtsLayerKeys::sortByKey(std::vector<std::string>& names,
                                   std::optional<std::int64_t> (*key)(const std::string&)) {
    std::sort(names.begin(), names.end(), [key](const std::string& a, const std::string& b) {
        // The largest value stands in for a missing key, which puts such names last. Comparing
        // numbers keeps 9 before 10, which text order would not.
        const std::int64_t ka = key(a).value_or(std::numeric_limits<std::int64_t>::max());
        const std::int64_t kb = key(b).value_or(std::numeric_limits<std::int64_t>::max());
        if (ka != kb) return ka < kb;
        return text::codePoints(a) < text::codePoints(b);
    });
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::MLModel& model, ModelKind kind,
                                                std::int64_t expectedLayers, const std::string& modelName) {
    PocketTtsLayerKeys keys;
    for (const auto& [name, feature] : model.modelDescription().outputDescriptionsByName) {
        const Shape& shape = feature.multiArrayConstraint.shape;
        // Shape alone decides the role. Caches and positions collect each match, while the two
        // single outputs keep the last match seen; other shapes are ignored.
        if (shape == Shape{2, 1, 512, 16, 64}) keys.cacheKeys.push_back(name);
        else if (shape == Shape{1}) keys.positionKeys.push_back(name);
        else if (shape == Shape{1, 1, 1024}) keys.transformerOut = name;
        else if (shape == Shape{1, 1, 1}) keys.eosLogit = name;
    }
    // The two lists need different keys: the number follows a prefix in cache names but ends
    // position names.
    sortByKey(keys.cacheKeys, &cacheLayerIndex);
    sortByKey(keys.positionKeys, &trailingNumber);
    const auto count = [](const auto& list) { return std::to_string(list.size()); };
    const std::string prefix = "PocketTTS layer-key discovery on " + modelName + ": ";
    if (std::int64_t(keys.cacheKeys.size()) != expectedLayers)
        throw DiscoveryError(DiscoveryError::Kind::shapeMismatch, prefix + "expected " + std::to_string(expectedLayers) +
                                                                      " cache outputs, found " + count(keys.cacheKeys));
    if (std::int64_t(keys.positionKeys.size()) != expectedLayers)
        throw DiscoveryError(DiscoveryError::Kind::positionMismatch, prefix + count(keys.cacheKeys) +
                                                                         " cache outputs but " + count(keys.positionKeys) +
                                                                         " position outputs");
    if (kind == ModelKind::flowlm) {
        if (!keys.transformerOut || !keys.eosLogit)
            throw DiscoveryError(DiscoveryError::Kind::missingFlowLMOutputs,
                                 "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                     (keys.transformerOut ? "true" : "false") +
                                     ", eos=" + (keys.eosLogit ? "true" : "false") + ")");
    } else {
        // A cond model can have outputs of these shapes too; clearing them keeps the two fields
        // for flowlm.
        keys.transformerOut.reset();
        keys.eosLogit.reset();
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    // An engaged vCacheKeys marks the split layout, even with zero layers; discover leaves it
    // empty.
    keys.vCacheKeys.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowlm) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

}  // namespace brookvoice
