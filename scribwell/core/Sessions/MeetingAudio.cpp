/*
 * Picks the files a meeting plays from its parsed record and works out how long they last. parts()
 * takes the single file that file() finds and otherwise falls back on tracks(); length() measures
 * the parts through fileLength() and keeps the latest end. Names out of the record count only as
 * plain entries of the open folder. Measured lengths sit in one table for the whole process, which
 * is read and written under measuredLock.
 */
#include "scribwell/core/Sessions/MeetingAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/media/AudioFile.h"
#include "platform/media/Mp4Length.h"
#include "platform/media/MediaInfo.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// A name "meta.json" may give: one plain component of the folder.
bool plainName(const std::string& name) {
    // A slash or ".." could lead out of the folder, and a NUL would cut the name short once it is
    // passed on as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<std::string> fileNamed(const json& files, const char* key) {
    auto it = files.find(key);
    if (it == files.end() || !it->is_string()) return std::nullopt;
    std::string name = it->get<std::string>();
    if (!plainName(name)) return std::nullopt;
    return name;
}

// Which file, as the folder's listing and the file's status say: a file
// written again or replaced is another one.
using Identity = std::tuple<std::string, dev_t, ino_t, off_t, int64_t, int64_t, int64_t, int64_t>;

Identity identityOf(const fs::path& path, const struct stat& st) {
    return {path.string(), st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

std::mutex measuredLock;
// Keyed by the file's identity, so a changed file misses its old entry. An empty value is an entry
// too: a file that gave no length is not tried again while it stays the same.
std::map<Identity, std::optional<double>>& measured() {
    static std::map<Identity, std::optional<double>> lengths;
    return lengths;
}
}  // namespace

namespace {
// The pointer leads into `meta`, which must outlive it; null when the record has no "files"
// object.
const json* filesOf(const json& meta) {
    if (!meta.is_object()) return nullptr;
    auto it = meta.find("files");
    return it != meta.end() && it->is_object() ? &*it : nullptr;
}
}  // namespace

std::optional<std::string> MeetingAudio::file(const platform::OpenFolder& folder, const json& meta) {
    std::vector<std::string> candidates;
    if (const json* files = filesOf(meta))
        if (auto source = fileNamed(*files, "source")) candidates.push_back(*source);
    candidates.push_back("audio.m4a");
    candidates.push_back("mixed.m4a");
    for (const auto& name : candidates)
        if (folder.hasFile(name)) return name;
    return std::nullopt;
}

std::vector<MeetingAudio::Part> MeetingAudio::tracks(const platform::OpenFolder& folder, const json& meta) {
    const json* files = filesOf(meta);
    if (!files) return {};
    std::vector<Part> out;
    for (const char* key : {"mic", "system"}) {
        auto name = fileNamed(*files, key);
        if (!name || !folder.hasFile(*name)) continue;
        // A record that names one file for both tracks gets it once, with the offset of "mic",
        // which is looked at first.
        if (std::any_of(out.begin(), out.end(), [&](const Part& p) { return p.name == *name; })) continue;
        // A missing or non-integer offset leaves the track at the start. 1500 ms gives 1.5 s, and
        // a negative value is raised to 0 below.
        double offset = 0;
        if (auto offsets = meta.find("start_offset_ms"); offsets != meta.end() && offsets->is_object())
            if (auto ms = offsets->find(key); ms != offsets->end() && ms->is_number_integer())
                offset = static_cast<double>(ms->get<int64_t>()) / 1000.0;
        out.push_back({*name, std::max(0.0, offset)});
    }
    return out;
}

std::vector<MeetingAudio::Part> MeetingAudio::parts(const platform::OpenFolder& folder, const json& meta) {
    if (auto one = file(folder, meta)) return {{*one, 0}};
    return tracks(folder, meta);
}

std::vector<MeetingAudio::Part> MeetingAudio::parts(const fs::path& dir) {
    const platform::OpenFolder folder(dir);
    auto bytes = folder.read("meta.json");
    // Without a readable record a null value goes in: the archive names are still tried, but no
    // tracks can be found.
    return parts(folder, bytes ? platform::parseJson(*bytes.bytes) : json());
}

std::optional<double> MeetingAudio::fileLength(const platform::OpenFolder& folder, const std::string& name) {
    platform::OpenFile file = folder.open(name, SIZE_MAX);
    if (!file) return std::nullopt;
    const Identity identity = identityOf(folder.path() / name, file.status());
    {
        // The lock is let go before the file is measured, so a slow file doesn't hold up other
        // callers. Two of them may then measure the same file at once, and each stores its result
        // under the same key.
        std::lock_guard guard(measuredLock);
        if (auto it = measured().find(identity); it != measured().end()) return it->second;
    }
    // An archive or another MPEG-4 file by the length its movie header
    // declares, read without the codecs: a list of many meetings measures
    // each. A recorder's track (PCM) by its exact frame count; any other
    // compressed file by the length its container declares for the audio.
    std::optional<double> seconds = platform::mp4DeclaredSeconds(file);
    if (!seconds) {
        try {
            auto audio = platform::AudioFile::open(file, name);
            // The frame count serves only when the length is declared and both numbers are
            // positive: 480000 frames at 48000 Hz give 10 s. Otherwise the container's duration is
            // asked for, provided there is an audio stream.
            if (audio->lengthIsDeclared() && audio->frames() > 0 && audio->sampleRate() > 0) {
                seconds = static_cast<double>(audio->frames()) / audio->sampleRate();
            } else {
                const auto info = platform::inspectMedia(file, name);
                if (info.audioStreams > 0 && std::isfinite(info.duration) && info.duration > 0) seconds = info.duration;
            }
        } catch (const std::exception&) {
        }
    }
    // Only what was read from a file that stayed the same is kept.
    if (auto now = file.statusNow(); now && identityOf(folder.path() / name, *now) == identity) {
        std::lock_guard guard(measuredLock);
        // Entries of changed or deleted files are never removed singly, so the whole table is
        // emptied at this size; the cost is measuring again.
        if (measured().size() >= 100000) measured().clear();
        measured()[identity] = seconds;
    }
    return seconds;
}

std::optional<double> MeetingAudio::length(const platform::OpenFolder& folder, const json& meta) {
    std::optional<double> longest;
    // Parts play together, so their lengths are not added up: a track of 60 s at 0 and one of 59 s
    // at 1.5 s give 60.5 s. A part that can't be measured is passed over.
    for (const auto& part : parts(folder, meta))
        if (auto seconds = fileLength(folder, part.name)) longest = std::max(longest.value_or(0.0), part.offset + *seconds);
    return longest;
}

std::optional<double> MeetingAudio::length(const fs::path& dir) {
    const platform::OpenFolder folder(dir);
    auto bytes = folder.read("meta.json");
    return length(folder, bytes ? platform::parseJson(*bytes.bytes) : json());
}

}  // namespace scribwell
