#pragma once
// Where the model of an on-device engine stands, read once and told the same
// way by every view that shows it: the health report, the engine cards and
// the line under them in Settings, the wizard's model line and the setup
// progress. Reading it never loads or hashes a model; a file in place that
// has not been checked yet says so, and the views that can check it do.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "scribwell/core/Engines/VerifiedModelStore.h"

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
    };
    // "whisper", "gigaam" or "parakeet" (any other id is Parakeet).
    std::string engine = "whisper";
    Kind kind = Kind::missing;
    int64_t bytes = 0;
    // `ready`: the user put it in place.
    bool supplied = false;
    // `failed` and `refused`: the failure's own description.
    std::string detail;
    // `missing` and `offline`: it comes from a mirror named for the models.
    bool fromMirror = false;

    // From what is on disk. `store` serves Whisper and GigaAM; `parakeetHere`
    // answers for Parakeet.
    static LocalModelStatus of(const std::string& engine, const VerifiedModelStore& store, bool parakeetHere);
    // What a failed download or check of `engine`'s model leaves.
    static LocalModelStatus failure(const std::string& engine, const std::exception_ptr& error);

    // Transcription can use it (a file still to be checked counts: it is
    // checked, and refused in words, when it is first used).
    bool usable() const { return kind == Kind::ready || kind == Kind::unchecked; }

    // The engine's name as the views show it: "Whisper large-v3-turbo".
    std::string name() const;
    // A few words for the engine's card: "ready · 547 MB", "no connection".
    std::string brief() const;
    // One or two sentences for the line under the cards and the wizard's
    // model line: what is so and what to do next; empty for `ready`.
    std::string sentence() const;
    // The health report's status text (lower case, no full stop) and its
    // remedy; none for `ready`.
    std::string reportText() const;
    std::optional<std::string> reportRemedy() const;

    bool operator==(const LocalModelStatus&) const = default;
};

}  // namespace scribwell
