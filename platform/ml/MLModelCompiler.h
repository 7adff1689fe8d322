#pragma once
// Turns a model package into a compiled model folder that `MLModel` loads.
//
// A package "<Name>.mlpackage" is the source form of a model: it carries the
// same description ("coremldata.bin") and program ("model.pt") as a compiled
// folder, but nothing has checked yet that they load together. Compiling
// checks exactly that, then writes the compiled folder "<Name>.mlmodelc"
// into a new private temporary folder (0700). The caller may move the result
// where it likes; nothing removes it otherwise.
#include <filesystem>

namespace platform::ml {

class MLModelCompiler {
public:
    // Throws MLError: io when the package or its files cannot be read or the
    // result cannot be written, invalidModel when they do not load.
    static std::filesystem::path compileModel(const std::filesystem::path& package);
};

}  // namespace platform::ml
