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
    // Removes the scratch from a meeting's folder already open, as it lists it
    // now (a symbolic link is removed itself, never what it points to), and
    // answers the names removed; logs them in the session log. From a
    // folder that is no meeting of ours (OurMeeting), nothing. Never fails.
    static std::vector<std::string> remove(const platform::OpenFolder& folder, bool includingDerivedAudio);
};

}  // namespace scribwell
