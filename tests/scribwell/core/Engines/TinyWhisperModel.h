#pragma once
// Writes a tiny, randomly initialised Whisper model in the ggml file layout
// whisper.cpp loads: real context creation, decode and segment reading, on
// a file of about half a megabyte. Its text is noise.
#include <cstdint>
#include <filesystem>

namespace testsupport {

void writeTinyWhisperModel(const std::filesystem::path& path, uint32_t seed = 1);

}  // namespace testsupport
