/*
 * Finds the Supertonic-3 files on disk and turns to the model hub only when something is missing.
 * Both fetching operations work in the repository folder below the given directory or the default
 * cache root, test whether the files exist without reading them, and report hub errors as
 * downloadFailed. loadVoiceStyle() adds the parsing step to downloadVoiceStyle().
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3ResourceDownloader.h"

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"
#include "Brookvoice/TTS/TtsCacheDirectory.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {

namespace {

const AppLogger& logger() {
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive at once.
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    // The default root is asked for only when no directory is given, because asking for it also
    // creates it.
    const fs::path root = directory ? *directory : Supertonic3ResourceDownloader::defaultCacheRoot();
    return root / Repo(Repo::supertonic3).folderName();
}

}  // namespace

fs::path Supertonic3ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    // Creates missing parents too, and throws filesystem_error when that fails.
    if (!platform::entryExists(root)) fs::create_directories(root);
    return root;
}

fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                     const std::optional<std::string>& veVariant,
                                                     ProgressHandler progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path target = root / Repo(Repo::supertonic3).folderName();
    bool complete = true;
    // A single missing file is enough to start the download. The variant decides which files
    // count, so a folder complete for one estimator may be incomplete for another.
    for (const std::string& name : ModelNames::Supertonic3::requiredFiles(veVariant))
        if (!platform::entryExists(target / name)) complete = false;
    if (complete) {
        logger().info("Supertonic-3 assets found in cache at " + target.string());
        return target;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    try {
        // The hub is given the root, not the repository folder, which lies one level below it. A
        // model file still absent afterwards is reported by the store when it loads that model.
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, std::move(progressHandler));
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed(error.what());
    }
    return target;
}

fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice,
                                                           const std::optional<fs::path>& directory,
                                                           ProgressHandler progressHandler) {
    const std::string raw(Supertonic3Voices::rawValue(voice));
    const fs::path repo = repositoryFolder(directory);
    const std::string relative = Supertonic3Voices::fileName(voice);
    const fs::path file = repo / relative;
    if (platform::entryExists(file)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    try {
        // Each fetch writes into a folder of its own beside the destination
        // and moves the finished file into place, so two fetches of one voice
        // never share a temporary and a reader sees no file or a whole one.
        const tts_files::StagingFolder staging(repo);
        // The predicate is true for every path except this voice's file, so that one file is left
        // to fetch. It arrives under the staging folder at the same relative path as in the
        // repository.
        ModelHub::downloadSubdirectory(Repo::supertonic3, "voice_styles", staging.path(), std::move(progressHandler),
                                       [&](const std::string& path) { return path != relative; });
        const fs::path fetched = staging.path() / relative;
        // A file that did not arrive is not an error yet; the check after the try block decides,
        // and it also accepts a file that another fetch has put in place meanwhile.
        if (platform::entryExists(fetched)) tts_files::moveIntoPlace(fetched, file);
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed("voice " + raw + ": " + error.what());
    }
    if (!platform::entryExists(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    ProgressHandler progressHandler) {
    // Errors from parsing the style pass through as they are, without becoming downloadFailed.
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, std::move(progressHandler)));
}

}  // namespace brookvoice
