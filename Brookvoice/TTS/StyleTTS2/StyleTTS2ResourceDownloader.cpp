/*
 * Makes sure model and lexicon files are on disk before they are used. Each ensure method looks
 * for the entries it needs, returns at once when they exist, and otherwise downloads them, turning
 * a standard exception from the download into downloadFailed. Default models and the
 * grapheme-to-phoneme assets go under the caller's directory or, without one, the default cache
 * root. Buckets are added to the repository folder that ensureDefaultModels returned, so that call
 * comes first.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/AssetDownloader.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Brookvoice/TTS/TtsCacheDirectory.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {

namespace {
const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}
}  // namespace

fs::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!platform::entryExists(root)) fs::create_directories(root);
    return root;
}

// Returns the repository folder inside the root, not the root itself. A single missing entry is
// enough to start the hub download.
fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path>& directory,
                                                          ProgressHandler progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path target = root / Repo(Repo::styletts2).folderName();
    bool complete = true;
    for (const std::string& name : ModelNames::StyleTTS2::requiredModels())
        if (!platform::entryExists(target / name)) complete = false;
    if (complete) {
        logger().info("StyleTTS2 default models found in cache at " + target.string());
        return target;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    try {
        // Receives the root, while the check above and the return value use the repository's
        // folder beneath it.
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, std::move(progressHandler));
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(error.what());
    }
    return target;
}

// folder is the repository folder itself. A size other than 64, 128 or 256, or one with no bundles
// listed, is refused before the disk or the network is touched.
void StyleTTS2ResourceDownloader::ensureBucket(std::int64_t bucket, const fs::path& folder) {
    const auto names = ModelNames::StyleTTS2::bucketModels(int(bucket));
    if (names.empty() || (bucket != 64 && bucket != 128 && bucket != 256))
        throw StyleTTS2Error::noBucketAvailable(bucket);
    std::vector<std::string> missing;
    // Only absent bundles are fetched. Since each is moved into place as soon as it is complete, a
    // call after a failure continues with those still missing.
    for (const std::string& name : names)
        if (!platform::entryExists(folder / name)) missing.push_back(name);
    if (missing.empty()) return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(bucket) + " (" + std::to_string(missing.size()) +
                  " bundles)");
    for (const std::string& name : missing) {
        // The hub places a folder at its repository path; fetch it into a
        // folder of this fetch's own and move the finished bundle into place,
        // so two fetches of one bucket never share a temporary.
        const Repo repo = Repo::styletts2;
        // With a sub path the bundle is nested in the repository, and so in the staging folder,
        // but it ends up directly under folder.
        const std::string remote = repo.subPath() ? *repo.subPath() + "/" + name : name;
        try {
            const tts_files::StagingFolder staging(folder);
            ModelHub::downloadSubdirectory(repo, remote, staging.path());
            tts_files::moveIntoPlace(staging.path() / remote, folder / name);
        } catch (const std::exception& error) {
            throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(bucket) + " bundle " + name +
                                                 " \u2014 " + error.what());
        }
    }
}

// Returns the folder that holds the lexicon file, not the file. It takes no directory, so the
// lexicon stays under the default cache root even when models are kept elsewhere.
fs::path StyleTTS2ResourceDownloader::ensureLexiconCache() {
    const fs::path kokoro = defaultCacheRoot() / Repo(Repo::kokoro).folderName();
    fs::create_directories(kokoro);
    const fs::path file = kokoro / "us_lexicon_cache.json";
    if (platform::entryExists(file)) return kokoro;
    try {
        AssetDownloader::Descriptor descriptor{
            "us_lexicon_cache.json", ModelRegistry::resolveModel("Ostrelind/kokoro-82m-coreml", "us_lexicon_cache.json"),
            file, true, AssetDownloader::defaultDataWriter()};
        AssetDownloader::ensure(descriptor, HFClient::session(), logger());
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(std::string("us_lexicon_cache.json: ") + error.what());
    }
    return kokoro;
}

// Uses the same repository folder name as the lexicon, so without a directory the two share one
// folder. With a directory given, these assets go there while the lexicon stays in the default
// cache.
void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  ProgressHandler progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    bool complete = true;
    for (const std::string& name : ModelNames::G2P::requiredModels())
        if (!platform::entryExists(root / Repo(Repo::kokoro).folderName() / name)) complete = false;
    if (complete) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    try {
        // Asks for the named variant, so the check above covers only the grapheme-to-phoneme
        // entries and not the rest of that repository.
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, std::move(progressHandler));
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(std::string("kokoro G2P assets: ") + error.what());
    }
}

}  // namespace brookvoice
