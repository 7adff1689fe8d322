#pragma once
// What a compiled model takes and gives, as its folder describes it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/MLMultiArray.h"

namespace platform::ml {

// The shapes a multi-array feature accepts: the default `shape` alone, or
// any of `enumeratedShapes`, or every shape within per-dimension `ranges`
// (an upper bound of -1 means unbounded).
struct MLMultiArrayConstraint {
    MLMultiArray::Shape shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<MLMultiArray::Shape> enumeratedShapes;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;

    bool accepts(const MLMultiArray::Shape& candidate) const;
};

struct MLFeatureDescription {
    std::string name;
    bool isOptional = false;
    MLMultiArrayConstraint multiArrayConstraint;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // The description's order of inputs (the order of the program's arguments).
    std::vector<std::string> inputOrder;
    std::vector<std::string> stateOrder;
    // Free-form metadata of the model. Its member "creatorDefined", when
    // present, holds the model author's own entries as an object of texts.
    nlohmann::json metadata = nlohmann::json::object();

    // The author's entries of the metadata: absent when there is no
    // "creatorDefined" member or it is not an object whose values are all texts.
    std::optional<std::map<std::string, std::string>> creatorDefinedMetadata() const;

    // Parses the JSON text of "coremldata.bin". Throws MLError(invalidModel).
    static MLModelDescription fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

}  // namespace platform::ml
