#pragma once
// `format-transcripts`: rebuilds "transcript.md" from "transcript.json" for
// transcripts of the two cloud engines that render differently now.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

struct FormatTranscripts {
    static constexpr const char* name = "format-transcripts";
    static constexpr const char* abstract =
        "Rebuild AssemblyAI and ElevenLabs transcript.md in existing recording folders.";

    std::optional<std::string> out;
    bool dryRun = false;

    // Prints on `output` and the failures on `errors`; throws ExitStatus(1)
    // when a folder failed.
    void run(std::ostream& output, std::ostream& errors) const;

    using OnFailure = std::function<void(const std::filesystem::path& folder, const std::string& error)>;
    // The meetings (OurMeeting) whose Markdown was (or, in a dry run, would
    // be) rewritten, in order. Throws std::runtime_error when the root can't
    // be listed.
    static std::vector<std::filesystem::path> reformat(const std::filesystem::path& root, bool dryRun,
                                                       const OnFailure& onFailure);
    // One meeting's: whether its Markdown was (or would be) rewritten, every
    // file read and written through the folder given, judged again here (a
    // folder that is no meeting of ours is left alone). Throws when its
    // transcript can't be read or decoded, or its Markdown written.
    static bool reformatMeeting(const platform::OpenFolder& folder, bool dryRun);
};

}  // namespace scribwell
