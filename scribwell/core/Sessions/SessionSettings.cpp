/*
 * Reduces the configuration to two yes-or-no answers, a post-processing policy and an engine name
 * for the session code.
 */
#include "scribwell/core/Sessions/SessionSettings.h"

#include "scribwell/core/Config/Config.h"

namespace scribwell {

PostProcessingPolicy PostProcessingPolicy::configured() {
    // Loaded once, so both fields are judged against the same configuration.
    Config::Object config = Config::load();
    PostProcessingPolicy policy;
    policy.names = Config::flag(Config::Key::speakerNamesEnabled, config);
    Config::SummarySettings summary = Config::summary(config);
    policy.summary = summary.enabled && summary.backend != "none";
    return policy;
}

namespace session_settings {
bool transcriptionEnabled() { return Config::flag(Config::Key::transcriptionEnabled, Config::load()); }
std::string transcriptionEngine() { return Config::transcriptionEngine(); }
}  // namespace session_settings

}  // namespace scribwell
