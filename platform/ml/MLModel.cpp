// Model folders: the description, the checks of inputs and outputs, and
// the hand-over to the TorchScript library behind TorchRuntime.
#include "platform/ml/MLModel.h"

#include <syslog.h>

#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "platform/ml/TorchRuntime.h"

namespace platform::ml {

namespace {

[[noreturn]] void fail(MLErrorCode code, const std::string& detail) { throw MLError(code, detail); }

// The program's view of an array's memory (no copy).
TensorView viewOf(const MLMultiArray& array) {
    // The view carries the array's raw pointer without owning it, so a handle to the array must
    // outlive the view. In `run`, `held` and `results` keep such handles.
    return TensorView{array.dataPointer(), array.dataType(), array.shape(), array.strides()};
}

// Formats a shape for error messages: dimensions 1, 80 and 3000 give "[1, 80, 3000]", and a shape
// without dimensions gives "[]".
std::string shapeText(const MLMultiArray::Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

std::string computeUnitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

// `run` fetches each state the model lists through here, so a state object made for a model with
// other state names fails with missingFeature before the program starts.
MLMultiArray MLState::array(const std::string& name) const {
    auto it = arrays_.find(name);
    if (it == arrays_.end()) fail(MLErrorCode::missingFeature, "The state has no array \"" + name + "\".");
    return it->second;
}

// The constructor fills this once. Later calls read the description and run the program but
// replace none of the fields, so references returned by the accessors hold as long as the model
// does.
struct MLModel::Impl {
    std::filesystem::path folder;
    MLModelConfiguration configuration;
    MLModelDescription description;
    std::unique_ptr<TorchProgram> program;
};

// Loads in the order folder, function, description, program, then compares the last two. A failure
// at any step throws out of the constructor, so a model object that exists has passed the checks.
MLModel::MLModel(const std::filesystem::path& folder, const MLModelConfiguration& configuration)
    : impl_(std::make_unique<Impl>()) {
    impl_->folder = folder;
    impl_->configuration = configuration;
    // The overloads that take an error code return false on a file system error instead of
    // throwing, so the caller sees an MLError and not a filesystem_error.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        fail(MLErrorCode::io, "No model folder at " + folder.string() + ".");
    std::filesystem::path source = folder;
    if (configuration.functionName) {
        const std::string& function = *configuration.functionName;
        source = folder / "functions" / function;
        // The directory test alone is not enough: an empty name or "." would resolve to the
        // "functions" folder itself and ".." to the model folder, and both are directories. A
        // slash would reach a nested path.
        if (function.empty() || function.find('/') != std::string::npos || function == "." || function == ".." ||
            !std::filesystem::is_directory(source, ec))
            fail(MLErrorCode::invalidModel, "The model " + folder.string() + " has no function \"" + function + "\".");
    }

    const auto descriptionPath = source / descriptionFileName;
    std::ifstream in(descriptionPath, std::ios::binary);
    if (!in) fail(MLErrorCode::io, "Cannot read " + descriptionPath.string() + ".");
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad text gives a discarded value, which the next check turns
    // into invalidModel. An empty file ends the same way, since empty text is not JSON.
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded())
        fail(MLErrorCode::invalidModel, descriptionPath.string() + " is not valid JSON.");
    impl_->description = MLModelDescription::fromJson(json);

    const auto programPath = source / programFileName;
    if (!std::filesystem::is_regular_file(programPath, ec))
        fail(MLErrorCode::io, "No program at " + programPath.string() + ".");
    impl_->program = TorchRuntime::shared().load(programPath.string());

    const auto& d = impl_->description;
    // Starts with the names of the inputs and states and strikes out each one the program takes.
    // With inputs a and b and state s, a program taking a, b, s and an omissible t leaves the set
    // empty and loads; one taking only a and b leaves s behind and is refused.
    std::set<std::string> described(d.inputOrder.begin(), d.inputOrder.end());
    described.insert(d.stateOrder.begin(), d.stateOrder.end());
    for (const auto& argument : impl_->program->arguments()) {
        if (!described.count(argument.name) && !argument.mayOmit)
            fail(MLErrorCode::invalidModel,
                 "The program takes \"" + argument.name + "\", which the description does not list.");
        described.erase(argument.name);
    }
    if (!described.empty())
        fail(MLErrorCode::invalidModel,
             "The description lists \"" + *described.begin() + "\", which the program does not take.");

    // Every model runs on the CPU here; the requested units are only recorded.
    syslog(LOG_USER | LOG_INFO, "ml: loaded %s (compute units %s, run on the CPU)", folder.string().c_str(),
           computeUnitsName(configuration.computeUnits).c_str());
}

MLModel::~MLModel() = default;

// Ownership by shared_ptr is what lets `predictionAsync` take its own reference to the model.
std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& folder, const MLModelConfiguration& configuration) {
    return std::make_shared<MLModel>(folder, configuration);
}

const MLModelDescription& MLModel::modelDescription() const { return impl_->description; }
const MLModelConfiguration& MLModel::configuration() const { return impl_->configuration; }
const std::filesystem::path& MLModel::folder() const { return impl_->folder; }

MLState MLModel::makeState() const {
    MLState state;
    // `at` finds every name here, because parsing adds a state to the order and to the map
    // together.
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

// A state passed to a model that lists no states is accepted and left unused.
std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    return run(input, &state, options);
}

// Runs one input after another on the calling thread. An exception drops the results already made.
// The options are shared by the whole batch, so results that use an output backing refer to the
// same array, which ends up with the last input's values.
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
    // Checked on the caller's thread, so this error is thrown at once and does not travel through
    // the future.
    if (!input) fail(MLErrorCode::invalidArgument, "The input is empty.");
    // `self` is empty when no shared_ptr owns the model, and the task then relies on `this` alone.
    // The destructor of a future from std::async waits for the task, so dropping the result still
    // blocks until the run ends.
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

    // Names are checked before the program runs. The shape of a backing has to wait for the output
    // callback, where the real output shape is first known.
    for (const auto& [name, backing] : options.outputBackings) {
        if (!d.outputDescriptionsByName.count(name))
            fail(MLErrorCode::invalidArgument, "The output backing \"" + name + "\" names no output of the model.");
        if (!backing) fail(MLErrorCode::invalidArgument, "The output backing \"" + name + "\" is empty.");
    }

    // The input arrays stay alive in `held` while the program reads them.
    std::vector<MLMultiArray> held;
    // The argument list below points into this map, so it must stay unchanged from there until the
    // program has returned.
    std::unordered_map<std::string, TensorView> views;
    for (const auto& name : d.inputOrder) {
        const auto& description = d.inputDescriptionsByName.at(name);
        auto value = input.featureValue(name);
        // A provider may return a value whose array handle is empty; that counts as missing too.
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
        views.emplace(name, viewOf(array));
    }
    if (state) {
        for (const auto& name : d.stateOrder) {
            // The views point at the state's own memory, which is how the program's updates are
            // still there for the next prediction.
            const MLMultiArray array = state->array(name);
            held.push_back(array);
            views.emplace(name, viewOf(array));
        }
    }
    std::vector<const TensorView*> arguments;
    arguments.reserve(impl_->program->arguments().size());
    // Puts the views in the program's own argument order, whatever order the description uses. For
    // arguments x, y, s with the optional y left out, the list is x, null, s, so later positions
    // do not shift.
    for (const auto& argument : impl_->program->arguments()) {
        auto it = views.find(argument.name);
        arguments.push_back(it != views.end() ? &it->second : nullptr);  // nothing: an optional argument left out
    }

    // The callback's index refers to this list, which follows the map's sorted order and not the
    // order in the JSON: outputs listed as "b", "a" become index 1 and index 0.
    std::vector<std::string> outputNames;
    for (const auto& [name, description] : d.outputDescriptionsByName) outputNames.push_back(name);
    std::map<std::string, MLFeatureValue> results;
    impl_->program->run(arguments, outputNames, [&](std::size_t index, const MLMultiArray::Shape& shape) {
        const std::string& name = outputNames[index];
        auto backing = options.outputBackings.find(name);
        if (backing != options.outputBackings.end()) {
            const MLMultiArray& target = backing->second;
            // The match must be exact, even where both shapes have the same number of elements:
            // [2, 3] does not take an output of [3, 2].
            if (target.shape() != shape)
                fail(MLErrorCode::featureType, "The output backing \"" + name + "\" has the shape " +
                                                   shapeText(target.shape()) + " but the output is " +
                                                   shapeText(shape) + ".");
            results.emplace(name, MLFeatureValue(target));
            return viewOf(target);
        }
        MLMultiArray array(shape, d.outputDescriptionsByName.at(name).multiArrayConstraint.dataType);
        // `results` holds a second handle to the same memory, so the view returned next stays
        // valid after the local `array` is gone.
        results.emplace(name, MLFeatureValue(array));
        return viewOf(array);
    });
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(results));
}

}  // namespace platform::ml
