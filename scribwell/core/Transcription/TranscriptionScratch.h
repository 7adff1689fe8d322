#pragma once
// What transcribing leaves in a session folder: echo-removal working folders,
// the cloud engines' upload slices and result caches and, on request, the
// derived "mixed.m4a" and "multichannel.m4a" with their temporary forms.
// Tracks, the archive, the record, the transcript and the log are never scratch.
#include <filesystem>
#include <string>
#include <vector>

namespace platform {
class OpenFolder;
}

namespace scribwell {

class TranscriptionScratch {
public:
    // The scratch items that exist now, sorted by name. Never fails.
    static std::vector<std::filesystem::path> items(const std::filesystem::path& session, bool includingDerivedAudio);
    // Removes them from a meeting of ours (OurMeeting; from any other folder
    // nothing) through the folder judged to be one (a symbolic link is
    // removed itself, never what it points to) and answers the names
    // removed; logs them in the session log. Never fails.
    static std::vector<std::string> remove(const std::filesystem::path& session, bool includingDerivedAudio);
    // The same in a meeting's folder already open: what it lists now, and
    // nothing when it is no meeting of ours.
    static std::vector<std::string> remove(const platform::OpenFolder& folder, bool includingDerivedAudio);
};

}  // namespace scribwell
