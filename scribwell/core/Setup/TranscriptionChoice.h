#pragma once
// The transcription choice of the setup form and the configuration writes it means.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scribwell/core/Config/Config.h"

namespace scribwell {

struct TranscriptionChoice {
    bool cloud = false;
    bool local = true;
    std::string provider = "assemblyai";
    std::string localEngine = Config::defaultLocalEngine();

    // Dotted keys as their parts with the new value; no value removes the
    // key so that its default applies.
    using Update = std::pair<std::vector<std::string>, std::optional<nlohmann::json>>;
    std::vector<Update> updates() const;

    // The hint beside the cloud key field; none when no provider waits for a key.
    static std::optional<std::string> keyPrompt(const std::optional<std::string>& pending, const std::string& inForce,
                                                bool cloudOn);
    bool operator==(const TranscriptionChoice&) const = default;
};

}  // namespace scribwell
