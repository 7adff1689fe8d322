/*
 * Saves notes and marks that could not reach their meetings as one JSON document, and reads them
 * back at a later start. A store encodes the whole set and writes it atomically to paths that
 * places() lists; a load decodes the file at each of those paths and merges them, the oldest
 * first. Nothing is held in memory between calls, so the files are the only link between a store
 * and a later load. The encoder and the decoder must agree on keys and types, because a file the
 * decoder refuses is moved aside instead of merged.
 */
#include "scribwell/core/MeetingNotes/KeptNotes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Config/DataFolder.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The runtime folder, when it is an absolute path to a folder of this user
// that nobody else may enter.
std::optional<fs::path> runtimeFolder() {
    auto value = Home::current().environmentValue("XDG_RUNTIME_DIR");
    // A relative path would depend on the working directory, so it counts as no runtime folder at
    // all; places() then lists the data folder alone.
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
    if (!platform::PrivateTemp::isPrivateFolder(*value)) return std::nullopt;
    return fs::path(*value);
}

// The entries of one file, or nothing when it is not a kept-notes file.
std::optional<KeptNotes> decoded(const json& root) {
    if (!root.is_object() || !root.contains("meetings") || !root["meetings"].is_array()) return std::nullopt;
    KeptNotes kept;
    for (const auto& meeting : root["meetings"]) {
        // One malformed entry refuses the whole file, so load moves it aside with everything in it
        // and never merges a part.
        if (!meeting.is_object() || !meeting.contains("folder") || !meeting["folder"].is_string()) return std::nullopt;
        const fs::path folder = meeting["folder"].get<std::string>();
        if (!folder.is_absolute()) return std::nullopt;
        if (meeting.contains("notes")) {
            if (!meeting["notes"].is_string()) return std::nullopt;
            kept.notes[folder] = meeting["notes"].get<std::string>();
            // A missing key leaves no map entry, which is not the same as an empty string: "" says
            // the meeting had no notes that could be read, no entry says its state is unknown.
            if (meeting.contains("replaces")) {
                if (!meeting["replaces"].is_string()) return std::nullopt;
                kept.replaces[folder] = meeting["replaces"].get<std::string>();
            }
            if (meeting.contains("also_replaces")) {
                if (!meeting["also_replaces"].is_string()) return std::nullopt;
                kept.alsoReplaces[folder] = meeting["also_replaces"].get<std::string>();
            }
        }
        // An empty array is valid and gives an empty list; a single element such as 1.5 or "7"
        // refuses the list, and with it the file.
        auto integers = [](const json& list) -> std::optional<std::vector<int64_t>> {
            if (!list.is_array()) return std::nullopt;
            std::vector<int64_t> values;
            for (const auto& value : list) {
                if (!value.is_number_integer()) return std::nullopt;
                values.push_back(value.get<int64_t>());
            }
            return values;
        };
        if (meeting.contains("marks")) {
            auto marks = integers(meeting["marks"]);
            if (!marks) return std::nullopt;
            kept.marks[folder] = std::move(*marks);
            if (meeting.contains("marks_over")) {
                auto over = integers(meeting["marks_over"]);
                if (!over) return std::nullopt;
                kept.marksOver[folder] = std::move(*over);
            }
        }
    }
    return kept;
}

// Writes one object per folder. What the notes or marks go over is written only beside them, as in
// {"folder": "/m/a", "marks": [9000], "marks_over": [5000]}; a "replaces" entry for a folder
// without notes is dropped.
json encoded(const KeptNotes& kept) {
    json meetings = json::array();
    for (const auto& folder : kept.folders()) {
        json meeting = {{"folder", folder.string()}};
        if (auto it = kept.notes.find(folder); it != kept.notes.end()) {
            meeting["notes"] = it->second;
            if (auto over = kept.replaces.find(folder); over != kept.replaces.end()) meeting["replaces"] = over->second;
            if (auto also = kept.alsoReplaces.find(folder); also != kept.alsoReplaces.end())
                meeting["also_replaces"] = also->second;
        }
        if (auto it = kept.marks.find(folder); it != kept.marks.end()) {
            meeting["marks"] = it->second;
            if (auto over = kept.marksOver.find(folder); over != kept.marksOver.end()) meeting["marks_over"] = over->second;
        }
        meetings.push_back(std::move(meeting));
    }
    return json{{"meetings", std::move(meetings)}};
}

// A file that is already gone is no error here, and other failures are dropped too, so callers go
// on without knowing whether it was removed.
void removeFile(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

}  // namespace

// The set gives the order and makes a folder with both notes and marks appear once.
std::vector<fs::path> KeptNotes::folders() const {
    std::set<fs::path> all;
    for (const auto& [folder, text] : notes) all.insert(folder);
    for (const auto& [folder, ms] : marks) all.insert(folder);
    return {all.begin(), all.end()};
}

// The order matters to the callers: storeQuickFirst takes the first entry as the data folder and a
// second, if there is one, as the runtime folder.
std::vector<fs::path> KeptNotes::places() {
    std::vector<fs::path> places{dataFolder(Home::current()) / "Vesk ScribWell" / fileName};
    if (auto runtime = runtimeFolder()) places.push_back(*runtime / "scribwell" / fileName);
    return places;
}

KeptNotes KeptNotes::load(std::vector<fs::path>* setAside) {
    struct Found {
        fs::path file;
        std::chrono::system_clock::time_point written;
        KeptNotes kept;
    };
    std::vector<Found> found;
    for (const auto& file : places()) {
        // A place without a file is skipped here, so only a file that is there but can't be
        // decoded goes on to moveAside.
        const auto status = platform::entryStatusOf(file);
        if (!status) continue;
        auto root = platform::readJsonFile(file);
        auto kept = root ? decoded(*root) : std::nullopt;
        if (!kept) {
            if (MeetingNotes::moveAside(platform::OpenFolder(file.parent_path()), file.filename().string()) == 0 && setAside)
                setAside->push_back(file);
            continue;
        }
        found.push_back({file, status.modified, std::move(*kept)});
    }
    // Oldest first, so that the merge below can simply overwrite: with files written at 10:00 and
    // 10:05 that both keep notes for /m/a, the text of 10:05 stands.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.written < b.written;
    });
    KeptNotes all;
    for (auto& one : found) {
        for (auto& [folder, text] : one.kept.notes) {
            all.notes[folder] = std::move(text);
            // The state belongs to the text it came with. When the newer file names none, the
            // older file's must go, or it would be paired with notes it never described.
            if (auto over = one.kept.replaces.find(folder); over != one.kept.replaces.end())
                all.replaces[folder] = over->second;
            else
                all.replaces.erase(folder);
            if (auto also = one.kept.alsoReplaces.find(folder); also != one.kept.alsoReplaces.end())
                all.alsoReplaces[folder] = also->second;
            else
                all.alsoReplaces.erase(folder);
        }
        // Marks are replaced per folder, not joined, and apart from the notes: one file may supply
        // a folder's notes and another its marks.
        for (auto& [folder, ms] : one.kept.marks) {
            all.marks[folder] = std::move(ms);
            if (auto over = one.kept.marksOver.find(folder); over != one.kept.marksOver.end())
                all.marksOver[folder] = over->second;
            else
                all.marksOver.erase(folder);
        }
    }
    return all;
}

namespace {
// Writes `bytes` as the kept file at `file`, privately; why not, or nothing.
std::optional<std::string> writeKept(const fs::path& file, const std::string& bytes) {
    platform::AtomicWriteOptions privately;
    // The mode of a file already there is not carried over, so permissions loosened on an earlier
    // copy don't pass to the new one.
    privately.keepExistingMode = false;
    try {
        platform::writeFileAtomically(file, bytes, privately);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}
}  // namespace

KeptNotes::Stored KeptNotes::store() const {
    const auto all = places();
    if (empty()) {
        for (const auto& file : all) removeFile(file);
        return {};
    }
    const std::string bytes = platform::jsonText(encoded(*this));
    Stored stored;
    for (const auto& file : all) {
        if (auto why = writeKept(file, bytes)) {
            // The first place's reason is the one reported; it is cleared below if a later place
            // takes the file.
            if (stored.failure.empty()) stored.failure = std::move(*why);
            continue;
        }
        stored.file = file;
        break;
    }
    // When no place took the set, the older files stay where they are; they are removed only once
    // a new one is written.
    if (!stored.file) return stored;
    stored.failure.clear();
    for (const auto& file : all)
        if (file != *stored.file) removeFile(file);
    return stored;
}

// `kept` is called twice when both places take the file, and once when only one does or neither
// does. If both fail, it hears the data folder's reason, which overwrites the runtime folder's.
void KeptNotes::storeQuickFirst(const std::function<void(const Stored&)>& kept) const {
    const auto all = places();
    const fs::path& data = all.front();
    const std::optional<fs::path> runtime = all.size() > 1 ? std::optional<fs::path>(all[1]) : std::nullopt;
    const std::string bytes = platform::jsonText(encoded(*this));
    Stored stored;
    if (runtime) {
        if (auto why = writeKept(*runtime, bytes)) {
            stored.failure = std::move(*why);
        } else {
            stored.file = *runtime;
            kept(stored);
        }
    }
    if (auto why = writeKept(data, bytes)) {
        // The runtime copy stays as the one that counts, and the caller has already been told of
        // it.
        if (stored.file) return;
        stored.failure = std::move(*why);
        kept(stored);
        return;
    }
    stored = {data, {}};
    kept(stored);
    // Removed last, so a finished copy exists at every moment after the first write succeeded.
    if (runtime) removeFile(*runtime);
}

}  // namespace scribwell
