// The one translation unit of the model runtime that includes the torch
// headers, built as a shared library of its own (libscribwell-torch.so) and
// loaded by the runtime when the first model is loaded.
#include <torch/script.h>

#include "platform/ml/MLError.h"
#include "platform/ml/TorchRuntime.h"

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

// A tensor over the view's memory (no copy), with its strides.
torch::Tensor tensorOver(const TensorView& view) {
    return torch::from_blob(view.data, c10::IntArrayRef(view.shape.data(), view.shape.size()),
                            c10::IntArrayRef(view.strides.data(), view.strides.size()),
                            torch::TensorOptions().dtype(scalarType(view.type)));
}

// The bytes a view can touch: from its first element to one past its last.
std::pair<const char*, const char*> extentOf(const TensorView& view) {
    const auto* from = static_cast<const char*>(view.data);
    std::int64_t last = 0;
    for (std::size_t d = 0; d < view.shape.size(); ++d) {
        if (view.shape[d] == 0) return {from, from};
        last += (view.shape[d] - 1) * view.strides[d];
    }
    const auto elementBytes = static_cast<std::int64_t>(c10::elementSize(scalarType(view.type)));
    return {from, from + (last + 1) * elementBytes};
}

class ScriptProgram final : public TorchProgram {
public:
    explicit ScriptProgram(const std::string& path) {
        try {
            module_ = torch::jit::load(path, torch::kCPU);
            module_.eval();
        } catch (const c10::Error& e) {
            fail(MLErrorCode::invalidModel, "Cannot load " + path + ": " + e.what_without_backtrace());
        } catch (const std::exception& e) {
            fail(MLErrorCode::invalidModel, "Cannot load " + path + ": " + e.what());
        }
        auto method = module_.find_method("forward");
        if (!method) fail(MLErrorCode::invalidModel, "The program has no forward method.");
        const auto& schemaArguments = method->function().getSchema().arguments();
        for (std::size_t i = 1; i < schemaArguments.size(); ++i)
            arguments_.push_back({schemaArguments[i].name(), schemaArguments[i].default_value().has_value()});
    }

    const std::vector<Argument>& arguments() const override { return arguments_; }

    void run(const std::vector<const TensorView*>& arguments, const std::vector<std::string>& outputs,
             const std::function<TensorView(std::size_t, const std::vector<std::int64_t>&)>& target) const override {
        try {
            c10::InferenceMode inference;
            std::vector<c10::IValue> positional;
            positional.reserve(arguments.size());
            for (const TensorView* view : arguments)
                positional.push_back(view ? c10::IValue(tensorOver(*view)) : c10::IValue());
            // forward is a const operation on a shared module; the graph
            // executor allows calls from several threads at once.
            auto& module = const_cast<torch::jit::Module&>(module_);
            const c10::IValue result = module.forward(std::move(positional));
            if (!result.isGenericDict()) fail(MLErrorCode::invalidModel, "The program did not return a dictionary.");
            const auto dict = result.toGenericDict();
            std::vector<torch::Tensor> produced;
            std::vector<TensorView> destinations;
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                auto it = dict.find(c10::IValue(outputs[i]));
                if (it == dict.end() || !it->value().isTensor())
                    fail(MLErrorCode::missingFeature,
                         "The program gave no tensor for the output \"" + outputs[i] + "\".");
                produced.push_back(it->value().toTensor());
                const auto sizes = produced.back().sizes();
                destinations.push_back(target(i, std::vector<std::int64_t>(sizes.begin(), sizes.end())));
            }
            // A destination may be the memory of an input (a cache updated in
            // place), and an output may be that very input or a view of it:
            // such outputs are copied aside before any destination is written.
            for (torch::Tensor& tensor : produced) {
                if (!tensor.has_storage()) continue;
                const auto* begin = static_cast<const char*>(tensor.storage().data());
                const auto* end = begin + tensor.storage().nbytes();
                for (const TensorView& destination : destinations) {
                    const auto [from, to] = extentOf(destination);
                    if (begin < to && from < end) {
                        tensor = tensor.clone();
                        break;
                    }
                }
            }
            for (std::size_t i = 0; i < produced.size(); ++i) tensorOver(destinations[i]).copy_(produced[i]);
        } catch (const MLError&) {
            throw;
        } catch (const c10::Error& e) {
            fail(MLErrorCode::predictionFailed, e.what_without_backtrace());
        } catch (const std::exception& e) {
            fail(MLErrorCode::predictionFailed, e.what());
        }
    }

private:
    torch::jit::Module module_;
    std::vector<Argument> arguments_;
};

class ScriptRuntime final : public TorchRuntime {
public:
    std::unique_ptr<TorchProgram> load(const std::string& path) const override {
        return std::make_unique<ScriptProgram>(path);
    }
};

}  // namespace

}  // namespace platform::ml

extern "C" __attribute__((visibility("default"))) const platform::ml::TorchRuntime* scribwell_torch_runtime(
    int interfaceVersion) {
    static const platform::ml::ScriptRuntime runtime;
    return interfaceVersion == platform::ml::TorchRuntime::interfaceVersion ? &runtime : nullptr;
}
