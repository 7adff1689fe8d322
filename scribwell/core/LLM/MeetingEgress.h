#pragma once
// The one rule for where meeting text (transcripts, notes, marked moments)
// may go: for each purpose, which back-end preference and model may receive
// it, or none. Also a short fingerprint of everything that decides where it
// goes, so a step given up for good is retried only once something changed.
#include <optional>
#include <string>

#include "scribwell/core/Config/Config.h"

namespace scribwell {

class MeetingEgress {
public:
    enum class Purpose { summary, names, chat };

    struct Route {
        std::string preference;
        std::optional<std::string> anthropicModel;
        bool operator==(const Route&) const = default;
    };

    // Pure: reads nothing but its arguments.
    static std::optional<Route> route(Purpose purpose, const Config::SummarySettings& summary,
                                      const Config::SpeakerNamesSettings& names);
    // 16 lower-case hex digits, or nothing when the purpose has no route.
    // Keys enter only as their SHA-256 digests.
    static std::optional<std::string> fingerprint(Purpose purpose);
    // SHA-256 of the UTF-8 bytes as 64 lower-case hex digits.
    static std::string digest(const std::string& text);
    // "summary", "speaker_names", "chat".
    static std::string word(Purpose purpose);
};

}  // namespace scribwell
