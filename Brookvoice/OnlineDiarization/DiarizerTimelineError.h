/*
 * Pairs a readable message with a code and the two numbers behind it, so a handler can either
 * print `what()` or branch on the fields. Instances start from the two named factories, because
 * the constructor is private.
 */
#pragma once
// The timeline's error: a block of predictions that is not a whole number of
// rows.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace brookvoice {

class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Code { misalignedFinalizedPredictions, misalignedTentativePredictions };

    // The braced return works only while the constructor is not marked explicit.
    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t speakerCount) {
        return {Code::misalignedFinalizedPredictions, count, speakerCount};
    }
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t speakerCount) {
        return {Code::misalignedTentativePredictions, count, speakerCount};
    }

    Code code() const { return code_; }
    std::int64_t count() const { return count_; }
    std::int64_t speakerCount() const { return speakerCount_; }

private:
    // The message is built from the parameters because the base class is initialized before the
    // members. Ten finalized values for 4 speakers read "The number of finalized predictions (10)
    // isn't a multiple of the speaker count (4)."
    DiarizerTimelineError(Code code, std::int64_t count, std::int64_t speakerCount)
        : std::runtime_error(std::string("The number of ") +
                             (code == Code::misalignedFinalizedPredictions ? "finalized" : "tentative") +
                             " predictions (" + std::to_string(count) + ") isn't a multiple of the speaker count (" +
                             std::to_string(speakerCount) + ")."),
          code_(code),
          count_(count),
          speakerCount_(speakerCount) {}

    Code code_;
    std::int64_t count_;
    std::int64_t speakerCount_;
};

}  // namespace brookvoice
