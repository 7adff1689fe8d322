/*
 * Plain values that can be compared: a caller fills `Machine`, outstanding() derives `Missing`
 * entries from it, and sentence() words any such list, as it is static and doesn't look at
 * `machine`.
 */
#pragma once
// What setup still lacks on this machine, and the one sentence naming it.
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Setup/LoginItemState.h"
#include "scribwell/core/Setup/SetupPermissions.h"

namespace scribwell {

struct SetupProgress {
    struct Machine {
        LoginItemState loginItem = LoginItemState::unavailable;
        SetupPermissions::State microphone = SetupPermissions::State::unknown;
        // Empty while there is no test result, which outstanding() treats as missing.
        std::optional<SetupPermissions::SystemAudioResult> systemAudio;
        // The engine id, such as "whisper"; empty when no local model is lacking.
        std::optional<std::string> missingLocalModel;
        // Takes no part in outstanding(): a model being fetched stays listed. The same holds for
        // `liveModelDownloading`.
        bool localModelDownloading = false;
        bool liveModelWanted = false;
        bool liveModelReady = false;
        bool liveModelDownloading = false;
        bool summaryToolMissing = false;
        bool operator==(const Machine&) const = default;
    };

    struct Missing {
        enum class Kind { localModel, startAtLogin, microphone, systemAudio, liveModel, summaryTool };
        Kind kind;
        // Left empty by of(), so `localModel` entries should be made with localModel().
        std::string engine;  // `localModel`

        static Missing localModel(std::string name) { return {Kind::localModel, std::move(name)}; }
        static Missing of(Kind kind) { return {kind, {}}; }
        bool operator==(const Missing&) const = default;
        // The short name, in the interface language.
        std::string described() const;
    };

    Machine machine;

    std::vector<Missing> outstanding() const;
    static std::string sentence(const std::vector<Missing>& missing);
    bool operator==(const SetupProgress&) const = default;
};

}  // namespace scribwell
