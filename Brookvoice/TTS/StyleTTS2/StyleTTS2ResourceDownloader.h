#pragma once
// Makes sure the StyleTTS2 stage bundles, bucket bundles, the English
// lexicon and the grapheme-to-phoneme model are on disk, fetching what is
// missing from the model hub.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "Brookvoice/Hub/DownloadProgress.h"

namespace brookvoice {

struct StyleTTS2ResourceDownloader {
    // <root>/styletts2 with the eight default bundles.
    static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                                     ProgressHandler progressHandler = {});
    // The two bundles of bucket 64, 128 or 256 in `folder`.
    static void ensureBucket(std::int64_t bucket, const std::filesystem::path& folder);
    // <default root>/kokoro holding "us_lexicon_cache.json".
    static std::filesystem::path ensureLexiconCache();
    // <root>/kokoro holding the grapheme-to-phoneme model.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                ProgressHandler progressHandler = {});
    // The synthesis cache folder's "Models", created when missing.
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace brookvoice
