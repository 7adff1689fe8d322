#pragma once
// The boundary between the model runtime and the library that runs
// TorchScript programs. That library (libscribwell-torch.so, built from
// native/) is the only code that includes or links torch; the runtime loads
// it on first use, so nothing else in the process pays for torch at start.
// Failures cross the boundary as MLError.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace platform::ml {

// Memory of an array as the program sees it: no copy is made.
struct TensorView {
    void* data = nullptr;
    MLMultiArrayDataType type = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;  // in elements
};

class TorchProgram {
public:
    struct Argument {
        std::string name;
        bool mayOmit = false;  // has a default value
    };

    virtual ~TorchProgram() = default;
    // The arguments of `forward` after self, in order.
    virtual const std::vector<Argument>& arguments() const = 0;
    // Calls `forward` with one value per argument (nothing for an omitted
    // one). For every name in `outputs`, in order, `target(index, shape)`
    // tells where the program's tensor of that shape is copied to (converted
    // to the target's element type and strides). Throws MLError.
    virtual void run(const std::vector<const TensorView*>& arguments, const std::vector<std::string>& outputs,
                     const std::function<TensorView(std::size_t, const std::vector<std::int64_t>&)>& target) const = 0;
};

class TorchRuntime {
public:
    static constexpr int interfaceVersion = 1;
    static constexpr const char* libraryFileName = "libscribwell-torch.so";
    static constexpr const char* entryName = "scribwell_torch_runtime";

    virtual ~TorchRuntime() = default;
    // Loads a program for the CPU. Throws MLError (invalidModel).
    virtual std::unique_ptr<TorchProgram> load(const std::string& path) const = 0;

    // The library's runtime, loaded on first use. Throws MLError (io) when
    // the library is missing or unusable.
    static const TorchRuntime& shared();
};

using TorchRuntimeEntry = const TorchRuntime* (*)(int interfaceVersion);

}  // namespace platform::ml
