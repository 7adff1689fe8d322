// The one translation unit of the runtime that includes the torch headers.
#include "platform/ml/MLModel.h"

#include <syslog.h>
#include <torch/script.h>

#include <fstream>
#include <sstream>

namespace platform::ml {

namespace {

[[noreturn]] void fail(MLErrorCode code, const std::string& detail) { throw MLError(code, detail); }

c10::ScalarType scalarType(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float32: return torch::kFloat32;
    case MLMultiArrayDataType::float16: return torch::kFloat16;
    case MLMultiArrayDataType::float64: return torch::kFloat64;
    case MLMultiArrayDataType::int32: return torch::kInt32;
    }
    return torch::kFloat32;
}

// A tensor over the array's own memory (no copy), with its strides.
torch::Tensor tensorOver(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    return torch::from_blob(array.dataPointer(), c10::IntArrayRef(shape.data(), shape.size()),
                            c10::IntArrayRef(strides.data(), strides.size()),
                            torch::TensorOptions().dtype(scalarType(array.dataType())));
}

std::string shapeText(const MLMultiArray::Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

const char* unitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "all";
}

}  // namespace

MLMultiArray MLState::array(const std::string& name) const {
    auto it = arrays_.find(name);
    if (it == arrays_.end()) fail(MLErrorCode::missingFeature, "The state has no array \"" + name + "\".");
    return it->second;
}

struct MLModel::Impl {
    std::filesystem::path folder;
    MLModelConfiguration configuration;
    MLModelDescription description;
    torch::jit::Module module;
    // Names of the program's arguments after self, in order, and whether each may be left out.
    std::vector<std::pair<std::string, bool>> arguments;
};

MLModel::MLModel(const std::filesystem::path& folder, const MLModelConfiguration& configuration)
    : impl_(std::make_unique<Impl>()) {
    impl_->folder = folder;
    impl_->configuration = configuration;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        fail(MLErrorCode::io, "No model folder at " + folder.string() + ".");

    const auto descriptionPath = folder / descriptionFileName;
    std::ifstream in(descriptionPath, std::ios::binary);
    if (!in) fail(MLErrorCode::io, "Cannot read " + descriptionPath.string() + ".");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded())
        fail(MLErrorCode::invalidModel, descriptionPath.string() + " is not valid JSON.");
    impl_->description = MLModelDescription::fromJson(json);

    const auto programPath = folder / programFileName;
    if (!std::filesystem::is_regular_file(programPath, ec))
        fail(MLErrorCode::io, "No program at " + programPath.string() + ".");
    try {
        impl_->module = torch::jit::load(programPath.string(), torch::kCPU);
        impl_->module.eval();
    } catch (const c10::Error& e) {
        fail(MLErrorCode::invalidModel, "Cannot load " + programPath.string() + ": " + e.what_without_backtrace());
    } catch (const std::exception& e) {
        fail(MLErrorCode::invalidModel, "Cannot load " + programPath.string() + ": " + e.what());
    }
    auto method = impl_->module.find_method("forward");
    if (!method) fail(MLErrorCode::invalidModel, "The program has no forward method.");

    const auto& schemaArguments = method->function().getSchema().arguments();
    const auto& d = impl_->description;
    std::set<std::string> described(d.inputOrder.begin(), d.inputOrder.end());
    described.insert(d.stateOrder.begin(), d.stateOrder.end());
    for (std::size_t i = 1; i < schemaArguments.size(); ++i) {
        const auto& argument = schemaArguments[i];
        const bool mayOmit = argument.default_value().has_value();
        if (!described.count(argument.name()) && !mayOmit)
            fail(MLErrorCode::invalidModel,
                 "The program takes \"" + argument.name() + "\", which the description does not list.");
        impl_->arguments.emplace_back(argument.name(), mayOmit);
        described.erase(argument.name());
    }
    if (!described.empty())
        fail(MLErrorCode::invalidModel,
             "The description lists \"" + *described.begin() + "\", which the program does not take.");

    // Every model runs on the CPU here; the requested units are only recorded.
    syslog(LOG_USER | LOG_INFO, "ml: loaded %s (compute units %s, run on the CPU)", folder.string().c_str(),
           unitsName(configuration.computeUnits));
}

MLModel::~MLModel() = default;

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& folder, const MLModelConfiguration& configuration) {
    return std::make_shared<MLModel>(folder, configuration);
}

const MLModelDescription& MLModel::modelDescription() const { return impl_->description; }
const MLModelConfiguration& MLModel::configuration() const { return impl_->configuration; }
const std::filesystem::path& MLModel::folder() const { return impl_->folder; }

MLState MLModel::makeState() const {
    MLState state;
    for (const auto& name : impl_->description.stateOrder) {
        const auto& c = impl_->description.stateDescriptionsByName.at(name).multiArrayConstraint;
        state.arrays_.emplace(name, MLMultiArray(c.shape, c.dataType));
    }
    return state;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    return run(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    return run(input, &state, options);
}

std::vector<std::shared_ptr<MLFeatureProvider>> MLModel::predictions(
    const std::vector<std::shared_ptr<const MLFeatureProvider>>& inputs, const MLPredictionOptions& options) const {
    std::vector<std::shared_ptr<MLFeatureProvider>> outputs;
    outputs.reserve(inputs.size());
    for (const auto& input : inputs) {
        if (!input) fail(MLErrorCode::invalidArgument, "A batch holds an empty input.");
        outputs.push_back(run(*input, nullptr, options));
    }
    return outputs;
}

std::future<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(
    std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options) const {
    if (!input) fail(MLErrorCode::invalidArgument, "The input is empty.");
    return std::async(std::launch::async, [this, self = weak_from_this().lock(), input = std::move(input),
                                           options = std::move(options)] {
        return run(*input, nullptr, options);
    });
}

std::shared_ptr<MLFeatureProvider> MLModel::run(const MLFeatureProvider& input, MLState* state,
                                                const MLPredictionOptions& options) const {
    const auto& d = impl_->description;
    if (!d.stateOrder.empty() && !state)
        fail(MLErrorCode::invalidArgument, "This model keeps state: predict with a state object.");

    for (const auto& [name, backing] : options.outputBackings) {
        if (!d.outputDescriptionsByName.count(name))
            fail(MLErrorCode::invalidArgument, "The output backing \"" + name + "\" names no output of the model.");
        if (!backing) fail(MLErrorCode::invalidArgument, "The output backing \"" + name + "\" is empty.");
    }

    // Keep the input arrays alive while their tensors are in use.
    std::vector<MLMultiArray> held;
    std::unordered_map<std::string, c10::IValue> kwargs;
    for (const auto& name : d.inputOrder) {
        const auto& description = d.inputDescriptionsByName.at(name);
        auto value = input.featureValue(name);
        if (!value || !value->multiArrayValue()) {
            if (description.isOptional) continue;
            fail(MLErrorCode::missingFeature, "The input \"" + name + "\" is missing.");
        }
        const MLMultiArray& array = value->multiArrayValue();
        const auto& c = description.multiArrayConstraint;
        if (array.dataType() != c.dataType)
            fail(MLErrorCode::featureType, "The input \"" + name + "\" must be " + dataTypeName(c.dataType) +
                                               ", not " + dataTypeName(array.dataType()) + ".");
        if (!c.accepts(array.shape()))
            fail(MLErrorCode::featureType,
                 "The input \"" + name + "\" has the shape " + shapeText(array.shape()) + ", which the model does not take.");
        held.push_back(array);
        kwargs.emplace(name, tensorOver(array));
    }
    if (state) {
        for (const auto& name : d.stateOrder) {
            const MLMultiArray array = state->array(name);
            held.push_back(array);
            kwargs.emplace(name, tensorOver(array));
        }
    }

    std::map<std::string, MLFeatureValue> results;
    try {
        c10::InferenceMode inference;
        std::vector<c10::IValue> positional;
        positional.reserve(impl_->arguments.size());
        for (const auto& [name, mayOmit] : impl_->arguments) {
            auto it = kwargs.find(name);
            if (it != kwargs.end())
                positional.push_back(it->second);
            else
                positional.push_back(c10::IValue());  // an optional argument left out
        }
        // forward is a const operation on a shared module; the graph executor
        // allows calls from several threads at once.
        auto& module = const_cast<torch::jit::Module&>(impl_->module);
        const c10::IValue result = module.forward(std::move(positional));
        if (!result.isGenericDict()) fail(MLErrorCode::invalidModel, "The program did not return a dictionary.");
        const auto dict = result.toGenericDict();
        // A backing may be the memory of an input (a cache updated in place),
        // and an output may be that very input or a view of it: every output
        // is read before any backing is written.
        const auto overlapsBacking = [&](const torch::Tensor& tensor) {
            const auto* begin = static_cast<const char*>(tensor.storage().data());
            const auto* end = begin + tensor.storage().nbytes();
            for (const auto& [backedName, target] : options.outputBackings) {
                const auto* from = static_cast<const char*>(target.dataPointer());
                const auto* to = from + target.storageExtent() * static_cast<std::int64_t>(elementSize(target.dataType()));
                if (begin < to && from < end) return true;
            }
            return false;
        };
        std::map<std::string, torch::Tensor> produced;
        for (const auto& [name, description] : d.outputDescriptionsByName) {
            auto it = dict.find(c10::IValue(name));
            if (it == dict.end() || !it->value().isTensor())
                fail(MLErrorCode::missingFeature, "The program gave no tensor for the output \"" + name + "\".");
            torch::Tensor tensor = it->value().toTensor();
            if (!options.outputBackings.empty() && tensor.has_storage() && overlapsBacking(tensor))
                tensor = tensor.clone();
            produced.emplace(name, std::move(tensor));
        }
        for (const auto& [name, description] : d.outputDescriptionsByName) {
            const torch::Tensor& tensor = produced.at(name);
            const auto sizes = tensor.sizes();
            const MLMultiArray::Shape shape(sizes.begin(), sizes.end());
            auto backing = options.outputBackings.find(name);
            if (backing != options.outputBackings.end()) {
                const MLMultiArray& target = backing->second;
                if (target.shape() != shape)
                    fail(MLErrorCode::featureType, "The output backing \"" + name + "\" has the shape " +
                                                       shapeText(target.shape()) + " but the output is " +
                                                       shapeText(shape) + ".");
                tensorOver(target).copy_(tensor);
                results.emplace(name, MLFeatureValue(target));
            } else {
                MLMultiArray array(shape, description.multiArrayConstraint.dataType);
                tensorOver(array).copy_(tensor);
                results.emplace(name, MLFeatureValue(array));
            }
        }
    } catch (const MLError&) {
        throw;
    } catch (const c10::Error& e) {
        fail(MLErrorCode::predictionFailed, e.what_without_backtrace());
    } catch (const std::exception& e) {
        fail(MLErrorCode::predictionFailed, e.what());
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(results));
}

}  // namespace platform::ml
