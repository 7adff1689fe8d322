#pragma once
// A variable of the process's own environment set (or removed) for one
// scope and given back as it was, however the scope ends: for the few
// libraries that read the environment themselves (the toolkit's trash and
// standard folders, the C library's time zone, the sound server's client).
// The program's own code reads its environment through platform::Environment.
#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class ProcessVariable {
public:
    // `value` nullptr: the variable is removed for the scope.
    ProcessVariable(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* was = std::getenv(name_.c_str())) before_ = was;
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ProcessVariable() {
        if (before_)
            ::setenv(name_.c_str(), before_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ProcessVariable(const ProcessVariable&) = delete;
    ProcessVariable& operator=(const ProcessVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

}  // namespace testsupport
