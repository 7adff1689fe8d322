#pragma once
// The names of the Mimi decoder's audio output and of its streaming-state
// inputs, each paired with the output that feeds it on the next call.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.h"

namespace brookvoice {

struct PocketTtsMimiKeys {
    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };
        DiscoveryError(Kind kind, std::string description) : std::runtime_error(std::move(description)), kind_(kind) {}
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    struct StatePair {
        std::string input;
        std::string output;
    };

    std::string audioOutput;
    std::vector<StatePair> stateMapping;
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    static const std::vector<std::string>& canonicalStateOrder();
    static PocketTtsMimiKeys discover(const platform::ml::MLModel& model);
};

}  // namespace brookvoice
