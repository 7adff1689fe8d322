#include "scribwell/core/Sessions/Projects.h"

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/MadeName.h"
#include "platform/text/PrintableText.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
std::string join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// The rest of `project` after `path` when it is that project or under it.
std::optional<std::string> suffixUnder(const std::string& project, const std::string& path) {
    if (project == path) return std::string();
    if (project.size() > path.size() && project.compare(0, path.size(), path) == 0 && project[path.size()] == '/')
        return project.substr(path.size());
    return std::nullopt;
}
}  // namespace

std::vector<std::string> Projects::components(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

std::optional<std::string> Projects::parent(const std::string& path) {
    auto parts = components(path);
    if (parts.size() < 2) return std::nullopt;
    return join(parts, parts.size() - 1);
}

std::vector<std::string> Projects::trail(const std::string& path) {
    auto parts = components(path);
    std::vector<std::string> out;
    for (size_t i = 1; i <= parts.size(); ++i) out.push_back(join(parts, i));
    return out;
}

std::string Projects::leaf(const std::string& path) {
    auto parts = components(path);
    return parts.empty() ? path : parts.back();
}

std::vector<std::string> Projects::children(const std::optional<std::string>& parentPath,
                                            const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        if (parentPath ? parent(path) == parentPath : components(path).size() < 2) out.push_back(path);
    }
    return out;
}

namespace {
// The stored paths; nothing when the file exists with content that can't be
// read as a JSON array of strings. A missing or blank file is an empty list.
std::optional<std::vector<std::string>> readStored(const fs::path& file) {
    auto read = platform::readBeneath(file.parent_path(), file.filename().string());
    if (!read) {
        if (read.errorNumber == ENOENT) return std::vector<std::string>{};
        return std::nullopt;
    }
    auto& bytes = read.bytes;
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return std::vector<std::string>{};
    json list = platform::parseJson(*bytes);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : list) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}
}  // namespace

namespace {
// Files the meeting at `dir` under `project` (none: under no project), judged
// here and changed through the folder judged: false, with the meeting as it
// was, when it is no meeting of ours or its record can't be changed.
bool fileIn(const fs::path& dir, const std::optional<std::string>& project) {
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting) return false;
    return SessionState::update(meeting->folder(), {{"project", project ? std::optional<nlohmann::json>(*project) : std::nullopt}});
}
}  // namespace

std::vector<std::string> Projects::stored(const fs::path& root) {
    return readStored(root / fileName).value_or(std::vector<std::string>{});
}

std::vector<std::string> Projects::all(const fs::path& root, const std::vector<SessionInventory::Item>& items) {
    std::vector<std::string> paths = stored(root);
    for (const auto& item : items)
        if (item.project) paths.push_back(*item.project);
    std::set<std::string> unique;
    for (const auto& path : paths)
        for (auto& step : trail(path)) unique.insert(std::move(step));
    std::vector<std::string> out(unique.begin(), unique.end());
    // Names that the collation calls equal (they differ only in case) keep code-point order.
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& a, const std::string& b) { return text::compareNames(a, b) < 0; });
    return out;
}

std::string Projects::cleanedName(const std::string& name) {
    // No control, escape sequence or character that reorders or hides text
    // is part of a name the user gave, and no name is longer than a folder's
    // may be.
    const std::string printable = platform::PrintableText::name(name, platform::PrintableText::Breaks::asLineFeeds);
    const std::string oneLine = replacedWhere(printable, isLineBreak, " ");
    const std::string cleaned = trimmedBy(replacedWhere(oneLine, [](char32_t c) { return c == '/'; }, "-"), isBlank);
    return trimmedBy(platform::MadeName::cut(cleaned, platform::MadeName::room), isBlank);
}

void Projects::write(const std::set<std::string>& paths, const fs::path& root) {
    json list = json::array();
    for (const auto& path : paths) list.push_back(path);  // a std::set is in code-point order
    std::string compact;
    try {
        compact = list.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
        throw Unchanged(Unchanged::Kind::unwritable,
                        localised("A folder name isn't valid text, so the folders were not changed.",
                                  "Имя папки — не текст, поэтому папки не изменены."));
    }
    // The file escapes every solidus; "/" only ever occurs inside the strings here.
    std::string text;
    text.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/') text += '\\';
        text += c;
    }
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;
    try {
        platform::writeAtomicallyBeneath(root, fileName, text, options);
    } catch (const std::exception& e) {
        throw Unchanged(Unchanged::Kind::unwritable,
                        localised("The folders were not changed: " + std::string(e.what()),
                                  "Папки не изменены: " + std::string(e.what())));
    }
}

template <class Body>
void Projects::changeStored(const fs::path& root, Body&& body) {
    auto change = [&] {
        fs::path file = root / fileName;
        auto list = readStored(file);
        if (!list)
            // Whatever the file holds, it is the user's list in some form: it is
            // not replaced by one rebuilt from nothing, and the caller hears so.
            throw Unchanged(Unchanged::Kind::unreadable,
                            localised("The folders were not changed: " + file.string() +
                                          " can't be read as a list of folders, so it was left as it is.",
                                      "Папки не изменены: " + file.string() +
                                          " не читается как список папок, поэтому его не трогали."));
        std::set<std::string> paths(list->begin(), list->end());
        body(paths);
        write(paths, root);
    };
    try {
        SessionLock::holding(root, change);
    } catch (const platform::FileError& e) {
        // The root's lock was refused: the list was not touched.
        throw Unchanged(Unchanged::Kind::unwritable,
                        localised("The folders were not changed: " + std::string(e.what()),
                                  "Папки не изменены: " + std::string(e.what())));
    }
}

std::optional<std::string> Projects::add(const std::string& name, const std::optional<std::string>& parentPath,
                                         const fs::path& root) {
    std::string cleaned = cleanedName(name);
    if (cleaned.empty()) return std::nullopt;
    std::string path = parentPath ? *parentPath + "/" + cleaned : cleaned;
    changeStored(root, [&](std::set<std::string>& paths) { paths.insert(path); });
    return path;
}

std::optional<Projects::Renamed> Projects::rename(const std::string& oldPath, const std::string& newName,
                                                  const fs::path& root, const std::vector<SessionInventory::Item>& items) {
    std::string cleaned = cleanedName(newName);
    if (cleaned.empty()) return std::nullopt;
    auto oldParent = parent(oldPath);
    Renamed renamed{oldParent ? *oldParent + "/" + cleaned : cleaned, {}};
    const std::string& newPath = renamed.path;
    // The list first: when it can't be changed, no session has moved.
    changeStored(root, [&](std::set<std::string>& paths) {
        std::set<std::string> moved;
        for (const auto& path : paths) {
            auto rest = suffixUnder(path, oldPath);
            moved.insert(rest ? newPath + *rest : path);
        }
        moved.insert(newPath);
        paths = std::move(moved);
    });
    for (const auto& item : items) {
        if (!item.project) continue;
        if (auto rest = suffixUnder(*item.project, oldPath))
            if (!fileIn(item.dir, newPath + *rest)) renamed.kept.push_back(item);
    }
    return renamed;
}

std::vector<SessionInventory::Item> Projects::remove(const std::string& path, const fs::path& root,
                                                     const std::vector<SessionInventory::Item>& items) {
    changeStored(root, [&](std::set<std::string>& paths) {
        std::erase_if(paths, [&](const std::string& p) { return suffixUnder(p, path).has_value(); });
    });
    std::vector<SessionInventory::Item> kept;
    for (const auto& item : items)
        if (item.project && suffixUnder(*item.project, path) && !fileIn(item.dir, std::nullopt))
            kept.push_back(item);
    return kept;
}

}  // namespace scribwell
