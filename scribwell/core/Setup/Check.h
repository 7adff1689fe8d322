#pragma once
// One health check of the machine (microphone, system audio, recordings
// folder...), as the health report answers it and the start-up reads it.
#include <optional>
#include <string>

namespace scribwell {

struct CheckStatus {
    enum class Kind { ok, warn, fail };
    Kind kind = Kind::ok;
    std::string text;  // warn and fail

    static CheckStatus ok() { return {Kind::ok, {}}; }
    static CheckStatus warn(std::string text) { return {Kind::warn, std::move(text)}; }
    static CheckStatus fail(std::string text) { return {Kind::fail, std::move(text)}; }
};

struct Check {
    std::string name;
    CheckStatus status;
    std::optional<std::string> remediation;
    std::optional<std::string> explained;
};

}  // namespace scribwell
