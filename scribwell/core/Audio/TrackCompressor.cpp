#include "scribwell/core/Audio/TrackCompressor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Durable.h"
#include "platform/fs/Existence.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/Volume.h"
#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/TrackFile.h"
#include "scribwell/core/Audio/AudioTrackReader.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/OutsideTrack.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kArchive = "audio.m4a";
const char* const kArchiveTemporary = "audio.tmp.m4a";
const char* const kDerived[] = {"mixed.m4a", "mixed.tmp.m4a", "multichannel.m4a", "multichannel.tmp.m4a"};

std::string megabytes(int64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The "files" object when every value is a text.
std::optional<json> filesObject(const json& meta) {
    auto it = meta.find("files");
    if (it == meta.end() || !it->is_object()) return std::nullopt;
    for (const auto& [key, value] : it->items())
        if (!value.is_string()) return std::nullopt;
    return *it;
}

// Whether a "files" object names `name` for some track.
bool namesFile(const json& files, const std::string& name) {
    for (const auto& value : files)
        if (value.get<std::string>() == name) return true;
    return false;
}

void logUnsafeName(const std::string& name, const platform::OpenFolder& folder) {
    appendSessionLog("left alone: " + OutsideTrack::description(name), folder);
}

// The tracks of `files` whose last frames still wait beside them (the disk
// was full when they were written): until those are in, such a track is not
// whole, so it is neither archived nor deleted. Their names, or "" for none.
std::string tracksWithHeldFrames(const json& files, const platform::OpenFolder& folder) {
    std::string names;
    for (const auto& value : files) {
        const std::string name = value.get<std::string>();
        if (!TrackCompressor::isPlainFileName(name)) continue;
        const auto pending = platform::TrackFile::pendingPathFor(folder.path() / name).filename().string();
        if (folder.targetStatusOf(name) && folder.targetStatusOf(pending)) names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

struct Probed {
    fs::path url;
    int64_t offsetMs;
    double rate;
};

// A track that can be read, nothing for an absent, missing or empty one.
std::optional<Probed> probe(const std::optional<TrackCompressor::StereoTrack>& track) {
    if (!track) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(track->url, ec)) return std::nullopt;
    try {
        AudioTrackReader reader(track->url, std::nullopt, 0);
        return Probed{track->url, track->offsetMs, reader.sourceRate()};
    } catch (const AudioTrackReader::ReadError& e) {
        if (e.kind() == AudioTrackReader::ReadError::Kind::empty) return std::nullopt;
        throw TrackCompressor::CompressionError::unreadable(track->url);
    }
}

// Fills `channel` of the interleaved stereo chunk [pos, pos + size) from the reader.
void fillChannel(AudioTrackReader* reader, int channel, int64_t pos, int64_t size, std::vector<float>& chunk) {
    if (!reader) return;
    int64_t lead = reader->start() - pos;
    if (lead >= size) return;
    int64_t index = std::max<int64_t>(lead, 0);
    while (index < size) {
        auto piece = reader->next(static_cast<uint32_t>(size - index));
        if (!piece) break;
        for (size_t i = 0; i < piece->size(); ++i) chunk[(index + static_cast<int64_t>(i)) * 2 + channel] = (*piece)[i];
        index += static_cast<int64_t>(piece->size());
    }
}

}  // namespace

bool TrackCompressor::inputIsBroken(const std::exception& error) {
    return dynamic_cast<const CompressionError*>(&error) || dynamic_cast<const AudioTrackReader::ReadError*>(&error) ||
           dynamic_cast<const BrokenInput*>(&error);
}

bool TrackCompressor::isPlainFileName(const std::string& name) { return OutsideTrack::isPlainFileName(name); }

int64_t TrackCompressor::size(const fs::path& url) {
    std::error_code ec;
    auto bytes = fs::file_size(url, ec);
    return ec ? 0 : static_cast<int64_t>(bytes);
}

std::string TrackCompressor::encodeStereo(const std::optional<StereoTrack>& mic, const std::optional<StereoTrack>& system,
                                          const fs::path& to) {
    auto micProbe = probe(mic);
    auto systemProbe = probe(system);
    double rate = 0;
    if (micProbe) rate = std::max(rate, micProbe->rate);
    if (systemProbe) rate = std::max(rate, systemProbe->rate);
    if (!(rate > 0)) throw CompressionError::noUsableTracks();

    auto open = [&](const std::optional<Probed>& p) -> std::unique_ptr<AudioTrackReader> {
        if (!p) return nullptr;
        return std::make_unique<AudioTrackReader>(p->url, rate, static_cast<double>(p->offsetMs) / 1000.0);
    };
    auto micReader = open(micProbe);
    auto systemReader = open(systemProbe);
    int64_t total = 0;
    for (auto* r : {micReader.get(), systemReader.get()})
        if (r) total = std::max(total, r->start() + r->length());

    removeQuietly(to);
    {
        auto writer = platform::AudioFileWriter::create(to, platform::AudioFileWriter::Format::aac, rate, 2, bitRate(rate));
        const int64_t capacity = std::max<int64_t>(1, static_cast<int64_t>(rate));
        // The next second is read and resampled while the encoder works on
        // this one; each reader is still used by one thread at a time.
        std::vector<float> chunks[2] = {std::vector<float>(static_cast<size_t>(capacity) * 2),
                                        std::vector<float>(static_cast<size_t>(capacity) * 2)};
        auto fill = [&](int64_t pos, std::vector<float>* chunk) {
            const int64_t size = std::min(total - pos, capacity);
            std::fill(chunk->begin(), chunk->begin() + size * 2, 0.0f);
            fillChannel(micReader.get(), 0, pos, size, *chunk);
            fillChannel(systemReader.get(), 1, pos, size, *chunk);
            return size;
        };
        std::future<int64_t> next;
        if (total > 0) next = std::async(std::launch::async, fill, int64_t{0}, &chunks[0]);
        int current = 0;
        for (int64_t pos = 0; pos < total; pos += capacity) {
            const int64_t size = next.get();
            if (pos + capacity < total)
                next = std::async(std::launch::async, fill, pos + capacity, &chunks[1 - current]);
            writer->write(chunks[current].data(), size);
            current = 1 - current;
        }
        writer->close();
    }

    // The archive must read back as stereo with (nearly) every frame.
    int64_t encoded = 0;
    int channels = 0;
    try {
        auto check = platform::AudioFile::open(to);
        encoded = check->frames();
        channels = check->channels();
    } catch (const platform::MediaError&) {
    }
    if (channels != 2 || static_cast<double>(encoded) < 0.99 * static_cast<double>(total))
        throw CompressionError::tooShort(total, encoded);

    int64_t before = 0;
    if (micProbe) before += size(micProbe->url);
    if (systemProbe) before += size(systemProbe->url);
    return megabytes(before) + " → " + megabytes(size(to));
}

std::optional<TrackCompressor::Tracks> TrackCompressor::tracks(const OurMeeting& meeting, const json& meta,
                                                               const std::function<void(const std::string&)>& unsafe) {
    const fs::path dir = meeting.reachedThrough();
    auto files = filesObject(meta);
    if (!files) return std::nullopt;
    std::map<std::string, int64_t> offsets;
    if (auto it = meta.find("start_offset_ms"); it != meta.end() && it->is_object())
        for (const auto& [key, value] : it->items())
            if (value.is_number_integer()) offsets[key] = value.get<int64_t>();

    auto track = [&](const char* key) -> std::optional<StereoTrack> {
        if (!files->contains(key)) return std::nullopt;
        std::string name = (*files)[key].get<std::string>();
        if (!isPlainFileName(name)) {
            if (unsafe) unsafe(name);
            return std::nullopt;
        }
        return StereoTrack{dir / name, offsets.count(key) ? offsets[key] : 0};
    };
    return Tracks{track("mic"), track("system")};
}

bool TrackCompressor::hasRoomToArchive(const OurMeeting& meeting) {
    const auto free = platform::freeBytesOnVolume(meeting.reachedThrough());
    if (!free) return true;
    // The archive's length and bit rate, from its tracks' headers.
    double seconds = 0, rate = 0;
    if (auto meta = SessionState::record(meeting.folder()))
        if (auto placed = tracks(meeting, *meta))
            for (const auto* track : {&placed->mic, &placed->system}) {
                if (!*track) continue;
                try {
                    AudioTrackReader reader((*track)->url, std::nullopt, static_cast<double>((*track)->offsetMs) / 1000.0);
                    if (!(reader.sourceRate() > 0)) continue;
                    rate = std::max(rate, reader.sourceRate());
                    seconds = std::max(seconds, static_cast<double>(reader.start() + reader.length()) / reader.sourceRate());
                } catch (const std::exception&) {
                    // An unreadable track takes no room in an archive.
                }
            }
    const double bytes = rate > 0 ? seconds * static_cast<double>(bitRate(rate)) / 8 : 0;
    return static_cast<double>(*free) >= bytes * 1.25 + static_cast<double>(int64_t(1) << 20);
}

TrackCompressor::Result TrackCompressor::compress(const OurMeeting& meeting, const Encoder& encode) {
    // The tracks read, the record, the log, the archive's place, the
    // unfinished archive the encoder (which may run in a process of its
    // own) writes and the files removed are all reached through the folder
    // judged, wherever that folder has gone meanwhile. A meeting whose
    // record has since become no record of ours is left as it is.
    const auto& folder = meeting.folder();
    if (!OurMeeting::is(folder)) return Result::failed;
    auto meta = SessionState::record(folder);
    std::optional<json> files;
    if (meta && !meta->empty()) files = filesObject(*meta);
    if (!files) {
        appendSessionLog("compression skipped — can't read meta.json", folder);
        return Result::failed;
    }
    // A failure on a disk without the room the archive may take is the
    // disk's: the archive is tried again once there is room. Any other
    // failure but one of the tracks themselves may pass on another try.
    auto failedFor = [&meeting](bool brokenInput = false) {
        if (!hasRoomToArchive(meeting)) return Result::waitsForRoom;
        return brokenInput ? Result::failed : Result::failedForNow;
    };
    auto noRoomNote = [&folder](Result result) {
        if (result == Result::waitsForRoom)
            appendSessionLog("the disk has too little room for the archive — it is made once there is room", folder);
        return result;
    };

    // Imported audio that is already AAC in MPEG-4 stays as it is.
    if (files->contains("source")) {
        std::string source = (*files)["source"].get<std::string>();
        std::string lower = source;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (isPlainFileName(source) && lower.size() >= 4 && lower.ends_with(".m4a") && folder.targetStatusOf(source)) {
            SessionState::update(folder, {{"compressed", json(true)}});
            appendSessionLog("imported audio already archived → " + source, folder);
            return Result::done;
        }
    }

    // A run that stopped after the record was rewritten.
    if (files->value("mic", "") == kArchive && files->value("system", "") == kArchive && folder.targetStatusOf(kArchive)) {
        removeLeftovers(meeting, *meta, [&](const std::string& line) { appendSessionLog(line, folder); });
        return Result::done;
    }

    if (auto held = tracksWithHeldFrames(*files, folder); !held.empty()) {
        appendSessionLog("archive deferred — frames wait beside " + held + " until there is room for them", folder);
        return Result::waitsForRoom;
    }

    const auto placed = tracks(meeting, *meta, [&](const std::string& name) { logUnsafeName(name, folder); });
    const auto& mic = placed->mic;
    const auto& system = placed->system;

    const fs::path temporary = meeting.reachedThrough() / kArchiveTemporary;
    std::string summary;
    try {
        summary = encode ? encode(mic, system, temporary) : encodeStereo(mic, system, temporary);
    } catch (const std::exception& e) {
        folder.remove(kArchiveTemporary);
        appendSessionLog(std::string("compression failed, keeping the originals: ") + e.what(), folder);
        return noRoomNote(failedFor(inputIsBroken(e)));
    }

    // The archive is on the disk, data and name, before the record points at
    // it and long before the tracks go: a power cut after this leaves either
    // the tracks with the old record or an archive that is really there.
    try {
        folder.durableReplace(kArchiveTemporary, kArchive);
    } catch (const platform::FileError& e) {
        folder.remove(kArchiveTemporary);
        // Not known to be on the disk: the tracks stay the session's audio.
        // A file the record itself names as a track is never removed.
        if (!namesFile(*files, kArchive)) folder.remove(kArchive);
        appendSessionLog(std::string("couldn't put audio.m4a in place, keeping the originals: ") + e.what(), folder);
        return noRoomNote(failedFor());
    }

    SessionState::Changes changes;
    changes["files"] = json{{"mic", kArchive}, {"system", kArchive}};
    changes["archived_from"] = *files;
    changes["audio_channels"] = json{{"mic", 0}, {"system", 1}};
    changes["start_offset_ms"] = json{{"mic", 0}, {"system", 0}};
    if (auto it = meta->find("start_offset_ms"); it != meta->end())
        changes["recorded_start_offset_ms"] = *it;
    else
        changes["recorded_start_offset_ms"] = std::nullopt;
    changes["compressed"] = json(true);
    try {
        SessionState::amend(folder, changes);
    } catch (const std::exception& e) {
        folder.remove(kArchive);
        appendSessionLog(std::string("couldn't rewrite meta.json (") + e.what() + ") — keeping the originals", folder);
        return noRoomNote(failedFor());
    }

    // So is the record that names it.
    try {
        folder.makeDurable("meta.json");
    } catch (const platform::FileError& e) {
        appendSessionLog(std::string("keeping the originals until the new meta.json is safely on the disk: ") + e.what(),
                         folder);
        // The next run finds the archive and removes them.
        return Result::failedForNow;
    }

    std::set<std::string> originals;
    for (const auto& [key, value] : files->items()) {
        std::string name = value.get<std::string>();
        if (name == kArchive) continue;
        if (!isPlainFileName(name)) {
            logUnsafeName(name, folder);
            continue;
        }
        originals.insert(name);
    }
    for (const auto& name : originals) folder.remove(name);
    for (const char* name : kDerived) folder.remove(name);
    appendSessionLog("archived mic left + system right → audio.m4a (" + summary + ")", folder);
    return Result::done;
}

void TrackCompressor::removeLeftovers(const OurMeeting& meeting, const json& meta,
                                      const std::function<void(const std::string&)>& log) {
    const auto& folder = meeting.folder();
    std::set<std::string> candidates;
    bool fromRecord = false;
    if (auto it = meta.find("archived_from"); it != meta.end() && it->is_object()) {
        bool allText = std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_string(); });
        if (allText) {
            fromRecord = true;
            for (const auto& value : *it) {
                std::string name = value.get<std::string>();
                if (isPlainFileName(name))
                    candidates.insert(name);
                else
                    log("left alone: " + OutsideTrack::description(name));
            }
        }
    }
    if (!fromRecord) candidates.insert({"mic.caf", "system.caf"});
    for (const char* name : kDerived) candidates.insert(name);
    candidates.insert(kArchiveTemporary);
    candidates.erase(kArchive);
    // Only a meeting of ours loses files, and only through the folder judged
    // to be one.
    if (!OurMeeting::is(folder)) return;
    std::vector<std::string> present;
    for (const auto& name : candidates)
        if (folder.statusOf(name)) present.push_back(name);
    if (present.empty()) return;

    bool readable = false;
    try {
        // Only a regular file beneath the folder is read: a pipe or a link
        // by that name neither stalls nor redirects the check.
        if (const platform::OpenFile opened = folder.open(kArchive, SIZE_MAX)) {
            auto archive = platform::AudioFile::open(opened, kArchive);
            readable = archive->channels() == 2 && archive->frames() >= 1;
        }
    } catch (const platform::MediaError&) {
    }
    std::string names;
    for (const auto& name : present) names += (names.empty() ? "" : ", ") + name;
    if (!readable) {
        log("audio.m4a can't be read — keeping " + names);
        return;
    }
    // The archive that replaces them is on the disk before they go.
    try {
        folder.makeDurable(kArchive);
    } catch (const platform::FileError& e) {
        log(std::string("audio.m4a isn't safely on the disk (") + e.what() + ") — keeping " + names);
        return;
    }
    int64_t freed = 0;
    for (const auto& name : present) {
        const auto status = folder.statusOf(name);
        const int64_t bytes = status.isRegularFile() ? int64_t(status.size) : 0;
        if (folder.remove(name) == 0) freed += bytes;
    }
    log("finished an interrupted compression — " + megabytes(freed) + " of originals removed");
}

void TrackCompressor::discard(const OurMeeting& meeting) {
    const auto& folder = meeting.folder();
    // Only a meeting of ours loses its audio, and only through the folder
    // judged to be one.
    if (!OurMeeting::is(folder)) return;
    std::set<std::string> names;
    if (auto meta = SessionState::record(folder)) {
        if (auto files = filesObject(*meta)) {
            if (auto held = tracksWithHeldFrames(*files, folder); !held.empty()) {
                appendSessionLog("audio kept for now — frames wait beside " + held + " until there is room for them", folder);
                return;
            }
            for (const auto& value : *files) {
                std::string name = value.get<std::string>();
                if (!isPlainFileName(name)) {
                    logUnsafeName(name, folder);
                    continue;
                }
                std::string base = fs::path(name).stem().string();
                names.insert(name);
                names.insert(base + ".caf");
                names.insert(base + ".m4a");
            }
        }
    }
    for (const char* name : kDerived) names.insert(name);
    names.insert(kArchive);
    names.insert(kArchiveTemporary);

    int64_t freed = 0;
    int deleted = 0;
    for (const auto& name : names) {
        const auto status = folder.statusOf(name);
        if (status.errorNumber == ENOENT) continue;
        const int64_t bytes = status.isRegularFile() ? int64_t(status.size) : 0;
        if (const int error = folder.remove(name); error == 0) {
            freed += bytes;
            ++deleted;
        } else if (error != ENOENT) {
            appendSessionLog("couldn't delete " + name + ": " + std::strerror(error), folder);
        }
    }
    if (deleted > 0) {
        SessionState::update(folder, {{"audio_discarded", json(true)}});
        appendSessionLog("audio discarded — " + megabytes(freed) + " freed (keep_audio is off)", folder);
    }
}

}  // namespace scribwell
