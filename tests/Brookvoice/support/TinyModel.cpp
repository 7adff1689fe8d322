/*
 * Turns a TinyModel into a folder on disk with two files: model.pt, a TorchScript module compiled
 * from generated text, and coremldata.bin, the JSON description. write() drives both halves,
 * taking the program from source() and the JSON from description(). Both read the same feature
 * lists, so input and state names agree between the two files.
 */
#include "tests/Brookvoice/support/TinyModel.h"

#include <torch/script.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace speechtest {

namespace {

// The named fields go over a copy of extra, so they win when extra holds the same keys.
nlohmann::json featureJson(const TinyFeature& f) {
    nlohmann::json json = f.extra;
    json["name"] = f.name;
    json["dataType"] = f.dataType;
    json["shape"] = f.shape;
    return json;
}

// The object test comes first because value() throws on anything else; a null extra therefore
// counts as required.
bool isOptional(const TinyFeature& f) { return f.extra.is_object() && f.extra.value("optional", false); }

}  // namespace

nlohmann::json TinyModel::description() const {
    nlohmann::json json;
    json["inputs"] = nlohmann::json::array();
    for (const auto& f : inputs) json["inputs"].push_back(featureJson(f));
    json["outputs"] = nlohmann::json::array();
    for (const auto& f : outputs) json["outputs"].push_back(featureJson(f));
    if (!states.empty()) {
        json["states"] = nlohmann::json::array();
        for (const auto& f : states) json["states"].push_back(featureJson(f));
    }
    if (!metadata.empty()) json["metadata"] = metadata;
    return json;
}

std::string TinyModel::source() const {
    std::ostringstream s;
    s << "def forward(self";
    // Arguments with defaults must come last: required inputs, states, then optional inputs.
    for (const auto& f : inputs)
        if (!isOptional(f)) s << ", " << f.name << ": Tensor";
    for (const auto& f : states) s << ", " << f.name << ": Tensor";
    for (const auto& f : inputs)
        if (isOptional(f)) s << ", " << f.name << ": Optional[Tensor] = None";
    s << ") -> Dict[str, Tensor]:\n";
    // Each body line gets four more spaces, so nested blocks keep their relative depth.
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) s << "    " << line << "\n";
    return s.str();
}

std::filesystem::path TinyModel::write(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    torch::jit::Module module("TinyModel");
    // Buffers are registered before define(), because compiling the source has to resolve each
    // self.name on the module.
    for (const auto& c : constants) {
        auto tensor = torch::tensor(c.values, torch::kFloat32).reshape(c.shape);
        module.register_buffer(c.name, tensor);
    }
    module.define(source());
    module.save((folder / "model.pt").string());
    std::ofstream out(folder / "coremldata.bin", std::ios::binary | std::ios::trunc);
    out << description().dump(2);
    if (!out) throw std::runtime_error("cannot write the model description");
    return folder;
}

std::filesystem::path writeAffineModel(const std::filesystem::path& folder, float scale, float bias,
                                       nlohmann::json shapeRange) {
    TinyModel model;
    std::vector<std::int64_t> shape;
    // The declared size is the lower bound of each range, so [1, 64] declares 1.
    for (const auto& r : shapeRange) shape.push_back(r[0].get<std::int64_t>());
    model.inputs = {{"x", "float32", shape, {{"shapeRange", shapeRange}}}};
    model.outputs = {{"y", "float32", shape, {{"shapeRange", shapeRange}}}};
    // One-element buffers broadcast over x, whatever its shape.
    model.constants = {{"scale", {1}, {scale}}, {"bias", {1}, {bias}}};
    model.body = "return {\"y\": x * self.scale + self.bias}";
    return model.write(folder);
}

}  // namespace speechtest
