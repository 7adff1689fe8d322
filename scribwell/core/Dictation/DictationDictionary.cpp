/*
 * Turns the dictionary file into a list of replacements and back, with the file as the only state.
 * Reading is lenient: entries() gives an empty list for whatever it can't read or decode. Saving
 * is strict: save() moves an undecodable file out of the way, writes the whole list, sets the mode
 * and only then announces the change, throwing when a step fails. add() is a read, a filter and a
 * save of the full list.
 */
#include "scribwell/core/Dictation/DictationDictionary.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/MoveAside.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Dictation/DictationFolder.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {

// The list, or nothing when the bytes are not an array of objects with
// string "heard" and "written" members.
std::optional<std::vector<DictationReplacement>> decode(const std::string& bytes) {
    const auto json = platform::parseJson(bytes);
    if (!json.is_array()) return std::nullopt;
    std::vector<DictationReplacement> out;
    for (const auto& e : json) {
        // One bad element spoils the whole list instead of being skipped. A shortened list would
        // pass for the real one, and the next add() would write it back without the skipped
        // entries.
        if (!e.is_object()) return std::nullopt;
        auto h = e.find("heard");
        auto w = e.find("written");
        if (h == e.end() || w == e.end() || !h->is_string() || !w->is_string()) return std::nullopt;
        out.push_back({h->get<std::string>(), w->get<std::string>()});
    }
    return out;
}

// Moves a file that exists but doesn't decode aside ("dictionary.unreadable.json",
// then "-2" and so on), or throws: then nothing is written over it.
void moveAsideIfUnreadable(const fs::path& file) {
    if (!platform::entryExists(file)) return;  // nothing there
    const auto read = platform::readRegularFile(file);
    // A failed read falls through just like a failed decode.
    if (read && decode(*read.bytes)) return;
    const auto moved = platform::moveAside(platform::OpenFolder(file.parent_path()), file.filename().string(),
                                           platform::AsideName::beforeExtension);
    // ENOENT means the file went away after the check above, so nothing is left to preserve.
    if (!moved && moved.errorNumber != ENOENT)
        throw platform::FileError("couldn't move the unreadable " + file.string() + " aside: " + std::strerror(moved.errorNumber),
                                  moved.errorNumber);
}

}  // namespace

fs::path DictationDictionary::defaultFile() { return DictationFolder::path() / "dictionary.json"; }

std::vector<DictationReplacement> DictationDictionary::entries() const {
    const auto read = platform::readRegularFile(file);
    if (!read) return {};
    return decode(*read.bytes).value_or(std::vector<DictationReplacement>{});
}

void DictationDictionary::save(const std::vector<DictationReplacement>& list) const {
    platform::createDirectories(file.parent_path(), platform::privateFolderMode);
    moveAsideIfUnreadable(file);
    nlohmann::json array = nlohmann::json::array();
    for (const auto& r : list) array.push_back({{"heard", r.heard}, {"written", r.written}});
    platform::writeFileAtomically(file, platform::jsonText(array),
                                  {.newFileMode = platform::privateFileMode, .keepExistingMode = false,
                                   .createParents = platform::privateFolderMode});
    std::error_code error;
    fs::permissions(file, static_cast<fs::perms>(platform::privateFileMode), error);
    if (error) throw platform::FileError("could not set the permissions of " + file.string(), error.value());
    // Posted last, so an observer that calls entries() finds the new list; a throw above leaves it
    // unposted.
    NotificationCenter::defaultCenter().post(changed);
}

void DictationDictionary::add(const DictationReplacement& entry) const {
    const auto words = DictationReplacer::foldedWords(entry.heard);
    // With A, B, C stored and a new entry that folds to B's words, the saved list is new, A, C.
    std::vector<DictationReplacement> list{entry};
    for (auto& stored : entries())
        if (DictationReplacer::foldedWords(stored.heard) != words) list.push_back(std::move(stored));
    save(list);
}

}  // namespace scribwell
