#pragma once
// The capture layer's buffers in and out of a recording's track file (the
// media layer's `platform::TrackFile`): a track made from the one set of
// track settings, its handed format as a capture format, and whole buffers
// written and read. Failures are `platform::TrackFileError`.
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/media/TrackFile.h"
#include "scribwell/core/Capture/AudioFormats.h"
#include "scribwell/core/Capture/PcmBuffer.h"

namespace scribwell {

// Creates (replacing) a track whose buffers come in `handed` format.
std::unique_ptr<platform::TrackFile> createTrackFile(const std::filesystem::path& path, const PcmSettings& settings, const AudioFormat& handed,
                                                     bool batched = false);
// The same for the track `name` made in a folder already open, wherever it
// stands now (named by the folder's own name).
std::unique_ptr<platform::TrackFile> createTrackFile(const platform::OpenFolder& folder, std::string_view name, const PcmSettings& settings,
                                                     const AudioFormat& handed, bool batched = false);
// The format buffers are written in (and read back in).
AudioFormat formatOf(const platform::TrackFile& file);
// Appends the buffer's frames; its format must be the file's.
void writeBuffer(platform::TrackFile& file, const PcmBuffer& buffer);
// Reads up to the buffer's capacity into it (its length says how many).
void readBuffer(platform::TrackFile& file, PcmBuffer& into);

}  // namespace scribwell
