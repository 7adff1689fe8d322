// Language folders, the variant download from the model hub and the repair
// of a cached vocabulary that names "<blank>" at a wrong id.
#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/Repo.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "Brookvoice/Streaming/Tokenizer.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

namespace fs = std::filesystem;

namespace {

// True only for a vocabulary that names "<blank>" at an id other than the
// configuration's blank index.
bool tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
    std::int64_t blank;
    // Without a readable configuration there is no blank index to compare with, so the vocabulary
    // is not reported as corrupt.
    try {
        blank = NemotronMultilingualStreamingConfig(metadataPath).blankIdx();
    } catch (...) {
        return false;
    }
    auto text = platform::readFile(tokenizerPath);
    // A missing or unreadable vocabulary also gives false, and downloadVariant then keeps the
    // cached folder as it is.
    if (!text) return false;
    const auto root = platform::parseJson(*text);
    if (root.is_discarded() || !root.is_object()) return false;
    // Checked over the whole object before the search, since a single value that is not a string
    // means the file has another layout and is not judged.
    for (const auto& [key, value] : root.items())
        if (!value.is_string()) return false;
    for (const auto& [key, value] : root.items()) {
        if (value.get<std::string>() != "<blank>") continue;
        auto id = Tokenizer::parseId(key);
        if (!id) continue;
        // The search goes on past a correct entry because a second one may follow. With blank
        // index 100, entries at both 100 and 5 count as corrupt, while one at 100 alone does not.
        if (*id != blank) return true;
    }
    return false;
}

}  // namespace

// Maps a language code to its model folder by prefix, ignoring ASCII case: "en-US" gives "latin",
// while "ja" and an empty code give "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& language) {
    std::string code = language;
    for (auto& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"})
        if (code.rfind(prefix, 0) == 0) return "latin";
    return "multilingual";
}

// Returns the local variant folder, downloading it if absent and repairing its vocabulary if
// needed. If the repair download fails with a standard exception, the cached folder is still
// returned.
fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                                 const std::optional<fs::path>& base,
                                                                 ProgressHandler progressHandler, std::stop_token stop) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const Repo repo(Repo::nemotronMultilingual);
    // For "fr" and 560 this is "latin/560ms", used both as the path in the repository and as the
    // local one below the family folder.
    const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path baseFolder = base.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path family = baseFolder / repo.folderName();
    const fs::path variant = family / subPath;
    const fs::path metadata = variant / "metadata.json";
    // Model sources are never fetched: compiled bundles and plain files only.
    auto skipPackages = [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; };

    // The presence of metadata.json alone decides whether the variant counts as cached.
    if (!platform::pathExists(metadata)) {
        logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
        ModelHub::downloadSubdirectory(repo, subPath, family, progressHandler, skipPackages, stop);
        return variant;
    }
    const fs::path tokenizer = variant / "tokenizer.json";
    if (!tokenizerHasCorruptBlankEntry(tokenizer, metadata)) {
        logger.info("Using cached multilingual variant at " + variant.string());
        return variant;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry \xE2\x80\x94 re-downloading the fixed file");
    // The old vocabulary is moved, not deleted, so it can be put back when the download fails.
    const fs::path aside = variant / "tokenizer.json.corrupt";
    std::error_code ignored;
    // Clears a copy left by an earlier interrupted repair; that there is usually none is no error.
    fs::remove(aside, ignored);
    fs::rename(tokenizer, aside);  // a failure here is thrown to the caller
    try {
        ModelHub::downloadSubdirectory(repo, subPath, family, progressHandler, skipPackages, stop);
    } catch (const std::exception& e) {
        // Restores the old name without throwing, so that a second failure does not hide the
        // fallback to the cached copy.
        fs::rename(aside, tokenizer, ignored);
        logger.warning("Could not re-download tokenizer.json (" + std::string(e.what()) + "); keeping the cached copy");
        return variant;
    }
    fs::remove(aside, ignored);
    logger.info("Repaired tokenizer.json for " + subPath);
    return variant;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, std::int64_t chunkMs, const std::optional<fs::path>& base,
    std::optional<platform::ml::MLModelConfiguration> configuration, ProgressHandler progressHandler,
    std::stop_token stop) {
    // The stop token and progress handler cover the download; loading the models afterwards
    // receives neither.
    const fs::path folder = downloadVariant(languageCode, chunkMs, base, std::move(progressHandler), stop);
    return preloadShared(folder, configuration);
}

}  // namespace brookvoice
