/*
 * Maps each model error code to a fixed sentence and builds the exception's message from it; the
 * returned views point at string literals, so they never dangle.
 */
#include "platform/ml/MLError.h"

namespace platform::ml {

std::string_view describe(MLErrorCode code) {
    switch (code) {
    case MLErrorCode::io: return "The model could not be read.";
    case MLErrorCode::invalidModel: return "The model is invalid.";
    case MLErrorCode::featureType: return "A feature has the wrong type or shape.";
    case MLErrorCode::missingFeature: return "A required feature is missing.";
    case MLErrorCode::invalidArgument: return "Invalid argument.";
    case MLErrorCode::predictionFailed: return "The prediction failed.";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "Model runtime error.";
}

// With io and "a.bin", what() reads "The model could not be read. a.bin"; an empty detail leaves
// no trailing space.
MLError::MLError(MLErrorCode code, const std::string& detail)
    : std::runtime_error(std::string(describe(code)) + (detail.empty() ? "" : " " + detail)),
      code_(code),
      detail_(detail) {}

}  // namespace platform::ml
