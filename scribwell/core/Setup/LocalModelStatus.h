#pragma once
// Where the model of an on-device engine stands, read once and told the same
// way by every view that shows it: the health report, the engine cards and
// the line under them in Settings, the wizard's model line and the setup
// progress, and a meeting whose transcript waits for the model. Reading it
// never loads or hashes a model; a file in place that has not been checked
// yet says so, and the views that can check it do. A model file that was
// refused and set aside is known from the store's note of refusals, so
// every view says which file it is, why it was refused and what helps.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "scribwell/core/Engines/VerifiedModelStore.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"

namespace scribwell {

struct LocalModelStatus {
    enum class Kind {
        ready,        // in place and checked
        unchecked,    // a file in place that is checked before its first use
        downloading,  // being fetched now
        missing,      // not here; it downloads by itself
        offline,      // not here, and the last download found no connection
        failed,       // the last download failed for another reason
        refused,      // a file in place did not pass its check and was moved aside
        unpublished,  // no download brings it (Parakeet): only a supplied copy
        movedBack,    // a file that was refused is back in place, not checked again yet
        noRunner,     // GigaAM: its runner library doesn't load, so it can't run here
    };
    // "whisper", "gigaam" or "parakeet" (any other id is Parakeet).
    std::string engine = "whisper";
    Kind kind = Kind::missing;
    int64_t bytes = 0;
    // `ready`: the user put it in place.
    bool supplied = false;
    // `failed` and `refused`: the failure's own description.
    std::string detail;
    // `missing`, `offline` and `unpublished`: it comes from a mirror named for the models.
    bool fromMirror = false;
    // `refused` and `movedBack`: the refusal as the store noted it (none when
    // only the error is known).
    std::optional<VerifiedModelStore::Refusal> refusal;
    // `refused`: what a later download found (`offline` or `failed`).
    std::optional<Kind> download;
    // Where the engine's model file goes; empty for Parakeet.
    std::filesystem::path place;

    // From what is on disk. `store` serves Whisper and GigaAM; `parakeetHere`
    // answers for Parakeet.
    static LocalModelStatus of(const std::string& engine, const VerifiedModelStore& store, bool parakeetHere);
    // What a failed download or check of `engine`'s model leaves.
    static LocalModelStatus failure(const std::string& engine, const std::exception_ptr& error);
    // The model behind a meeting's failed transcription, when the failure
    // was an on-device engine's model and a refused file is what stands in
    // the way now (set aside, or moved back and not checked again); none
    // otherwise, and the meeting tells its failure as it is. The engine is
    // the trouble's subject; a record from before refusals had a kind of
    // their own ("other") names it only in its description.
    static std::optional<LocalModelStatus> behind(const TranscriptionTrouble& trouble);
    // A meeting's trouble as the meeting, its row and the status window tell
    // it: through the model's status when a refused file stands in the way,
    // else in the trouble's own words.
    static std::string troubleSentence(const TranscriptionTrouble& trouble);
    static std::string troubleBrief(const TranscriptionTrouble& trouble);
    // The model a meeting's trouble waited for (no connection to fetch it,
    // or a file refused) is in place now and has passed its check: the
    // trouble is old news, and the meeting is queued again by itself. A run
    // that gave up waits for Re-transcribe, and keeps saying so.
    static bool waitIsOver(const TranscriptionTrouble& trouble);

    // Transcription can use it (a file still to be checked counts: it is
    // checked, and refused in words, when it is first used).
    bool usable() const { return kind == Kind::ready || kind == Kind::unchecked || kind == Kind::movedBack; }
    // A file that was refused is what stands in the way.
    bool aboutARefusedFile() const { return kind == Kind::refused || kind == Kind::movedBack; }

    // The engine's name as the views show it: "Whisper large-v3-turbo".
    std::string name() const;
    // A few words for the engine's card: "ready · 547 MB", "no connection".
    std::string brief() const;
    // One or two sentences for the line under the cards and the wizard's
    // model line: what is so and what to do next; empty for `ready`.
    std::string sentence() const;
    // For a meeting that waits for the model (`refused` and `movedBack`):
    // the same facts, with the step that gets the meeting transcribed
    // (`press` is "press Finish processing" or "press Re-transcribe").
    std::string meetingSentence(const std::string& press) const;
    // A short form for the meeting's row.
    std::string meetingBrief() const;
    // The health report's status text (lower case, no full stop) and its
    // remedy; none for `ready`.
    std::string reportText() const;
    std::optional<std::string> reportRemedy() const;

    bool operator==(const LocalModelStatus&) const = default;
};

}  // namespace scribwell
