#pragma once
// One hop of microphone and reference audio in, one hop out.
#include <cstdint>
#include <vector>

namespace scribwell {

class EchoCancellationBackend {
public:
    virtual ~EchoCancellationBackend() = default;
    virtual int64_t sampleRate() const = 0;
    virtual int64_t hopSize() const = 0;
    // Throws EchoCancellationError.
    virtual std::vector<float> process(const std::vector<float>& microphone, const std::vector<float>& reference) = 0;
};

}  // namespace scribwell
