#pragma once
// Which speech models are on disk, how much room each takes, how large each
// download is; deleting one, and the settings that must change afterwards.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/AsrModels.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"

namespace scribwell {

// The transcription choice of the setup form: cloud, on-device or both.
struct TranscriptionChoiceValue {
    bool cloud = false;
    bool local = true;
    std::string provider = "assemblyai";
    std::string localEngine = Config::defaultLocalEngine();
};

// One configuration write: a key path and a value, no value meaning "remove".
using SettingChange = std::pair<std::vector<std::string>, std::optional<nlohmann::json>>;

class ModelStorage {
public:
    struct Model {
        enum class Kind { parakeet, whisper, gigaAM, live };
        Kind kind;
        std::string name;
        std::filesystem::path directory;
        int64_t bytes = 0;
        int64_t advertisedBytes = 0;
        bool operator==(const Model&) const = default;
    };

    ModelStorage();
    ModelStorage(std::filesystem::path liveRoot, WhisperModelStore whisper, GigaAMModelStore gigaAM,
                 std::function<std::filesystem::path(brookvoice::AsrModelVersion)> parakeetCache);

    std::vector<Model> all(brookvoice::AsrModelVersion configured) const;
    Model parakeet(brookvoice::AsrModelVersion version) const;
    // Throws std::filesystem::filesystem_error when the removal fails.
    void remove(const Model& model) const;

    static int64_t bytes(const std::filesystem::path& folder);
    static std::string describe(int64_t bytes);
    static std::vector<SettingChange> updatesAfterDeleting(Model::Kind kind, const TranscriptionChoiceValue& choice,
                                                           bool liveEnabled);

private:
    std::filesystem::path liveRoot_;
    WhisperModelStore whisper_;
    GigaAMModelStore gigaAM_;
    std::function<std::filesystem::path(brookvoice::AsrModelVersion)> parakeetCache_;
};

}  // namespace scribwell
