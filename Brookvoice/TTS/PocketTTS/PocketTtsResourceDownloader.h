#pragma once
// Makes sure a PocketTTS language pack, a ready-made voice or the Mimi
// encoder is on disk under the synthesis cache folder, fetching what is
// missing from the model repository.
#include <filesystem>
#include <optional>
#include <string>

#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstants.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstantsLoader.h"

namespace brookvoice {

struct PocketTtsResourceDownloader {
    static constexpr const char* repoId = "Ostrelind/pocket-tts-coreml";

    // The language root <root>/Models/pocket-tts/v2.1/<language>.
    static std::filesystem::path ensureModels(PocketTtsLanguage language,
                                              const std::optional<std::filesystem::path>& directory,
                                              PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                              ProgressHandler progressHandler = {});
    static PocketTtsVoiceData ensureVoice(const std::string& name, PocketTtsLanguage language,
                                          const std::filesystem::path& languageRoot);
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);

    // <root>/Models/pocket-tts for a cache root (or the default one).
    static std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& directory);
    static bool shouldSkipAsset(const std::string& path);
    static void ensureBosBeforeVoice(PocketTtsLanguage language, const std::filesystem::path& languageRoot);
    static void removeUnusedFlowlmVariant(const std::filesystem::path& languageRoot, PocketTtsPrecision keeping);
};

}  // namespace brookvoice
