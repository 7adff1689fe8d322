#pragma once
// Puts names to a transcript's speaker labels: the user's own name on "me",
// the rest through the language-model chain, keeping only names that the
// transcript itself supports, merged into "speakers.json".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class SpeakerNamer {
public:
    struct Proposal {
        std::string label;
        std::optional<std::string> name;
        std::optional<std::string> confidence;
        std::optional<std::string> quote;
        std::optional<int64_t> at_ms;
        bool operator==(const Proposal&) const = default;
    };

    // The record written to "speakers.json", or nothing when nothing was
    // written. Never throws. The names, the re-rendered "transcript.md", the
    // record's notes and the log's lines go into the meeting's folder
    // judged, wherever it has gone meanwhile.
    static std::optional<SpeakerNameRecord> name(const Transcript& transcript, const std::optional<std::string>& title,
                                                 const std::vector<std::string>& attendees,
                                                 const std::optional<std::string>& app, const OurMeeting& meeting);

    // ----- The request ---------------------------------------------------------
    static const std::string& systemText();
    static const std::string& replyFormat();
    static constexpr int maxExcerpt = 60000;
    static std::vector<std::string> orderedLabels(const Transcript& transcript);
    static std::optional<SpeakerNameRecord::Entry> ownerName();
    static std::optional<std::string> personName(const std::string& full, const std::string& login);
    static std::string body(const Transcript& transcript, const std::vector<std::string>& attendees, int limit);
    static std::string request(const std::optional<std::string>& title, const std::vector<std::string>& attendees,
                               const std::optional<std::string>& app, const std::vector<std::string>& labels,
                               const std::string& excerpt);

    // ----- The answer -------------------------------------------------------------
    // Throws LLMError::malformedResponse.
    static std::vector<Proposal> parse(const std::string& answer);
    static SpeakerNameRecord::Entry accept(const Proposal& proposal, const Transcript& transcript,
                                           const std::function<void(const std::string&)>& log);
    static bool quoteAppears(const std::string& quote, const Transcript& transcript);
    static bool isCalledOut(const std::string& name, const std::string& quote, const Transcript& transcript);
    static std::vector<std::string> words(const std::string& text);

    // The computer account's full name and login; tests replace them.
    struct Account {
        std::string fullName;
        std::string login;
    };
    using AccountLookup = std::function<std::optional<Account>()>;
    static void setAccountLookup(AccountLookup lookup);
};

}  // namespace scribwell
