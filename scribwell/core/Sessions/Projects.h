#pragma once
// Projects: the folder tree the recordings window shows beside the sessions.
// A project is named by its path ("Clients/Acme/Weekly"); a session's record
// holds the path of the one project it is filed in under "project", and the
// recordings root keeps the paths the user made or renamed in ".projects.json"
// so a project can exist before any session is filed into it.
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/SessionInventory.h"

namespace scribwell {

class Projects {
public:
    static constexpr const char* fileName = ".projects.json";

    // A change that was not made: ".projects.json" exists but is not a list
    // of projects (it is left as it is, since it is the user's list in some
    // form), or it could not be written. The text is in the interface language.
    class Unchanged : public std::runtime_error {
    public:
        enum class Kind { unreadable, unwritable };
        Unchanged(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // Every project path: the stored ones and those sessions name, with all
    // their ancestors, in the order of names in a file browser.
    static std::vector<std::string> all(const std::filesystem::path& root, const std::vector<SessionInventory::Item>& items);
    // The paths of `paths` whose parent is `parent` (absent: top level), in list order.
    static std::vector<std::string> children(const std::optional<std::string>& parent, const std::vector<std::string>& paths);
    static std::optional<std::string> parent(const std::string& path);
    // Ancestors from the top down, then the path itself (normalised).
    static std::vector<std::string> trail(const std::string& path);
    static std::string leaf(const std::string& path);
    // The path's non-empty components.
    static std::vector<std::string> components(const std::string& path);

    // A rename: the project's new path, and the sessions whose record
    // couldn't be changed (each one's log says why). Those stay filed under
    // the old path, which is therefore still listed.
    struct Renamed {
        std::string path;
        std::vector<SessionInventory::Item> kept;
    };

    // The new project's path; nothing when the cleaned name is empty. Throws
    // Unchanged when the list can't be changed.
    static std::optional<std::string> add(const std::string& name, const std::optional<std::string>& parent,
                                          const std::filesystem::path& root);
    // Gives a project (and its sub-projects and their sessions) a new name
    // under the same parent; nothing when the cleaned name is empty. Throws
    // Unchanged, with no session moved, when the list can't be changed.
    static std::optional<Renamed> rename(const std::string& path, const std::string& newName,
                                         const std::filesystem::path& root,
                                         const std::vector<SessionInventory::Item>& items);
    // Unfiles the project's sessions (sub-projects included) and forgets it.
    // Throws Unchanged, with no session unfiled, when the list can't be
    // changed. Returns the sessions whose record couldn't be changed: they
    // stay filed where they were, so their projects are still listed.
    static std::vector<SessionInventory::Item> remove(const std::string& path, const std::filesystem::path& root,
                                                      const std::vector<SessionInventory::Item>& items);

    // The paths of ".projects.json"; empty when missing or malformed. A file
    // that exists but does not read as a list is never rewritten by a change.
    static std::vector<std::string> stored(const std::filesystem::path& root);
    // A name as a project may carry it: no line breaks, no "/", no blanks
    // around it, no control characters or characters that reorder or hide text.
    static std::string cleanedName(const std::string& name);

private:
    static void write(const std::set<std::string>& paths, const std::filesystem::path& root);
    // Runs a read-change-write of ".projects.json" under the root's lock, so
    // two copies of the program changing projects at once both keep their change.
    template <class Body>
    static void changeStored(const std::filesystem::path& root, Body&& body);
};

}  // namespace scribwell
