#pragma once
// The instructions that tell the language model what a note must hold: the
// standard template (from the settings), five built-in ones and the user's
// own, stored as Markdown files in the "templates" folder of the
// configuration folder, with per-library-folder defaults in "folders.json".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace scribwell {

class SummaryTemplates {
public:
    struct Template {
        std::string id;  // "standard", a built-in id, or "own:" + name
        std::string title;
        std::string instructions;
        bool operator==(const Template&) const = default;
    };

    static std::filesystem::path directory();

    // Titles in the interface language in force.
    static std::vector<Template> builtIn();
    static std::vector<Template> all(const std::string& standard);
    static std::vector<Template> own();
    // The session's own choice, else its library folder's default (nearest
    // ancestor first), else the standard template. Never fails.
    static Template templateFor(const std::filesystem::path& session, const std::string& standard);
    // The same from a meeting's record already read (nothing: none there).
    static Template templateForRecord(const std::optional<nlohmann::json>& record, const std::string& standard);
    // The id, or nothing when the title or instructions are unusable or the write fails.
    static std::optional<std::string> saveOwn(const std::string& title, const std::string& instructions,
                                              const std::optional<std::string>& replacing = std::nullopt);
    // Removes an own template's file; anything but a plain own-template name does nothing.
    static void deleteOwn(const std::string& id);
    // Sets (id) or clears (nothing, or "standard") a library folder's
    // default. Nothing when it was stored; otherwise why not, in the
    // interface language, with "folders.json" as it was: it can't be
    // written, or it holds something that isn't a list of folder templates
    // (which is not overwritten).
    [[nodiscard]] static std::optional<std::string> setFolderDefault(const std::optional<std::string>& id,
                                                                     const std::string& folder);

    // The file name an own template of this title gets, without ".md".
    static std::string nameFromTitle(const std::string& title);
};

}  // namespace scribwell
