/*
 * Plain values with defaults that bound the decoding loops and tell blank from real tokens.
 */
#pragma once
// Settings of the token-and-duration greedy decoder.
#include <cstdint>
#include <vector>

namespace brookvoice {

struct TdtConfig {
    bool includeTokenDuration = true;
    std::int64_t maxSymbolsPerStep = 10;
    std::vector<std::int64_t> durationBins = {0, 1, 2, 3, 4};
    std::int64_t blankId = 8192;
    std::int64_t boundarySearchFrames = 20;
    std::int64_t maxTokensPerChunk = 150;
    // Counts blanks in a row in the last chunk's final pass; a token sets the count back to zero.
    std::int64_t consecutiveBlankLimit = 5;

    static const TdtConfig& defaultConfig() {
        static const TdtConfig value{};
        return value;
    }
    bool operator==(const TdtConfig&) const = default;
};

}  // namespace brookvoice
