#include "scribwell/core/Transcription/TranscriptionScratch.h"

#include <algorithm>
#include <set>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace fs = std::filesystem;

namespace scribwell {

std::vector<fs::path> TranscriptionScratch::items(const fs::path& session, bool includingDerivedAudio) {
    static const std::set<std::string> derived = {"mixed.m4a", "mixed.tmp.m4a", "multichannel.m4a",
                                                  "multichannel.tmp.m4a"};
    std::vector<fs::path> result = ProviderCache::files(session);
    std::error_code ec;
    fs::directory_iterator it(session, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".transcription-aec-") || name == "openai-slices" ||
            (includingDerivedAudio && derived.count(name)))
            result.push_back(session / name);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::vector<std::string> TranscriptionScratch::remove(const fs::path& session, bool includingDerivedAudio) {
    // Only from a meeting of ours, and through the folder judged to be one:
    // each leftover by its name there, a link removed itself (its target
    // may be anything of the user's), a folder with what it holds.
    std::vector<std::string> removed;
    const auto folder = OurMeeting::open(session);
    if (!OurMeeting::is(folder)) return removed;
    for (const auto& item : items(session, includingDerivedAudio)) {
        const std::string name = item.filename().string();
        if (folder.removeTree(name) == 0) removed.push_back(name);
    }
    if (!removed.empty()) {
        std::string line = "removed what transcribing left behind: ";
        for (size_t i = 0; i < removed.size(); ++i) line += (i ? ", " : "") + removed[i];
        appendSessionLog(line, session);
    }
    return removed;
}

}  // namespace scribwell
