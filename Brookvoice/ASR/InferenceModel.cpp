/*
 * Wraps a runtime model in the InferenceModel interface and finds such models on disk. The three
 * factories form a chain: loadNamed picks or compiles a folder, load has the runtime open it, and
 * fromModel wraps the result in RuntimeModel. Predictions go straight to the wrapped model, while
 * the input names are read once when the wrapper is built.
 */
#include "Brookvoice/ASR/InferenceModel.h"

#include "Brookvoice/ASR/ASRError.h"

#include "platform/ml/MLModelCompiler.h"

namespace brookvoice {

namespace {

class RuntimeModel final : public InferenceModel {
public:
    explicit RuntimeModel(std::shared_ptr<platform::ml::MLModel> model) : model_(std::move(model)) {
        // Reads through model_, since the parameter has already been moved from. The model must
        // not be null, which fromModel checks first.
        for (const auto& [name, description] : model_->modelDescription().inputDescriptionsByName) names_.insert(name);
    }
    std::set<std::string> inputNames() const override { return names_; }
    std::shared_ptr<platform::ml::MLFeatureProvider> prediction(
        const platform::ml::MLFeatureProvider& input, const platform::ml::MLPredictionOptions& options) const override {
        return model_->prediction(input, options);
    }
    std::shared_ptr<platform::ml::MLModel> runtimeModel() const override { return model_; }

private:
    std::shared_ptr<platform::ml::MLModel> model_;
    std::set<std::string> names_;
};

}  // namespace

// A null model gives a null handle instead of an exception, so callers have to test the result.
std::shared_ptr<InferenceModel> InferenceModel::fromModel(std::shared_ptr<platform::ml::MLModel> model) {
    if (!model) return nullptr;
    return std::make_shared<RuntimeModel>(std::move(model));
}

std::shared_ptr<InferenceModel> InferenceModel::load(const std::filesystem::path& folder,
                                                     const platform::ml::MLModelConfiguration& configuration) {
    return fromModel(platform::ml::MLModel::load(folder, configuration));
}

std::shared_ptr<InferenceModel> InferenceModel::loadNamed(const std::string& family, const std::string& name,
                                                          const std::filesystem::path& folder,
                                                          const platform::ml::MLModelConfiguration& configuration) {
    // With the error code overload, a path that cannot be examined counts as absent and the search
    // goes on to the next candidate.
    std::error_code ec;
    if (std::filesystem::exists(folder / (name + ".mlmodelc"), ec)) return load(folder / (name + ".mlmodelc"), configuration);
    if (std::filesystem::exists(folder / (name + ".mlpackage"), ec))
        return load(platform::ml::MLModelCompiler::compileModel(folder / (name + ".mlpackage")), configuration);
    throw ASRError::processingFailed(family + " model not found: " + name);
}

}  // namespace brookvoice
