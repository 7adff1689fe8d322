/*
 * Both calls hand their arguments unchanged to Credentials and return or throw whatever it does;
 * nothing is kept here.
 */
#include "scribwell/core/LLM/LLMKeys.h"

#include "scribwell/core/Config/Credentials.h"

namespace scribwell {

std::optional<std::string> LLMKeys::summaryOpenAIKey(const Config::Object& in) {
    return Credentials::summaryOpenAIKey(in);
}

void LLMKeys::writeSecret(const std::string& secret, const std::filesystem::path& file) {
    Credentials::writeSecret(secret, file);
}

}  // namespace scribwell
