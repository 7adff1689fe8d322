#pragma once
// The recurrent state the detector carries from one chunk to the next: the
// model's hidden and cell values and the last samples of the previous chunk.
// It travels with the caller, so one detector serves any number of streams.
#include <cstddef>
#include <vector>

namespace brookvoice {

struct VadState {
    static constexpr std::size_t stateSize = 128;
    static constexpr std::size_t contextLength = 64;

    std::vector<float> hiddenState = std::vector<float>(stateSize, 0.0f);
    std::vector<float> cellState = std::vector<float>(stateSize, 0.0f);
    std::vector<float> context = std::vector<float>(contextLength, 0.0f);

    static VadState initial() { return {}; }
};

}  // namespace brookvoice
