#pragma once
// The folder of dictation's own files (the dictionary, the history and the
// kept recordings) below the current home's data folder.
#include <filesystem>

namespace scribwell::DictationFolder {

// "<data folder>/Vesk ScribWell/dictation" of the current home.
std::filesystem::path path();

}  // namespace scribwell::DictationFolder
