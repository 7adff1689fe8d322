#pragma once
// A command-line input that is not what the command needs: the entry prints
// "Error: " and the message with the command's usage, and exits with 64.
#include <stdexcept>
#include <string>

namespace scribwell {

class ValidationError : public std::runtime_error {
public:
    explicit ValidationError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace scribwell
