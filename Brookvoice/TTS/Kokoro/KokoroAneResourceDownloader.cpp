/*
 * Makes sure the engine's files are on disk and returns where to read them. The ensure functions
 * build a path under the models base or a given variant folder, skip what already exists and
 * download the rest. Presence of the name is the whole test; contents are not looked at. Model
 * sets go through ModelHub, while voice packs and the Mandarin tables go through fetchInto(). A
 * failed model set, voice pack or pinyin table throws, whereas the segmentation tables, the
 * polyphone model and the English lexicon are logged and give an empty result, so that the caller
 * can carry on without them.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneResourceDownloader.h"

#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/AssetDownloader.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "Brookvoice/TTS/TtsCacheDirectory.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/AtomicFile.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

constexpr const char* hubRepository = "Ostrelind/kokoro-82m-coreml";

std::string describe(const std::exception& error) { return error.what(); }

// Rounds down to whole kilobytes: 1536 bytes gives 1 and 1023 gives 0.
std::string kilobytes(std::size_t bytes) { return std::to_string(bytes / 1024); }

// One file fetched whole and written atomically (through a uniquely named
// temporary in the destination folder, so concurrent fetches never collide).
std::size_t fetchInto(const std::string& repository, const std::string& remotePath, const fs::path& destination,
                      const std::string& description) {
    const std::string url = ModelRegistry::resolveModel(repository, remotePath);
    std::string body = AssetDownloader::fetchData(url, description, HFClient::session(), logger());
    // The callers create the destination folder first; createParents is left unset here.
    platform::writeFileAtomically(destination, body, {.createParents = std::nullopt});
    return body.size();
}

// Files that must exist besides the stage bundles for a cached set to count as complete; one
// missing name triggers the download.
std::vector<std::string> variantFiles(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return {"vocab.json", "af_heart.bin"};
        case KokoroAneVariant::mandarin: return {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"};
        case KokoroAneVariant::japanese: return {"vocab.json", "voices/jf_alpha.bin"};
    }
    return {};
}

}  // namespace

// A given directory is used as it is, without the subdirectory: "/data" stays "/data" and does not
// become "/data/Models".
fs::path KokoroAneResourceDownloader::modelsBase(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                                   ProgressHandler progressHandler) {
    const fs::path base = modelsBase(directory);
    const Repo repo = KokoroAneVariants::repo(variant);
    const fs::path folder = base / repo.folderName();
    const std::string raw(KokoroAneVariants::rawValue(variant));
    // One missing stage bundle or variant file is enough to call the hub for the set. When nothing
    // is missing the progress handler is not called.
    bool complete = true;
    for (KokoroAneStage stage : KokoroAneStages::allCases())
        if (!platform::entryExists(folder / KokoroAneStages::bundleName(stage))) {
            complete = false;
            break;
        }
    if (complete)
        for (const std::string& name : variantFiles(variant))
            if (!platform::entryExists(folder / name)) {
                complete = false;
                break;
            }
    if (complete) {
        logger().info("Kokoro models (" + raw + ") found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Kokoro models (" + raw + ") from HuggingFace...");
    // The hub is given the base, not the folder, so the repository must end up under its
    // folderName() there for the returned path to hold. The result is not checked again here;
    // KokoroAneModelStore::loadIfNeeded() checks each bundle before loading it.
    ModelHub::download(repo, base, std::nullopt, {}, std::move(progressHandler));
    return folder;
}

fs::path KokoroAneResourceDownloader::ensureVoicePack(const std::string& voice, const fs::path& repoDirectory,
                                                      KokoroAneVariant variant) {
    // Filtering by code point keeps multi-byte letters whole. Slashes, dots and spaces drop out,
    // so the result is one plain file name: "../af_heart" becomes "af_heart".
    std::string kept;
    for (char32_t c : text::codePoints(voice)) {
        if (c == U'_' || text::isLetterOrNumber(c)) text::appendUtf8(kept, c);
    }
    // A name such as "--" has nothing left and would otherwise give the file ".bin".
    if (kept.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    const std::string fileName = kept + ".bin";
    // The same relative path serves the local folder and the hub, so both have the same layout.
    // "zf_001" gives "voices/zf_001.bin" for a variant with the subfolder and "zf_001.bin"
    // without.
    const std::string relative = KokoroAneVariants::useVoicesSubdir(variant) ? "voices/" + fileName : fileName;
    const fs::path local = repoDirectory / relative;
    if (platform::entryExists(local)) return local;
    // The relative path may include the voices folder, which need not exist yet.
    fs::create_directories(local.parent_path());
    const std::string raw(KokoroAneVariants::rawValue(variant));
    logger().info("Downloading voice pack '" + kept + "' (" + raw + ") from HuggingFace...");
    const Repo repo = KokoroAneVariants::repo(variant);
    const std::string remote = repo.subPath().value_or("") + "/" + relative;
    const std::size_t size = fetchInto(repo.remotePath(), remote, local, kept + " voice pack");
    logger().info("Downloaded voice pack '" + kept + "' (" + kilobytes(size) + " KB)");
    return local;
}

fs::path KokoroAneResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory, ProgressHandler) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
    fs::create_directories(folder);
    // Each table is checked on its own and saved under its remote name, so a run that failed
    // halfway fetches only what is still missing. An error passes to the caller, as the pipeline
    // cannot be built without these tables.
    for (const char* name : {KokoroAneConstants::g2pPinyinPhrasesRemoteFile, KokoroAneConstants::g2pPinyinSingleRemoteFile}) {
        if (platform::entryExists(folder / name)) continue;
        logger().info(std::string("Downloading Mandarin G2P asset '") + name + "' from " + hubRepository +
                      "/ANE-zh/assets/...");
        const std::size_t size =
            fetchInto(hubRepository, std::string("ANE-zh/assets/") + name, folder / name,
                      std::string("Mandarin G2P asset ") + name);
        logger().info(std::string("Cached ") + name + " (" + kilobytes(size) + " KB)");
    }
    return folder;
}

// Works in the same folder as ensureMandarinG2P() but turns errors into an empty result.
std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
    try {
        fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().warning("Could not create jieba HMM cache dir: " + describe(error));
        return std::nullopt;
    }
    for (const char* name : {KokoroAneConstants::jiebaHmmStartRemoteFile, KokoroAneConstants::jiebaHmmTransRemoteFile,
                             KokoroAneConstants::jiebaHmmEmitRemoteFile}) {
        if (platform::entryExists(folder / name)) continue;
        try {
            logger().info(std::string("Downloading jieba HMM asset '") + name + "' from " + hubRepository +
                          "/ANE-zh/assets/...");
            const std::size_t size = fetchInto(hubRepository, std::string("ANE-zh/assets/") + name, folder / name,
                                               std::string("jieba HMM asset ") + name);
            logger().info(std::string("Cached ") + name + " (" + kilobytes(size) + " KB)");
        } catch (const std::exception& error) {
            logger().warning(std::string("Jieba HMM asset '") + name + "' unavailable (" + describe(error) +
                             "); HMM segmentation disabled.");
            // The three tables are used only as a set, so one that cannot be fetched ends the
            // loop. Tables already saved stay and are skipped next time.
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinG2pw(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pwSubdir;
    try {
        fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + describe(error) + ")");
        return std::nullopt;
    }
    for (const char* name : {KokoroAneConstants::g2pwVocabRemoteFile, KokoroAneConstants::g2pwPolyphonicCharsRemoteFile}) {
        if (platform::entryExists(folder / name)) continue;
        try {
            const std::size_t size = fetchInto(hubRepository, std::string("ANE-zh/g2pw/") + name, folder / name,
                                               std::string("Mandarin g2pW asset ") + name);
            logger().info(std::string("Cached ") + name + " (" + kilobytes(size) + " KB)");
        } catch (const std::exception& error) {
            logger().info(std::string("g2pW asset '") + name + "' unavailable (" + describe(error) + ")" +
                          " \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    // The loop above fetches only the two text files. The model bundle has to come with the
    // variant's model set from ensureModels(), which lists it for Mandarin, so here it is only
    // looked for.
    const fs::path bundle = folder / KokoroAneConstants::g2pwModelBundle;
    if (!platform::entryExists(bundle)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

void KokoroAneResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  ProgressHandler progressHandler) {
    const fs::path base = modelsBase(directory);
    // ensureEnglishLexicon() keeps its file in this folder too, so the folder's existence says
    // nothing about the models and each required name is checked.
    const fs::path folder = base / Repo(Repo::kokoro).folderName();
    bool complete = true;
    for (const std::string& name : ModelNames::G2P::requiredModels())
        if (!platform::entryExists(folder / name)) complete = false;
    if (complete) return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, base, std::string("g2p-only"), {}, std::move(progressHandler));
}

// The whole body is inside the try, so a failure to find the base, create the folder or download
// the file ends in the same empty result.
std::optional<fs::path> KokoroAneResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path>& directory) {
    try {
        const fs::path folder = modelsBase(directory) / Repo(Repo::kokoro).folderName();
        fs::create_directories(folder);
        const fs::path file = folder / "us_lexicon_cache.json";
        // The folder is returned, not the file, both on a cache hit and after a download.
        if (platform::entryExists(file)) return folder;
        AssetDownloader::Descriptor descriptor{"us_lexicon_cache.json",
                                               ModelRegistry::resolveModel(hubRepository, "us_lexicon_cache.json"),
                                               file, true, AssetDownloader::defaultDataWriter()};
        AssetDownloader::ensure(descriptor, HFClient::session(), logger());
        return folder;
    } catch (const std::exception& error) {
        logger().warning("English lexicon cache unavailable (" + describe(error) + ") \u2014 " +
                         "falling back to BART G2P only");
        return std::nullopt;
    }
}

}  // namespace brookvoice
