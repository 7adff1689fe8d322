/*
 * Reads a session's record into tracks and meeting details. The two read overloads differ only in
 * how they fetch the bytes; parse does the checking, so a missing file, broken JSON and a
 * malformed "files" object end in the same error. "files" is judged strictly because the tracks
 * are built from it, while offsets, channels, title, attendees and app keep their defaults when
 * absent or of the wrong type.
 */
#include "scribwell/core/Transcription/SessionMeta.h"

#include <map>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/OutsideTrack.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scribwell {

SessionMeta::MetaError SessionMeta::MetaError::unreadable(const fs::path& file) {
    return MetaError(Kind::unreadable, file, "can't parse " + file.string());
}

SessionMeta::MetaError SessionMeta::MetaError::trackOutside(const fs::path& file, const std::string& track) {
    return MetaError(Kind::trackOutside, file, OutsideTrack::description(track));
}

namespace {

// An object whose values are all integers, else nothing at all.
std::map<std::string, int64_t> integerObject(const json& record, const char* key) {
    std::map<std::string, int64_t> out;
    auto it = record.find(key);
    if (it == record.end() || !it->is_object()) return out;
    for (auto& [name, value] : it->items()) {
        // One bad value discards the whole object: with {"mic": 0, "system": "120"} neither track
        // gets an offset. A number written as 120.0 is not an integer here either.
        if (!value.is_number_integer()) return {};
        out[name] = value.get<int64_t>();
    }
    return out;
}

}  // namespace

SessionMeta SessionMeta::read(const fs::path& session) {
    return parse(platform::readFileBeneath(session, "meta.json"), session / "meta.json");
}

SessionMeta SessionMeta::read(const platform::OpenFolder& folder) {
    return parse(folder.read("meta.json").bytes, folder.path() / "meta.json");
}

SessionMeta SessionMeta::parse(const std::optional<std::string>& bytes, const fs::path& file) {
    if (!bytes) throw MetaError::unreadable(file);
    json record = platform::parseJson(*bytes);
    if (record.is_discarded() || !record.is_object()) throw MetaError::unreadable(file);

    auto files = record.find("files");
    if (files == record.end() || !files->is_object()) throw MetaError::unreadable(file);
    // Checks the entries under names that no track uses as well, so a single value that isn't text
    // makes the record unusable.
    for (auto& [name, value] : files->items()) {
        if (!value.is_string()) throw MetaError::unreadable(file);
    }
    // Told as what it is, in the words every reader of the record uses.
    if (auto outside = OutsideTrack::in(record)) throw MetaError::trackOutside(file, *outside);
    const auto offsets = integerObject(record, "start_offset_ms");
    const auto channels = integerObject(record, "audio_channels");

    SessionMeta meta;
    // This table fixes both the order of the tracks and the speaker each key stands for; other
    // keys in "files" give no track.
    static const std::pair<const char*, const char*> order[] = {{"mic", "me"}, {"system", "them"}, {"source", "speaker"}};
    for (auto [key, speaker] : order) {
        auto it = files->find(key);
        if (it == files->end()) continue;
        Track track;
        track.file = it->get<std::string>();
        track.speaker = speaker;
        if (auto o = offsets.find(key); o != offsets.end()) track.offsetMs = o->second;
        if (auto c = channels.find(key); c != channels.end()) track.channel = c->second;
        meta.tracks.push_back(std::move(track));
    }

    const json* calendar = nullptr;
    if (auto c = record.find("calendar"); c != record.end() && c->is_object()) calendar = &*c;
    // A text title in the record wins even when it is empty; the calendar's title is used only if
    // the record has none or it isn't text.
    if (auto t = record.find("title"); t != record.end() && t->is_string()) {
        meta.title = t->get<std::string>();
    } else if (calendar) {
        if (auto ct = calendar->find("title"); ct != calendar->end() && ct->is_string()) meta.title = ct->get<std::string>();
    }
    if (calendar) {
        if (auto a = calendar->find("attendees"); a != calendar->end() && a->is_array()) {
            // Attendees are taken all or none: one entry that isn't text leaves the list empty
            // rather than partly filled.
            bool allText = true;
            std::vector<std::string> names;
            for (auto& v : *a) {
                if (!v.is_string()) {
                    allText = false;
                    break;
                }
                names.push_back(v.get<std::string>());
            }
            if (allText) meta.attendees = std::move(names);
        }
    }
    if (auto a = record.find("app"); a != record.end() && a->is_string()) meta.app = a->get<std::string>();
    return meta;
}

std::optional<SessionMeta::Track> SessionMeta::track(const std::string& speaker) const {
    for (const auto& t : tracks)
        if (t.speaker == speaker) return t;
    return std::nullopt;
}

}  // namespace scribwell
