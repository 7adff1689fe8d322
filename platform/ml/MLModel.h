#pragma once
// A compiled model folder loaded for prediction.
//
// A folder "<Name>.mlmodelc" holds "coremldata.bin" (a JSON description of the
// inputs, outputs and states) and "model.pt" (a TorchScript program whose
// `forward` takes the inputs by name, then the states, and returns a
// Dict[str, Tensor] of the outputs). Everything runs on the CPU; the compute
// units a caller asks for are accepted and logged. Every failure is an
// MLError. One model may be used for predictions from several threads at once.
//
// A multifunction model keeps one such description and program per function
// in "functions/<function>/"; a configuration's `functionName` picks one.
// Functions that list the same states can share one state object.
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLError.h"
#include "platform/ml/MLFeatureValue.h"
#include "platform/ml/MLModelDescription.h"
#include "platform/ml/MLMultiArray.h"

namespace platform::ml {

enum class MLComputeUnits { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// The name logs give the compute units: "cpuOnly", "cpuAndGPU", "all",
// "cpuAndNeuralEngine"; "unknown(n)" for a value outside them.
std::string computeUnitsName(MLComputeUnits units);

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function of a multifunction model to load; none for a plain model.
    std::optional<std::string> functionName{};
};

struct MLPredictionOptions {
    // Output name to a caller's array that the prediction fills (honouring
    // its strides and element type); the returned value refers to that array.
    std::map<std::string, MLMultiArray> outputBackings;
};

// The state arrays of a stateful model, kept between predictions.
class MLState {
public:
    const std::map<std::string, MLMultiArray>& arrays() const { return arrays_; }
    MLMultiArray array(const std::string& name) const;

private:
    friend class MLModel;
    std::map<std::string, MLMultiArray> arrays_;
};

class MLModel : public std::enable_shared_from_this<MLModel> {
public:
    static constexpr const char* descriptionFileName = "coremldata.bin";
    static constexpr const char* programFileName = "model.pt";

    // Loads a compiled model folder. Throws MLError (io, invalidModel).
    MLModel(const std::filesystem::path& folder, const MLModelConfiguration& configuration = {});
    ~MLModel();
    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                         const MLModelConfiguration& configuration = {});

    const MLModelDescription& modelDescription() const;
    const MLModelConfiguration& configuration() const;
    const std::filesystem::path& folder() const;

    // Runs the model on the named inputs. Throws MLError.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    // The same with a state object made by `makeState` (updated in place).
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                  const MLPredictionOptions& options = {}) const;
    // One prediction per input, in order.
    std::vector<std::shared_ptr<MLFeatureProvider>> predictions(
        const std::vector<std::shared_ptr<const MLFeatureProvider>>& inputs,
        const MLPredictionOptions& options = {}) const;
    // The prediction on another thread; the future rethrows its MLError. A
    // model made with `load` (held by shared_ptr) stays alive until it is done;
    // one made otherwise must outlive the future.
    std::future<std::shared_ptr<MLFeatureProvider>> predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                    MLPredictionOptions options = {}) const;

    // Zero-filled state arrays as the description gives them.
    MLState makeState() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& input, MLState* state,
                                           const MLPredictionOptions& options) const;
};

}  // namespace platform::ml
