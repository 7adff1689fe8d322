#include "scribwell/core/Transcription/TranscriptionScratch.h"

#include <algorithm>
#include <set>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace fs = std::filesystem;

namespace scribwell {

namespace {

bool isScratch(std::string_view name, bool includingDerivedAudio) {
    static const std::set<std::string, std::less<>> derived = {"mixed.m4a", "mixed.tmp.m4a", "multichannel.m4a",
                                                               "multichannel.tmp.m4a"};
    return ProviderCache::isCacheName(name) || name.starts_with(".transcription-aec-") || name == "openai-slices" ||
           (includingDerivedAudio && derived.contains(name));
}

}  // namespace

std::vector<std::string> TranscriptionScratch::remove(const platform::OpenFolder& folder, bool includingDerivedAudio) {
    // Only from a meeting of ours, and through the folder judged to be one:
    // each leftover it lists by its name there, a link removed itself (its
    // target may be anything of the user's), a folder with what it holds.
    std::vector<std::string> removed;
    if (!OurMeeting::is(folder)) return removed;
    for (const auto& entry : folder.entriesNow())
        if (isScratch(entry.name, includingDerivedAudio) && folder.removeTree(entry.name) == 0) removed.push_back(entry.name);
    if (!removed.empty()) {
        std::string line = "removed what transcribing left behind: ";
        for (size_t i = 0; i < removed.size(); ++i) line += (i ? ", " : "") + removed[i];
        appendSessionLog(line, folder);
    }
    return removed;
}

}  // namespace scribwell
