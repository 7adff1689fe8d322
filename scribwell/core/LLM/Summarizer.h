#pragma once
// Turns a transcribed session into its note, "summary.md": builds the prompt
// from the transcript, the caller's context lines, the template and the
// user's own notes, asks the back-ends in chain order until one answers,
// cuts long meetings into parts, and records in "meta.json" whether a failed
// summary waits for a later try or was given up.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/SummaryTemplates.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class LLMBackend;

class Summarizer {
public:
    static constexpr size_t defaultLimit = 60000;  // characters
    static constexpr size_t smallestBudget = 4000;

    struct Outcome {
        // The back-end that wrote the summary.
        std::optional<std::string> writtenBy;
        // Why an answer could not be stored on this computer (the earlier
        // summary could not be kept, or "summary.md" not written).
        std::optional<std::string> notSaved;
    };

    // Writes the summary as `summarize` does, and tells a local failure apart.
    // Every file written, the record's notes and the log's lines go into the
    // meeting's folder judged, wherever it has gone meanwhile.
    static Outcome write(const Transcript& transcript, const std::vector<std::string>& context,
                         const OurMeeting& meeting,
                         const std::optional<SummaryTemplates::Template>& chosenTemplate, std::stop_token stop = {});

    // The name of the back-end that wrote the summary, or nothing. Never
    // throws: every outcome goes to the session log and "meta.json".
    static std::optional<std::string> summarize(const Transcript& transcript, const std::vector<std::string>& context,
                                                const OurMeeting& meeting,
                                                const std::optional<SummaryTemplates::Template>& chosenTemplate,
                                                std::stop_token stop = {});

    static std::string plainText(const Transcript& transcript);
    static std::string systemPrompt(const std::optional<std::string>& language);
    static std::vector<std::string> split(const std::string& text, size_t limit);
    // One back-end's note, in parts and a combining call when the body is over its budget.
    static std::string produce(const std::string& body, const std::string& header,
                               const Config::SummarySettings& settings, const std::string& instructions,
                               const LLMBackend& backend, std::stop_token stop = {});
};

}  // namespace scribwell
