#pragma once
// The model runtime's one error type.
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::ml {

enum class MLErrorCode {
    io,              // a model folder or file cannot be read
    invalidModel,    // the description or the program is corrupt or does not match
    featureType,     // an input or output has a wrong element type or shape
    missingFeature,  // a required input or output is absent
    invalidArgument, // a bad shape, stride, index or buffer given by the caller
    predictionFailed // the program failed while running
};

// The fixed English text of each code; the error's what() adds the detail.
std::string_view describe(MLErrorCode code);

class MLError : public std::runtime_error {
public:
    MLError(MLErrorCode code, const std::string& detail);
    MLErrorCode code() const { return code_; }
    const std::string& detail() const { return detail_; }

private:
    MLErrorCode code_;
    std::string detail_;
};

}  // namespace platform::ml
