#pragma once
// The key look-ups of the language-model back-ends, in one place.
#include <filesystem>
#include <optional>
#include <string>

#include "scribwell/core/Config/Config.h"

namespace scribwell {

class LLMKeys {
public:
    // The key of the OpenAI or OpenAI-compatible summary back-end for a loaded configuration.
    static std::optional<std::string> summaryOpenAIKey(const Config::Object& in);
    // Writes a key file atomically: folder 0700, file 0600. Throws platform::FileError.
    static void writeSecret(const std::string& secret, const std::filesystem::path& file);
};

}  // namespace scribwell
