/*
 * Locates the files of one PocketTTS language on disk and fetches the missing ones. ensureModels
 * settles the language folder, either from a complete cache or by downloading the whole pack, and
 * returns the path that ensureVoice and ensureBosBeforeVoice then take as their root. Single small
 * files go through fetchSmallFile and are written atomically, while folders go through ModelHub.
 * Presence on disk is the only test of a cached item; contents are not checked. No state is kept
 * between calls apart from the shared logger.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsResourceDownloader.h"

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/AssetDownloader.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "Brookvoice/TTS/TtsCacheDirectory.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {

namespace {

// Built on first use, so it does not depend on the initialisation order of statics in other source
// files.
const AppLogger& downloaderLogger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

std::string fetchSmallFile(const std::string& url, const std::string& description) {
    return AssetDownloader::fetchData(url, description, HFClient::session(), downloaderLogger());
}

}  // namespace

// A given directory is used as it stands; TtsCacheDirectory::ensure() runs only when there is
// none.
fs::path PocketTtsResourceDownloader::repositoryFolder(const std::optional<fs::path>& directory) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    return root / std::string(PocketTtsConstants::defaultModelsSubdirectory) / "pocket-tts";
}

// Filter passed to the hub download: true leaves a repository path out. Matching is by exact file
// name, by .mlpackage as the last name or as a folder on the way, and by whole path component.
bool PocketTtsResourceDownloader::shouldSkipAsset(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last == ".DS_Store" || last == "verify.wav" || last.ends_with(".mlpackage")) return true;
    if (path.find(".mlpackage/") != std::string::npos) return true;
    // Compares whole components, so "a/constants/b.bin" is skipped while "a/constants_bin/b.bin"
    // is kept. A plain substring search would also drop constants_bin, the folder that holds the
    // voices and bos_before_voice.bin.
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "constants") return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// A cache hit returns without touching progressHandler, so callers must not wait for a progress
// report. Download errors propagate to the caller.
fs::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   ProgressHandler progressHandler) {
    const fs::path repository = repositoryFolder(directory);
    const std::string raw(pocket_tts::rawValue(language));
    const std::string precisionName(pocket_tts::caseName(precision));
    const std::string sub = pocket_tts::repoSubdirectory(language);
    const fs::path languageRoot = repository / "v2.1" / raw;

    // One missing entry is enough to request the whole language folder again.
    bool complete = true;
    for (const std::string& name : ModelNames::PocketTTS::requiredModels(precision, placement))
        if (!platform::entryExists(languageRoot / name)) complete = false;
    if (complete) {
        downloaderLogger().info("PocketTTS " + raw + " (" + precisionName + ") models found in cache");
        // A cached pack may lack this one file. Fetching it is best effort: a failure, such as
        // being offline, is logged and the cached models are still returned, because shipped
        // voices work without it.
        try {
            ensureBosBeforeVoice(language, languageRoot);
        } catch (const std::exception& error) {
            downloaderLogger().warning("Failed to backfill bos_before_voice.bin for " + raw + ": " + error.what() +
                                       ". Cloned-voice v1 prefill will fail " +
                                       "until this file is available; shipped snapshot voices are unaffected.");
        }
        return languageRoot;
    }
    downloaderLogger().info("Downloading PocketTTS " + raw + " (" + precisionName +
                            ") language pack from HuggingFace (" + sub + ")...");
    // The hub path in sub is placed below repository, and languageRoot is expected to be where the
    // files land.
    ModelHub::downloadSubdirectory(Repo::pocketTts, sub, repository, std::move(progressHandler), &shouldSkipAsset);
    // Runs only after a download, which can bring both step variants; a cache hit deletes nothing.
    removeUnusedFlowlmVariant(languageRoot, precision);
    // The download cannot supply this model, so its absence is reported here with the install
    // location instead of surfacing later as a load error.
    if (placement == PocketTtsModelPlacement::aneState && !platform::entryExists(languageRoot / "pocket_state.mlmodelc"))
        throw PocketTTSError::modelNotFound(
            std::string("pocket_state.mlmodelc") + " is required for the " +
            "`.aneState` placement but is not published upstream. Install the " +
            "Trial 23 multifunction artifact (built by the stateful conversion script of the model repository, " +
            "pocket_flowlm_mf_state.mlmodelc) at " + (languageRoot / "pocket_state.mlmodelc").string() + ".");
    return languageRoot;
}

// Does nothing when the file exists, so repeated calls cost one lookup. Fetch and write errors are
// thrown; ensureModels turns them into a warning.
void PocketTtsResourceDownloader::ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot) {
    const fs::path file = languageRoot / "constants_bin" / "bos_before_voice.bin";
    if (platform::entryExists(file)) return;
    fs::create_directories(file.parent_path());
    const std::string raw(pocket_tts::rawValue(language));
    const std::string url = ModelRegistry::resolveModel(repoId, "v2.1/" + raw + "/constants_bin/bos_before_voice.bin");
    downloaderLogger().info("Backfilling bos_before_voice.bin for cached " + raw + " pack...");
    const std::string bytes = fetchSmallFile(url, "bos_before_voice.bin (" + raw + ")");
    // The atomic write matters because later calls test only for existence: a half-written file
    // would pass as complete and never be fetched again.
    platform::writeFileAtomically(file, bytes);
    downloaderLogger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes.size()) + " bytes)");
}

void PocketTtsResourceDownloader::removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping) {
    // This is the variant to delete, not the one to keep: keeping fp16 removes
    // flowlm_stepv2.mlmodelc, and any other precision removes flowlm_step.mlmodelc.
    const std::string name = keeping == PocketTtsPrecision::fp16 ? "flowlm_stepv2.mlmodelc" : "flowlm_step.mlmodelc";
    const fs::path path = languageRoot / name;
    if (!platform::entryExists(path)) return;
    // With the error_code overload a failed delete only costs disk space and a warning; it does
    // not fail the finished download.
    std::error_code error;
    fs::remove_all(path, error);
    if (error) downloaderLogger().warning("Failed to remove unused PocketTTS variant " + name + ": " + error.message());
    else downloaderLogger().info("Removed unused PocketTTS variant on disk: " + name);
}

// The cleaned name forms both the local file name and the URL, so it must be computed and checked
// for emptiness before either is built. A voice already on disk is loaded without network access.
PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(const std::string& name, PocketTtsLanguage language,
                                                            const fs::path& languageRoot) {
    const std::string cleaned = PocketTtsConstantsLoader::cleanVoiceName(name);
    if (cleaned.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + name);
    const std::string fileName = cleaned + ".safetensors";
    const fs::path file = languageRoot / "constants_bin" / fileName;
    if (!platform::entryExists(file)) {
        const std::string raw(pocket_tts::rawValue(language));
        const std::string url = ModelRegistry::resolveModel(repoId, "v2.1/" + raw + "/constants_bin/" + fileName);
        downloaderLogger().info("Downloading voice '" + cleaned + "' for " + raw + " from HuggingFace (" + fileName +
                                ")...");
        const std::string bytes = fetchSmallFile(url, cleaned + " voice prompt (" + raw + ")");
        platform::writeFileAtomically(file, bytes);
        // Integer division rounds down, so 1536 bytes are logged as 1 KB.
        downloaderLogger().info("Downloaded voice '" + cleaned + "' (" + std::to_string(bytes.size() / 1024) + " KB)");
    }
    return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

// The encoder sits directly in the repository folder, outside the v2.1 language folders, so one
// copy serves every language.
fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory) {
    const fs::path repository = repositoryFolder(directory);
    const fs::path file = repository / "mimi_encoderv2.mlmodelc";
    if (platform::entryExists(file)) {
        downloaderLogger().info("Mimi encoder found in cache");
        return file;
    }
    fs::create_directories(repository);
    downloaderLogger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::downloadSubdirectory(Repo::pocketTts, "mimi_encoderv2.mlmodelc", repository);
    // Looks again because a download that returns normally does not by itself prove that the
    // folder is there.
    if (!platform::entryExists(file)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return file;
}

}  // namespace brookvoice
