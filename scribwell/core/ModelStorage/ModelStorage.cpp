/*
 * Lists the speech models with their folders, the space they take and their advertised download
 * size, deletes one, and works out which settings must change once it is gone. Deleting and
 * settings are separate steps: remove touches the disk alone, and updatesAfterDeleting returns
 * changes without applying them, so the caller has to do both. Sizes are taken anew at each call
 * and are not kept here.
 */
#include "scribwell/core/ModelStorage/ModelStorage.h"

#include <cmath>
#include <cstdio>

#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/Repo.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;
using brookvoice::AsrModelVersion;

ModelStorage::ModelStorage()
    : ModelStorage(brookvoice::MLModelConfigurationUtils::defaultModelsDirectory(), WhisperModelStore(), GigaAMModelStore(),
                   [](AsrModelVersion v) { return brookvoice::AsrModels::defaultCacheDirectory(v); }) {}

ModelStorage::ModelStorage(fs::path liveRoot, WhisperModelStore whisper, GigaAMModelStore gigaAM,
                           std::function<fs::path(AsrModelVersion)> parakeetCache)
    : liveRoot_(std::move(liveRoot)),
      whisper_(std::move(whisper)),
      gigaAM_(std::move(gigaAM)),
      parakeetCache_(std::move(parakeetCache)) {}

ModelStorage::Model ModelStorage::parakeet(AsrModelVersion version) const {
    fs::path folder = parakeetCache_(version);
    return {Model::Kind::parakeet, std::string("parakeet ") + (version == AsrModelVersion::v2 ? "v2" : "v3"), folder,
            bytes(folder), 482344960};
}

std::vector<ModelStorage::Model> ModelStorage::all(AsrModelVersion configured) const {
    std::vector<Model> rows{parakeet(configured)};
    for (auto version : {AsrModelVersion::v3, AsrModelVersion::v2}) {
        // The configured version already has its row, on disk or not; the other one is listed if
        // its folder holds bytes. With v2 configured and both present the order is v2, v3.
        if (version == configured) continue;
        Model row = parakeet(version);
        if (row.bytes > 0) rows.push_back(row);
    }
    rows.push_back({Model::Kind::whisper, "Whisper large-v3-turbo", whisper_.store.directory(), whisper_.store.bytesOnDisk(),
                    576716800});
    rows.push_back({Model::Kind::gigaAM, "GigaAM v3", gigaAM_.store.directory(), gigaAM_.store.bytesOnDisk(),
                    GigaAMModelStore::advertisedDownloadBytes()});
    fs::path live = liveRoot_ / brookvoice::Repo(brookvoice::Repo::nemotronMultilingual).folderName();
    rows.push_back({Model::Kind::live, "NVIDIA nemotron", live, bytes(live), 629145600});
    return rows;
}

// Adds up the regular files below the folder. A folder that is missing or can't be opened counts
// as 0, a file whose size can't be read is skipped, and a walk that fails midway returns the sum
// so far.
int64_t ModelStorage::bytes(const fs::path& folder) {
    std::error_code ec;
    int64_t total = 0;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError)) continue;
        auto size = it->file_size(sizeError);
        if (!sizeError) total += static_cast<int64_t>(size);
    }
    return total;
}

std::string ModelStorage::describe(int64_t bytes) {
    // Works in steps of 1024: 482344960 bytes are 460 and give "460 MB", 1610612736 bytes are 1536
    // and give "1.5 GB", or "1,5 ГБ" in Russian.
    const double mebibytes = static_cast<double>(bytes) / 1048576.0;
    if (mebibytes >= 1024) {
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", mebibytes / 1024);
        std::string russian = number;
        for (auto& c : russian)
            if (c == '.') c = ',';
        return localised(std::string(number) + " GB", russian + " ГБ");
    }
    const std::string whole = std::to_string(static_cast<long long>(std::llround(mebibytes)));
    return localised(whole + " MB", whole + " МБ");
}

void ModelStorage::remove(const Model& model) const {
    std::error_code ec;
    // Nothing there is no error. The status is that of a link itself, so a dangling link still
    // counts as present and is removed, not its target.
    if (!fs::exists(fs::symlink_status(model.directory, ec))) return;
    fs::remove_all(model.directory);
}

std::vector<SettingChange> ModelStorage::updatesAfterDeleting(Model::Kind kind, const TranscriptionChoiceValue& choice,
                                                              bool liveEnabled) {
    if (kind == Model::Kind::live) {
        if (liveEnabled) return {{{"live_transcription", "enabled"}, std::nullopt}};
        return {};
    }
    const std::string engine = kind == Model::Kind::parakeet ? "parakeet" : kind == Model::Kind::whisper ? "whisper" : "gigaam";
    // Deleting a model the transcription doesn't use changes no setting.
    if (!choice.local || choice.localEngine != engine) return {};
    // The same choice with the on-device engine turned off.
    if (!choice.cloud) return {{{"transcription", "enabled"}, nlohmann::json(false)}};
    // Cloud stays on, so the provider becomes the engine. Values equal to the default are removed
    // rather than written: with "assemblyai" the "cloud" key goes away, with another provider it
    // holds that name.
    std::vector<SettingChange> changes{
        {{"transcription", "enabled"}, std::nullopt},
        {{"transcription", "engine"}, nlohmann::json(choice.provider)},
        {{"transcription", "cloud"},
         choice.provider == "assemblyai" ? std::nullopt : std::optional<nlohmann::json>(choice.provider)},
        {{"transcription", "local_engine"},
         choice.localEngine == Config::defaultLocalEngine() ? std::nullopt
                                                             : std::optional<nlohmann::json>(choice.localEngine)},
    };
    return changes;
}

}  // namespace scribwell
