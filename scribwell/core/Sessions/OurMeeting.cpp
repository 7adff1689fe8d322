/*
 * Turns a path, or an entry of a root, into an open folder and tests what that folder holds, so
 * the test and the later use share one handle. The overloads that take names or paths go through
 * open() and then the overload that takes a folder. The manifest is looked for first, by its file
 * type alone; a record is judged only when the manifest isn't there.
 */
#include "scribwell/core/Sessions/OurMeeting.h"

#include "platform/fs/JsonText.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/RecordingManifest.h"

namespace scribwell {
namespace fs = std::filesystem;

bool OurMeeting::isRecord(const nlohmann::json& record) {
    // A stop, a recovery and an import have always written both: the start
    // in the form the program writes dates, and the tracks by name (an
    // empty object when none was named).
    if (!record.is_object()) return false;
    // find() and the type test come before get_ref(), which throws when the value is of another
    // type.
    const auto started = record.find("started");
    const auto files = record.find("files");
    return started != record.end() && started->is_string() && parseIsoDate(started->get_ref<const std::string&>()) &&
           files != record.end() && files->is_object();
}

platform::OpenFolder OurMeeting::open(const platform::OpenFolder& root, std::string_view name) {
    return platform::OpenFolder::entryOf(root, name);
}

platform::OpenFolder OurMeeting::open(const fs::path& dir) {
    fs::path path = dir.lexically_normal();
    // "/rec/a/" normalises with its trailing slash and so has an empty last name; its parent path
    // is "/rec/a", which gives "a" to open. The bare root "/" has no relative part and stays as it
    // is.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return platform::OpenFolder::entryOf(platform::OpenFolder(parent), path.filename().string());
}

bool OurMeeting::holdsManifest(const platform::OpenFolder& folder) {
    return folder && folder.statusOf(RecordingManifest::name).isRegularFile();
}

bool OurMeeting::holdsRecord(const platform::OpenFolder& folder) {
    return folder && FolderState::recordIn(folder) == FolderState::Record::trusted;
}

bool OurMeeting::is(const platform::OpenFolder& folder) { return holdsManifest(folder) || holdsRecord(folder); }

bool OurMeeting::is(const platform::OpenFolder& root, std::string_view name) { return is(open(root, name)); }

bool OurMeeting::is(const fs::path& dir) { return is(open(dir)); }

// Copies of an OurMeeting share this one folder object, so none of them opens the folder again.
OurMeeting::OurMeeting(platform::OpenFolder folder)
    : folder_(std::make_shared<const platform::OpenFolder>(std::move(folder))) {}

std::optional<OurMeeting> OurMeeting::judge(platform::OpenFolder&& folder) {
    if (!is(folder)) return std::nullopt;
    return OurMeeting(std::move(folder));
}

std::optional<OurMeeting> OurMeeting::judge(const fs::path& dir) { return judge(open(dir)); }

std::optional<OurMeeting> OurMeeting::judge(const platform::OpenFolder& root, std::string_view name) {
    return judge(open(root, name));
}

fs::path OurMeeting::whereNow() const { return folder_->whereNow().value_or(reachedThrough()); }

}  // namespace scribwell
