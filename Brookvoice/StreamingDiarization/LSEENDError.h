/*
 * Lets a caller branch on a code instead of parsing text. New errors come from the static
 * factories, which pair each code with its message, and what() returns that message.
 */
#pragma once
// The LS-EEND model's and diarizer's errors; the message is the payload text.
#include <stdexcept>
#include <string>

namespace brookvoice {

class LSEENDError : public std::runtime_error {
public:
    enum class Code { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(const std::string& message) { return {Code::initializationFailed, message}; }
    static LSEENDError inferenceFailed(const std::string& message) { return {Code::inferenceFailed, message}; }
    static LSEENDError invalidInputSize(const std::string& message) { return {Code::invalidInputSize, message}; }
    static LSEENDError notInitialized() { return {Code::notInitialized, "LS-EEND diarizer not initialized."}; }

    Code code() const { return code_; }

private:
    // Not explicit on purpose of the factories: their braced return lists would not compile with
    // an explicit constructor.
    LSEENDError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code_;
};

}  // namespace brookvoice
