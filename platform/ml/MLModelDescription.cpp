/*
 * Turns the JSON description of a model into typed feature maps, decides which array shapes a
 * feature accepts, and writes the description back as JSON. Parsing runs from fromJson through
 * parseList to parseFeature, and a failed check ends in `invalid`, which throws an invalidModel
 * error. The maps sort by name, so the listed order of inputs and states is kept in separate
 * vectors; outputs keep no listed order.
 */
#include "platform/ml/MLModelDescription.h"

#include "platform/ml/MLError.h"

#include <algorithm>

namespace platform::ml {

// Enumerated shapes take precedence over ranges, and ranges over the default shape. A feature that
// gives both a list and ranges is therefore held to the list alone.
bool MLMultiArrayConstraint::accepts(const MLMultiArray::Shape& candidate) const {
    if (!enumeratedShapes.empty()) {
        for (const auto& s : enumeratedShapes)
            if (s == candidate) return true;
        return false;
    }
    if (!ranges.empty()) {
        if (ranges.size() != candidate.size()) return false;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            if (candidate[i] < ranges[i].first) return false;
            // A negative upper bound sets no limit: ranges (1, 1) and (1, -1) accept [1, 500] but
            // not [2, 500].
            if (ranges[i].second >= 0 && candidate[i] > ranges[i].second) return false;
        }
        return true;
    }
    return candidate == shape;
}

namespace {

[[noreturn]] void invalid(const std::string& detail) { throw MLError(MLErrorCode::invalidModel, detail); }

MLMultiArray::Shape parseShape(const nlohmann::json& json, const std::string& where) {
    if (!json.is_array()) invalid(where + " is not a list of dimensions.");
    MLMultiArray::Shape shape;
    for (const auto& d : json) {
        // The type is tested first because reading text as a number would throw a JSON exception,
        // and a fraction would be cut to an integer silently. Zero is allowed.
        if (!d.is_number_integer() || d.get<std::int64_t>() < 0) invalid(where + " has a bad dimension.");
        shape.push_back(d.get<std::int64_t>());
    }
    return shape;
}

MLFeatureDescription parseFeature(const nlohmann::json& json) {
    if (!json.is_object()) invalid("A feature description is not an object.");
    MLFeatureDescription feature;
    if (!json.contains("name") || !json["name"].is_string() || json["name"].get<std::string>().empty())
        invalid("A feature has no name.");
    feature.name = json["name"].get<std::string>();
    const std::string where = "Feature \"" + feature.name + "\"";
    auto& c = feature.multiArrayConstraint;
    // A description comes with a downloaded model: fields of the wrong JSON
    // type are an invalid model, never a stray JSON exception.
    if (json.contains("dataType") && !json["dataType"].is_string()) invalid(where + " has a dataType that is not text.");
    if (json.contains("optional") && !json["optional"].is_boolean()) invalid(where + " has an optional flag that is not true or false.");
    // `value` falls back to the default only when the key is absent and throws on a wrong type, so
    // it depends on the checks above.
    const std::string type = json.value("dataType", std::string("float32"));
    if (!parseDataType(type, c.dataType)) invalid(where + " has the unknown element type \"" + type + "\".");
    if (json.contains("shape")) c.shape = parseShape(json["shape"], where + " shape");
    if (json.contains("enumeratedShapes")) {
        if (!json["enumeratedShapes"].is_array()) invalid(where + " enumeratedShapes is not a list.");
        for (const auto& s : json["enumeratedShapes"]) c.enumeratedShapes.push_back(parseShape(s, where));
    }
    if (json.contains("shapeRange")) {
        const auto& ranges = json["shapeRange"];
        if (!ranges.is_array()) invalid(where + " shapeRange is not a list.");
        for (const auto& r : ranges) {
            if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer())
                invalid(where + " has a bad shape range.");
            const auto lo = r[0].get<std::int64_t>(), hi = r[1].get<std::int64_t>();
            // [1, -1] passes as unbounded and [4, 4] as a fixed size, while [4, 2] is refused
            // since no size could satisfy it.
            if (lo < 0 || (hi >= 0 && hi < lo)) invalid(where + " has a bad shape range.");
            c.ranges.emplace_back(lo, hi);
        }
    }
    // The first enumerated shape becomes the default: [[1, 80], [1, 160]] without a "shape" gives
    // [1, 80].
    if (c.shape.empty() && !c.enumeratedShapes.empty()) c.shape = c.enumeratedShapes.front();
    // Size ranges alone give their lower bounds as the default shape, unless
    // a bound is 0: a dimension of 0 is no shape to fill, and a reader that
    // takes the default shape's size would then size everything at nothing
    // (one sample for a whole window, say) instead of falling back.
    const bool boundedBelow =
        std::all_of(c.ranges.begin(), c.ranges.end(), [](const auto& r) { return r.first >= 1; });
    // Ranges [1, 1] and [16, 512] give the default [1, 16], whereas [1, 1] and [0, 512] leave it
    // empty. The separate test for empty shape keeps an explicit shape, or one taken from the
    // list, from being extended.
    if (c.shape.empty() && !c.ranges.empty() && boundedBelow)
        for (const auto& r : c.ranges) c.shape.push_back(r.first);
    feature.isOptional = json.value("optional", false);
    return feature;
}

// Outputs pass no `order`. A missing key is an error only when `required` is set, but a key that
// is present must hold a list either way.
void parseList(const nlohmann::json& json, const char* key, std::map<std::string, MLFeatureDescription>& byName,
               std::vector<std::string>* order, bool required) {
    if (!json.contains(key)) {
        if (required) invalid(std::string("The description has no \"") + key + "\".");
        return;
    }
    if (!json[key].is_array()) invalid(std::string("\"") + key + "\" is not a list.");
    for (const auto& entry : json[key]) {
        auto feature = parseFeature(entry);
        if (byName.count(feature.name)) invalid("Feature \"" + feature.name + "\" is listed twice.");
        // Added only after the duplicate check, so the order and the map hold the same names, and
        // lookups with `at` by ordered name succeed.
        if (order) order->push_back(feature.name);
        // The map builds the key before the value, so the name is copied before the move empties
        // the feature.
        byName.emplace(feature.name, std::move(feature));
    }
}

// Leaves out what parseFeature would assume anyway, such as a false optional flag. A default shape
// that was derived while parsing is written out as an explicit one; this does not change what is
// accepted, because a list or ranges still take precedence.
nlohmann::json featureJson(const MLFeatureDescription& f) {
    nlohmann::json json{{"name", f.name},
                        {"dataType", dataTypeName(f.multiArrayConstraint.dataType)},
                        {"shape", f.multiArrayConstraint.shape}};
    if (f.isOptional) json["optional"] = true;
    if (!f.multiArrayConstraint.enumeratedShapes.empty())
        json["enumeratedShapes"] = f.multiArrayConstraint.enumeratedShapes;
    if (!f.multiArrayConstraint.ranges.empty()) {
        nlohmann::json ranges = nlohmann::json::array();
        for (auto [lo, hi] : f.multiArrayConstraint.ranges) ranges.push_back({lo, hi});
        json["shapeRange"] = ranges;
    }
    return json;
}

}  // namespace

MLModelDescription MLModelDescription::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) invalid("The description is not a JSON object.");
    MLModelDescription d;
    parseList(json, "inputs", d.inputDescriptionsByName, &d.inputOrder, true);
    parseList(json, "outputs", d.outputDescriptionsByName, nullptr, true);
    parseList(json, "states", d.stateDescriptionsByName, &d.stateOrder, false);
    if (d.outputDescriptionsByName.empty()) invalid("The description lists no outputs.");
    // `MLModel::run` keeps inputs and states in one map keyed by name, so a shared name would let
    // the input hide the state.
    for (const auto& name : d.stateOrder)
        if (d.inputDescriptionsByName.count(name)) invalid("\"" + name + "\" is both an input and a state.");
    if (json.contains("metadata")) d.metadata = json["metadata"];
    return d;
}

// One value that is not text makes the whole result absent: {"a": "1", "b": 2} gives nothing, not
// just the entry a. An empty object gives an empty map, which differs from absent.
std::optional<std::map<std::string, std::string>> MLModelDescription::creatorDefinedMetadata() const {
    if (!metadata.is_object()) return std::nullopt;
    const auto entry = metadata.find("creatorDefined");
    if (entry == metadata.end() || !entry->is_object()) return std::nullopt;
    std::map<std::string, std::string> entries;
    for (const auto& [key, value] : entry->items()) {
        if (!value.is_string()) return std::nullopt;
        entries.emplace(key, value.get<std::string>());
    }
    return entries;
}

// Inputs and states come out in their listed order, outputs sorted by name. Empty states and
// metadata are omitted, which fromJson accepts, but "inputs" and "outputs" are written even when
// empty because fromJson requires both keys.
nlohmann::json MLModelDescription::toJson() const {
    nlohmann::json json;
    json["inputs"] = nlohmann::json::array();
    for (const auto& name : inputOrder) json["inputs"].push_back(featureJson(inputDescriptionsByName.at(name)));
    json["outputs"] = nlohmann::json::array();
    for (const auto& [name, f] : outputDescriptionsByName) json["outputs"].push_back(featureJson(f));
    if (!stateOrder.empty()) {
        json["states"] = nlohmann::json::array();
        for (const auto& name : stateOrder) json["states"].push_back(featureJson(stateDescriptionsByName.at(name)));
    }
    if (!metadata.empty()) json["metadata"] = metadata;
    return json;
}

}  // namespace platform::ml
