#pragma once
// The streaming recogniser's language prompt for the configured
// transcription language: one of 29 prompts, else "auto".
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scribwell {

struct LiveTranscriptionLanguage {
    // Code to prompt, in table order.
    static const std::vector<std::pair<std::string, std::string>>& prompts();
    static std::string prompt(const std::optional<std::string>& language);
};

}  // namespace scribwell
