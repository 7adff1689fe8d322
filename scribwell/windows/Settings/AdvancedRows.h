#pragma once
// The Advanced page's rules, without its views: what a generated control
// shows for a schema entry, what a change in it writes, and the texts of
// the models kept on disk.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/ModelStorage/ModelStorage.h"
#include "scribwell/core/Setup/TranscriptionChoice.h"

namespace scribwell {

struct AdvancedRows {
    // What a control shows: a chosen option, a switch state or field text.
    struct Shown {
        std::optional<std::string> option;  // choice
        bool on = false;                    // toggle
        std::string text;                   // number, text, multi-line text, list
        bool operator==(const Shown&) const = default;
    };
    static Shown shown(const SettingsSchema::Entry& entry, const std::optional<nlohmann::json>& stored);
    // What an empty field says: the default as the schema describes it, and,
    // for a delivery destination, what leaving it empty means ("off" alone
    // would not say whether something is switched off or not set up).
    static std::string placeholder(const SettingsSchema::Entry& entry);

    // The switch a setting works under: "auto_record.enabled" for the
    // automatic-recording triggers and their timings. While that switch is
    // off, such a row is shown off (a trigger) and cannot be changed, with
    // `offNote` under it; the stored value is kept for when it is on again.
    static std::optional<std::string> worksOnlyWith(const std::string& key);
    static std::string offNote(const std::string& key);

    // What one change does to the file.
    struct Commit {
        enum class Kind { nothing, invalid, write, remove };
        Kind kind = Kind::nothing;
        nlohmann::json value;
        bool operator==(const Commit&) const = default;
    };
    static Commit commit(const SettingsSchema::Entry& entry, const SettingsSchema::Input& input,
                         const std::optional<nlohmann::json>& stored);

    // ----- Models on disk ---------------------------------------------------
    static std::string purpose(ModelStorage::Model::Kind kind);
    // The line under a row: the purpose, and for a speech-package model that
    // is not here (it does not download on this computer) what it needs and
    // where a copy goes.
    static std::string about(const ModelStorage::Model& model);
    // "~" for the home folder, "~/…" inside it, the full path elsewhere.
    static std::string friendlyPath(const std::filesystem::path& path, const std::filesystem::path& home);
    // The total size of the models on disk and the folders that hold them
    // (each model's parent folder, once, in the listed order).
    static std::string totalLine(const std::vector<ModelStorage::Model>& models, const std::filesystem::path& home);
    static std::string sizeLine(const ModelStorage::Model& model);
    // What deleting a model does, in the confirmation's words.
    static std::string consequence(const ModelStorage::Model& model, const TranscriptionChoice& choice,
                                   bool switchesOff);
};

}  // namespace scribwell
