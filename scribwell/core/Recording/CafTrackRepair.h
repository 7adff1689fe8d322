#pragma once
// Makes a CAF track's header agree with the audio the file really holds.
// A recorder that dies between writing samples and rewriting the header
// leaves a data chunk whose stated length is short (or never set); readers
// would then see the track as empty or cut. The data chunk is the last one,
// so its true length is everything up to the end of the file.
#include <filesystem>
#include <string_view>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

// `unwritten`: the header needs putting right and the disk refused the
// write (full, say); another attempt may do it.
enum class CafRepairResult { consistent, repaired, notRepairable, unwritten };

CafRepairResult repairCafTrack(const std::filesystem::path& path);
// The track `name` of a folder already open.
CafRepairResult repairCafTrack(const platform::OpenFolder& folder, std::string_view name);

}  // namespace scribwell
