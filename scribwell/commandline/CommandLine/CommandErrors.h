#pragma once
// How a command ends other than by returning: a bare exit status (the
// command printed its own text), or a clean exit with a message for standard
// output.
#include <stdexcept>
#include <string>

namespace scribwell {

class ExitStatus : public std::runtime_error {
public:
    explicit ExitStatus(int status) : std::runtime_error("exit status " + std::to_string(status)), status(status) {}
    int status;
};

class CleanExit : public std::runtime_error {
public:
    explicit CleanExit(const std::string& message) : std::runtime_error(message) {}
};

// A subcommand whose body is not part of this build yet.
class NotAvailable : public std::runtime_error {
public:
    explicit NotAvailable(const std::string& command)
        : std::runtime_error("`" + command + "` is not available in this build yet") {}
};

}  // namespace scribwell
