#pragma once
// Why a meeting has no transcript yet, from what its runs left behind: the
// last failure the session record ("meta.json") keeps under
// "transcription_failure", with its kind and time, and whether the run gave
// up for good. A meeting recorded before the record kept it is read from
// its "transcribe.log": the last failed run after the last transcript was
// made. Told in plain words with what to do next, for the meeting's page,
// its row in the list and the status window.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

struct TranscriptionTrouble {
    enum class Cause {
        offline,            // a model download or a service needed the network and found none
        modelNotPublished,  // a speech-package model that runs here only from a supplied copy
        noKey,              // a cloud service without an API key
        keyRefused,         // a cloud service that refused its key
        modelRefused,       // a model file in place that is not usable; it was moved aside
        other,
    };
    // The record's name of each kind: "no_connection", "model_missing",
    // "no_key", "key_refused", "model_refused", "other". (Records written
    // before "model_refused" existed keep such a failure as "other".)
    static std::string_view kindName(Cause cause);
    // The session record's key of the last failure.
    static constexpr std::string_view recordKey = "transcription_failure";
    Cause cause = Cause::other;
    // The run gave up for good: only Re-transcribe tries again.
    bool gaveUp = false;
    // When the run failed (for an old meeting, from its line in the session log).
    std::optional<SystemTime> when;
    // The failure as the pipeline described it.
    std::string detail;
    // `offline`: the on-device engine whose model could not be fetched
    // ("whisper", "gigaam", "parakeet"), empty for a service. `modelRefused`:
    // the engine whose model file was refused. `noKey` and `keyRefused`: the
    // service as the failure names it ("AssemblyAI").
    std::string subject;
    // Trying again as it is can't change it (the log says "retrying cannot
    // change this": audio that can't be read, a file the service rejects).
    bool permanent = false;

    // The trouble of a session folder; none when its last run made a
    // transcript or no run has failed.
    static std::optional<TranscriptionTrouble> read(const std::filesystem::path& session);
    // What a failure's description (as an old session log keeps it) means.
    static TranscriptionTrouble of(const std::string& description);

    // The failure as the session record keeps it:
    // {"at": <time>, "detail": <description>, "kind": <kind>, "permanent": true, "subject": <subject>}
    // ("at" only with a time, "permanent" only when it is, "subject" only
    // when there is one).
    nlohmann::json recorded() const;
    // A failure the record keeps; none when `value` is not one. An unknown
    // kind (from a later version) reads as `other`.
    static std::optional<TranscriptionTrouble> fromRecord(const nlohmann::json& value);

    // The reason in plain words, in the interface language.
    std::string reason() const;
    // What the user can do about it.
    std::string nextStep() const;
    // Both, as one text.
    std::string sentence() const;
    // A short form for a list row: "No connection · tries again when online".
    std::string brief() const;

    // The on-device engine ("whisper", "gigaam") whose model the meeting
    // waits for: the model could not be fetched (no connection), or a file
    // in its place was refused. Empty for any other trouble. A record from
    // before refusals had a kind of their own ("other") names the engine
    // only in its description.
    std::string awaitedModel() const;
    // The on-device engine whose model file in place was still being
    // written (or cut short, with its writer maybe to come back) when the
    // run tried it; empty for any other trouble.
    std::string writtenModel() const;

    bool operator==(const TranscriptionTrouble&) const = default;
};

}  // namespace scribwell
