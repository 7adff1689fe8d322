#pragma once
// What a media file holds, read from its container without decoding it: how
// many audio and video streams, how long it plays, and the creation time the
// container carries.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/OpenFolder.h"
#include "platform/media/MediaError.h"

namespace platform {

struct MediaInfo {
    int audioStreams = 0;
    int videoStreams = 0;
    // Seconds; 0 when neither the container nor its streams declare a length.
    double duration = 0;
    // The container's "creation_time" tag as written (for MPEG-4 and
    // QuickTime the movie's creation date in ISO 8601 form, UTC).
    std::optional<std::string> creationTime;
};

// Throws MediaError when the file is missing or can't be read as media. The
// file is opened beneath its folder, as AudioFile::open opens it.
MediaInfo inspectMedia(const std::filesystem::path& path);
// The same for a file already open (through OpenFolder), named `name`.
MediaInfo inspectMedia(const OpenFile& file, const std::filesystem::path& name);

}  // namespace platform
