#pragma once
// The folder of dictation's own files (the dictionary, the history and the
// kept recordings) below the current home's data folder.
#include <filesystem>

namespace scribwell::DictationFolder {

// "<data folder>/Vesk ScribWell/dictation" of the current home.
std::filesystem::path path();

// Dictation files are the owner's alone: folders 0700, files 0600.
inline constexpr unsigned folderMode = 0700;
inline constexpr unsigned fileMode = 0600;

}  // namespace scribwell::DictationFolder
