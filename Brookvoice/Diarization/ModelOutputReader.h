#pragma once
// Reading model outputs as single-precision values without trusting their
// declared layout: the element type and the element count are checked, half
// and double precision are converted, and strided arrays are read through
// their strides, so a short or odd output never reads past its buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

// The first `count` logical elements of `array` as floats. Throws
// OfflineDiarizationError::processingFailed, naming `what`, when the array
// holds fewer elements or is not a floating-point array.
std::vector<float> readModelFloats(const platform::ml::MLMultiArray& array, std::int64_t count, const std::string& what);
// Every element.
std::vector<float> readModelFloats(const platform::ml::MLMultiArray& array, const std::string& what);

}  // namespace brookvoice
