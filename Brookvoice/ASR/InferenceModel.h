#pragma once
// What the recogniser needs of a loaded model: its input names and a
// prediction into optional output backings. `fromModel` wraps a model of the
// model runtime; benchmarks and other front ends may supply their own.
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/ml/MLModel.h"

namespace brookvoice {

class InferenceModel {
public:
    virtual ~InferenceModel() = default;
    virtual std::set<std::string> inputNames() const = 0;
    // Throws the runtime's error unchanged.
    virtual std::shared_ptr<platform::ml::MLFeatureProvider> prediction(
        const platform::ml::MLFeatureProvider& input, const platform::ml::MLPredictionOptions& options) const = 0;

    // The runtime model behind this handle, when there is one.
    virtual std::shared_ptr<platform::ml::MLModel> runtimeModel() const { return nullptr; }

    static std::shared_ptr<InferenceModel> fromModel(std::shared_ptr<platform::ml::MLModel> model);
    // Loads a compiled model folder with the runtime. Throws MLError.
    static std::shared_ptr<InferenceModel> load(const std::filesystem::path& folder,
                                                const platform::ml::MLModelConfiguration& configuration = {});
    // The model `name` of a folder: "<name>.mlmodelc" when present, else
    // "<name>.mlpackage" compiled on the spot into a private temporary
    // folder (nothing is stored beside the package). Throws
    // ASRError.processingFailed("<family> model not found: <name>") when
    // neither exists, MLError when loading or compiling fails.
    static std::shared_ptr<InferenceModel> loadNamed(const std::string& family, const std::string& name,
                                                     const std::filesystem::path& folder,
                                                     const platform::ml::MLModelConfiguration& configuration = {});
};

}  // namespace brookvoice
