#pragma once
// Checks for the files the Kokoro engine reads and fetches what is missing
// from the model hub: the variant's model set, voice packs, the Mandarin
// front-end tables and, for English, the shared grapheme-to-phoneme model
// and the pronunciation lexicon. A present file is never fetched again.
#include <filesystem>
#include <optional>
#include <string>

#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"

namespace brookvoice {

struct KokoroAneResourceDownloader {
    static constexpr const char* modelsSubdirectory = "Models";

    // The models base: `directory`, else the synthesis cache folder's "Models".
    static std::filesystem::path modelsBase(const std::optional<std::filesystem::path>& directory);

    // The variant's folder under the base, with its model set present.
    static std::filesystem::path ensureModels(KokoroAneVariant variant,
                                              const std::optional<std::filesystem::path>& directory = std::nullopt,
                                              ProgressHandler progressHandler = {});
    // The voice's file in the variant's folder, fetched when missing. Only
    // letters, numbers and "_" of the name are kept.
    static std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                                 KokoroAneVariant variant);
    // <repo>/g2p with the two pinyin tables. Throws.
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                                   ProgressHandler progressHandler = {});
    // <repo>/g2p with the three segmentation tables, or nothing (logged).
    static std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory);
    // <repo>/g2pw with the polyphone model and its two text files, or nothing.
    static std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);
    // <base>/kokoro with the grapheme-to-phoneme model. Throws.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                ProgressHandler progressHandler = {});
    // <base>/kokoro with "us_lexicon_cache.json", or nothing (logged).
    static std::optional<std::filesystem::path> ensureEnglishLexicon(
        const std::optional<std::filesystem::path>& directory = std::nullopt);
};

}  // namespace brookvoice
