#pragma once
// Makes sure the Supertonic-3 models, configuration and character table are
// on disk, and fetches voice styles one voice at a time, from the model hub.
// No state; every operation runs on the calling thread.
#include <filesystem>
#include <optional>
#include <string>

#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Voice.h"

namespace brookvoice {

struct Supertonic3ResourceDownloader {
    // <root>/supertonic-3 holding the files the download variant needs
    // ("dyn-<q>", "ane-<q>", or none for the unquantized estimator); `root`
    // is `directory`, else the default root. Throws
    // Supertonic3Error::downloadFailed when the hub fails.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& veVariant = std::nullopt,
                                              ProgressHandler progressHandler = {});
    // <root>/supertonic-3/voice_styles/<voice>.json.
    static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                    const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                    ProgressHandler progressHandler = {});
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                ProgressHandler progressHandler = {});
    // The synthesis cache folder's "Models", created when missing.
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace brookvoice
