#pragma once
// What a transcribed session still owes (speaker names, a summary) and doing
// it; the sweep over every session that also fires owed hooks and delivers;
// re-transcription requests, summary rebuilds and hand-made names; and why a
// session cannot be transcribed again. Everything is read from and left in
// the session folder: nothing here keeps state.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/LLM/SummaryTemplates.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

class PostProcessor {
public:
    struct Policy {
        bool names = false;
        bool summary = false;
        bool operator==(const Policy&) const = default;
        // Read from the configuration afresh on every call.
        static Policy configured();
    };

    struct Work {
        bool names = false;
        bool summary = false;
        // What this computer failed at (the claim could not be written, the
        // summary could not be saved), English, for the command line.
        std::optional<std::string> failed;
        bool empty() const { return !names && !summary; }
        bool operator==(const Work&) const = default;
    };

    // ----- What is owed and finishing ---------------------------------------
    static Work outstanding(const std::filesystem::path& dir, const Policy& policy);
    static bool hasCurrentSummary(const std::filesystem::path& dir,
                                  const std::optional<nlohmann::json>& meta = std::nullopt);
    static bool hasCurrentSummary(const OurMeeting& meeting);
    static std::vector<std::string> summaryContext(const std::optional<std::string>& title,
                                                   const std::vector<std::string>& attendees,
                                                   const std::optional<std::string>& app,
                                                   const std::filesystem::path& dir);
    // Names, then summary, under the session's "finish" claim, for a meeting
    // judged before (the one a transcription run or the sweep claimed): its
    // names and summary go into that folder, wherever it is. Never throws;
    // a local failure is in the result's `failed`.
    static Work finish(const OurMeeting& meeting, const Policy& policy);
    // The same for the folder at `dir`, judged once here: a folder that is
    // no meeting of ours has nothing done.
    static Work finish(const std::filesystem::path& dir, const Policy& policy);

    // ----- Sweep and requests from outside the pipeline -----------------------
    // The number of sessions for which `finish` had work.
    static int sweep(const std::filesystem::path& root);
    static bool markForRetranscription(const std::filesystem::path& dir);
    // As markForRetranscription; nothing when the request is in place, else what failed.
    static std::optional<std::string> requestRetranscription(const std::filesystem::path& dir);
    static void forgetGivingUp(const std::filesystem::path& dir);
    // Nothing when a new summary was written, else the sentence to show.
    static std::optional<std::string> rebuildSummary(const std::filesystem::path& dir,
                                                     const SummaryTemplates::Template& chosen);
    // Names the speaker `label` by hand (none or blank: clears the name).
    // Nothing when the name is saved, else the sentence to show: a folder
    // that is no meeting of ours gets nothing and says so.
    static std::optional<std::string> rename(const std::string& label, const std::optional<std::string>& name,
                       const std::filesystem::path& dir);

    // The transcription pipeline's services that the sweep and the
    // re-transcription request use. The application installs the real ones;
    // without them the hook is not fired and no working files are removed.
    struct PipelineHooks {
        // Runs the on-stop hook when the meeting owes it; the result is not used.
        std::function<bool(const OurMeeting& meeting)> fireStopHookIfOwed;
        // Removes an earlier transcription's working files (derived audio too).
        std::function<void(const platform::OpenFolder& folder)> removeTranscriptionScratch;
        // The engine name written into "transcribe.requested"; defaults to the engine resolver.
        std::function<std::string(const platform::OpenFolder& folder)> configuredEngine;
    };
    static void setPipelineHooks(PipelineHooks hooks);
    static PipelineHooks pipelineHooks();

    // ----- Refusals and obstacles ----------------------------------------------
    // What stands in the way; a record naming a track outside its folder
    // names that track.
    struct Obstacle {
        enum class Kind { unreadable, audioDiscarded, audioGone, trackOutside };
        using enum Kind;
        Kind kind = unreadable;
        std::string track;  // trackOutside
        Obstacle(Kind k = unreadable, std::string t = {}) : kind(k), track(std::move(t)) {}
        bool operator==(const Obstacle&) const = default;
    };
    static std::optional<Obstacle> obstacleToTranscribing(const std::filesystem::path& dir,
                                                          const std::optional<nlohmann::json>& meta = std::nullopt);
    // In the interface language.
    static std::string described(Obstacle obstacle);
    // English, for the command line.
    static std::string description(Obstacle obstacle);

    struct Refusal {
        enum class Kind { configUnreadable, cannotTranscribe, retired, transcriptionOff };
        Kind kind = Kind::transcriptionOff;
        std::string reason;                    // configUnreadable, retired
        Obstacle obstacle = Obstacle::unreadable;  // cannotTranscribe

        static Refusal configUnreadable(std::string reason) { return {Kind::configUnreadable, std::move(reason), {}}; }
        static Refusal cannotTranscribe(Obstacle o) { return {Kind::cannotTranscribe, {}, o}; }
        static Refusal retired(std::string reason) { return {Kind::retired, std::move(reason), {}}; }
        static Refusal transcriptionOff() { return {Kind::transcriptionOff, {}, {}}; }

        bool operator==(const Refusal& other) const;
        std::string described() const;
        std::string description() const;
    };
};

}  // namespace scribwell
