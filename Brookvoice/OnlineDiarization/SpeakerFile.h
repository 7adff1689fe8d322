#pragma once
// Known speakers kept on disk between runs: a JSON array of speakers in their
// JSON form, written atomically and readable only by the user (voice
// embeddings identify people).
#include <filesystem>
#include <vector>

#include "Brookvoice/OnlineDiarization/Speaker.h"

namespace brookvoice {

struct SpeakerFile {
    // Throws platform::FileError; the file is left as it was on failure.
    static void save(const std::filesystem::path& path, const std::vector<Speaker>& speakers);
    // Throws std::runtime_error when the file cannot be read, and
    // nlohmann::json::exception when it is not a list of speakers.
    static std::vector<Speaker> load(const std::filesystem::path& path);
};

}  // namespace brookvoice
