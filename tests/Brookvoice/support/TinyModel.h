#pragma once
// Writes tiny compiled model folders for tests: "<Name>.mlmodelc" with its
// JSON description and a TorchScript program built from a given body.
//
//     speechtest::TinyModel model;
//     model.inputs = {{"x", "float32", {1, 3}}};
//     model.outputs = {{"y", "float32", {1, 3}}};
//     model.constants = {{"w", {3}, {1, 2, 3}}};
//     model.body = "return {\"y\": x * self.w}";
//     auto folder = model.write(dir / "Scale.mlmodelc");
//
// `forward` takes the required inputs (in order), the states, then the optional
// inputs (Optional[Tensor] = None), and returns
// Dict[str, Tensor]. `body` is the method's body; it is indented for you.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace speechtest {

struct TinyFeature {
    std::string name;
    std::string dataType = "float32";
    std::vector<std::int64_t> shape;
    // Further description keys, for example {"shapeRange", ...},
    // {"enumeratedShapes", ...} or {"optional", true}.
    nlohmann::json extra = nlohmann::json::object();
};

// A float32 constant held by the module as `self.<name>`.
struct TinyConstant {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

struct TinyModel {
    std::vector<TinyFeature> inputs;
    std::vector<TinyFeature> outputs;
    std::vector<TinyFeature> states;
    std::vector<TinyConstant> constants;
    std::string body;
    nlohmann::json metadata = nlohmann::json::object();

    // Writes the folder (created, replacing files in it) and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder) const;
    // The description JSON alone.
    nlohmann::json description() const;
    // The TorchScript source of the module.
    std::string source() const;
};

// A whole number as program text, for model bodies.
inline std::string n(std::int64_t v) { return std::to_string(v); }

// A model "y = x * scale + bias" over float32 tensors of any shape within
// `shapeRange` (default: one dimension of 1 to 64 elements).
std::filesystem::path writeAffineModel(const std::filesystem::path& folder, float scale, float bias,
                                       nlohmann::json shapeRange = nlohmann::json::array({{1, 64}}));

}  // namespace speechtest
