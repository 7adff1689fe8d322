/*
 * Maps a language to its model folder, checks that folder for a usable set of files and downloads
 * it when asked. The check, the explanation shown to the user and the download share one folder
 * rule, so they agree on where a model belongs. Nothing is cached: each call looks at the disk
 * again.
 */
#include "scribwell/core/LiveTranscription/LiveTranscriptionModelStore.h"

#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "Brookvoice/Hub/Repo.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/fs/Existence.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionLanguage.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace fs = std::filesystem;
using brookvoice::StreamingNemotronMultilingualAsrManager;

namespace {

// Used both for the folder name and for the download request, so the two stay in step.
constexpr std::int64_t kChunkMs = 1120;

// Either form of a model counts, the compiled one or the package.
bool packaging(const fs::path& folder, const std::string& name) {
    return platform::pathExists(folder / (name + ".mlmodelc")) || platform::pathExists(folder / (name + ".mlpackage"));
}

}  // namespace

LiveTranscriptionModelStore::LiveTranscriptionModelStore(std::optional<fs::path> root)
    : root_(root ? *root : brookvoice::MLModelConfigurationUtils::defaultModelsDirectory()) {}

fs::path LiveTranscriptionModelStore::variantDirectory(const std::string& language) const {
    return root_ / brookvoice::Repo(brookvoice::Repo::nemotronMultilingual).folderName() /
           StreamingNemotronMultilingualAsrManager::languageDirectory(language) / (std::to_string(kChunkMs) + "ms");
}

bool LiveTranscriptionModelStore::isReady(const std::string& language) const {
    const fs::path folder = variantDirectory(language);
    if (!platform::pathExists(folder / "metadata.json") || !platform::pathExists(folder / "tokenizer.json") || !packaging(folder, "encoder"))
        return false;
    // One fused decoder is enough. Without any, both separate parts are needed: "decoder" without
    // "joint" is not ready.
    for (const char* fused : {"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"})
        if (packaging(folder, fused)) return true;
    return packaging(folder, "decoder") && packaging(folder, "joint");
}

std::optional<std::string> LiveTranscriptionModelStore::whyNotReady() const {
    // The settings are read on each call, so a changed language is taken into account at once.
    const auto language = Config::text(Config::Key::transcriptionLanguage, Config::load());
    if (isReady(LiveTranscriptionLanguage::prompt(language))) return std::nullopt;
    // A base address other than the default means a mirror is set up, so the advice is to download
    // from it.
    if (brookvoice::ModelRegistry::baseURL() != brookvoice::ModelRegistry::defaultBaseURL)
        return localised("Needs the live-transcript model, which is not on this computer yet: switching it on in Settings "
                         "downloads it from the model mirror.",
                         "Нужна модель расшифровки на лету, а её пока нет на компьютере: включите расшифровку в "
                         "настройках, и модель скачается из зеркала моделей.");
    return UnpublishedModel::needs(UnpublishedModel::Which::liveTranscript);
}

fs::path LiveTranscriptionModelStore::download(const std::string& language, std::function<void(double)> progress,
                                               std::stop_token stop) const {
    if (!isReady(language)) {
        // The download takes a folder with "metadata.json" as complete.
        std::error_code ignored;
        // Removing the file from an incomplete folder makes the download fetch what is missing. An
        // error is ignored, as the file may not exist.
        fs::remove(variantDirectory(language) / "metadata.json", ignored);
    }
    brookvoice::ProgressHandler handler;
    // Without a progress callback the handler stays empty.
    if (progress) handler = [progress](const brookvoice::DownloadProgress& p) { progress(p.fractionCompleted); };
    return StreamingNemotronMultilingualAsrManager::downloadVariant(language, kChunkMs, root_, handler, stop);
}

}  // namespace scribwell
