/*
 * Gathers the note templates from the settings text, a built-in table and the user's Markdown
 * files into one list, and picks one for a meeting by matching stored ids against it. A meeting's
 * own choice is tried first, then the default of its nearest library folder, and an id that
 * matches nothing falls through to the standard entry. The files and "folders.json" are read anew
 * on each call, so no state is held in memory between calls. Reading tolerates damaged data, while
 * changing a folder default refuses to touch a file it couldn't understand.
 */
#include "scribwell/core/LLM/SummaryTemplates.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/Utf8.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace {

// One table row. The id is what meeting records and "folders.json" are matched against, so
// changing it makes stored choices fall through to the next candidate; the two titles are for
// display only.
struct BuiltIn {
    const char* id;
    const char* english;
    const char* russian;
    const char* instructions;
};

// The order here is the order in the list shown after the standard template. The instructions
// exist in English only, unlike the titles.
const BuiltIn builtIns[] = {
        {"one-on-one", "One-on-one", "Встреча один на один",
         "Below is a transcript of a one-on-one conversation with speaker labels.\n\nWrite a Markdown note with exactly this structure:\n\n## How things are going\nWhat each person said about their work and how they feel about it.\n\n## Topics\nOne bullet per topic, with where it ended up.\n\n## Agreements\nLines of \"— who: what, by when\". If there are none, say so.\n\n## To come back to\nWhat was left for next time. Skip the section if there is nothing.\n\nNo preamble. Start with the Markdown."},
        {"sales", "Sales call", "Продажи",
         "Below is a transcript of a sales call with speaker labels.\n\nWrite a Markdown note with exactly this structure:\n\n## Client and situation\nWho they are, what they have today, why they are looking now.\n\n## Needs and pain\nWhat they asked for, in their own words where it matters.\n\n## Budget, timing, who decides\nOnly what was actually said. Write \"not discussed\" for anything that was not.\n\n## Objections\nWhat worries them and how it was answered.\n\n## Next steps\nLines of \"— who: what, by when\". If there are none, say so.\n\nNo preamble. Start with the Markdown."},
        {"interview", "Interview", "Интервью",
         "Below is a transcript of an interview with speaker labels.\n\nWrite a Markdown note with exactly this structure:\n\n## Who was interviewed\nTheir background, as they described it.\n\n## Key findings\n5–10 bullets. Each is one complete thought, with a short exact quote where the wording matters.\n\n## Questions and answers\nThe important questions asked and the substance of each answer.\n\n## Follow-up\nWhat to check or ask next. Skip the section if there is nothing.\n\nNo preamble. Start with the Markdown."},
        {"standup", "Team meeting", "Планёрка",
         "Below is a transcript of a team meeting with speaker labels.\n\nWrite a Markdown note with exactly this structure:\n\n## Status by person\nEach person on one line: what is done and what is next.\n\n## Blockers\nWhat is in the way and who can remove it. Say so if nothing is.\n\n## Decisions\nWhat was decided. If nothing was, say that plainly.\n\n## Action items\nLines of \"— who: what, by when\". If there are none, say so.\n\nNo preamble. Start with the Markdown."},
        {"lecture", "Lecture or webinar", "Лекция или вебинар",
         "Below is a transcript of a lecture or webinar with speaker labels.\n\nWrite a Markdown note with exactly this structure:\n\n## In short\nTwo or three sentences on the subject and the main conclusion.\n\n## Main ideas\nA section of bullets for each large topic, in the order they came up.\n\n## Examples and numbers\nFacts, examples and figures worth keeping, stated exactly.\n\n## Questions from the audience\nEach question and the answer. Skip the section if there were none.\n\nNo preamble. Start with the Markdown."},
};

// Keeps a user's file apart from a built-in template of the same name: "sales.md" gets the id
// "own:sales", not "sales".
constexpr const char* ownPrefix = "own:";

std::filesystem::path foldersFile() { return SummaryTemplates::directory() / "folders.json"; }

// "folders.json" as folder path -> template id: empty when absent, nothing
// when it is there but can't be read as an object of texts.
std::optional<std::map<std::string, std::string>> readFolderDefaults() {
    std::map<std::string, std::string> defaults;
    auto text = platform::readFile(foldersFile());
    if (!text) {
        // A failed read of a file that exists must not look like an empty list, or
        // setFolderDefault() would write a new file over the user's other choices.
        if (platform::pathExists(foldersFile())) return std::nullopt;
        return defaults;
    }
    // A file with nothing but white space holds no choices to lose, so it counts as empty rather
    // than unreadable.
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) return defaults;
    auto root = platform::parseJson(*text);
    if (!root.is_object()) return std::nullopt;
    for (const auto& [key, value] : root.items()) {
        // One value that isn't text rejects the whole file. Skipping just that entry would drop it
        // from the file at the next save.
        if (!value.is_string()) return std::nullopt;
        defaults[key] = value.get<std::string>();
    }
    return defaults;
}

// For choosing a template only: an unreadable file counts as no defaults. Code that writes the
// file back needs readFolderDefaults(), which keeps the two cases apart.
std::map<std::string, std::string> folderDefaults() { return readFolderDefaults().value_or(std::map<std::string, std::string>{}); }

// "A/B/C" -> "A", "A/B", "A/B/C" (empty parts dropped).
std::vector<std::string> trail(const std::string& path) {
    std::vector<std::string> parts, out;
    size_t pos = 0;
    // The bound includes size() so that a path ending in a slash takes one last, empty part.
    // "A//B/" yields the parts "A" and "B", so the result is "A", "A/B"; an empty path gives an
    // empty list.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        auto part = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    std::string joined;
    for (const auto& p : parts) {
        joined = joined.empty() ? p : joined + "/" + p;
        out.push_back(joined);
    }
    return out;
}

// An own template's name that is a plain file name in the templates folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::filesystem::path SummaryTemplates::directory() { return Config::configDir() / "templates"; }

std::vector<SummaryTemplates::Template> SummaryTemplates::builtIn() {
    std::vector<Template> list;
    // Titles are picked on each call, so they follow a change of the interface language; the ids
    // stay the same.
    for (const auto& b : builtIns) list.push_back({b.id, localised(b.english, b.russian), b.instructions});
    return list;
}

std::vector<SummaryTemplates::Template> SummaryTemplates::all(const std::string& standard) {
    // The standard template must stay first: templateForRecord() returns the front of this list
    // when no candidate matches, which also means the list is never empty.
    std::vector<Template> list = {{"standard", localised("Standard", "Обычный"), standard}};
    for (auto& t : builtIn()) list.push_back(std::move(t));
    for (auto& t : own()) list.push_back(std::move(t));
    return list;
}

// Reads the user's templates from disk. A missing or unreadable folder gives an empty list, and a
// file that can't be read is left out without stopping the others.
std::vector<SummaryTemplates::Template> SummaryTemplates::own() {
    std::vector<Template> list;
    std::error_code error;
    std::filesystem::directory_iterator it(directory(), error), end;
    if (error) return list;
    for (; it != end; it.increment(error)) {
        if (error) break;
        const auto& path = it->path();
        if (path.extension() != ".md" || it->is_directory(error)) continue;
        auto text = platform::readFile(path);
        if (!text) continue;
        auto name = path.stem().string();
        // The file name without ".md" serves as both title and id, and deleteOwn() adds the ending
        // back to find the file.
        list.push_back({ownPrefix + name, name, *text});
    }
    // As a file browser orders names: case-insensitive, digit runs by value.
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale orders by code point; the root order is what people expect there.
    icu::Locale locale = icu::Locale::getDefault();
    // An empty language name is treated like the POSIX variant, so both get the root order.
    if (std::string(locale.getVariant()) == "POSIX" || std::string(locale.getLanguage()).empty())
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
        // Secondary strength ignores case but still tells accented letters apart.
        collator->setStrength(icu::Collator::SECONDARY);
        // Digit runs compare as numbers, so "Note 2" comes before "Note 10".
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        std::stable_sort(list.begin(), list.end(), [&](const Template& a, const Template& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compareUTF8(a.title, b.title, s) == UCOL_LESS;
        });
    } else {
        // Without a collator the titles are ordered by their bytes, which still gives a fixed
        // order whatever the directory returned.
        std::stable_sort(list.begin(), list.end(), [](const Template& a, const Template& b) { return a.title < b.title; });
    }
    return list;
}

SummaryTemplates::Template SummaryTemplates::templateFor(const std::filesystem::path& session,
                                                         const std::string& standard) {
    return templateForRecord(SessionState::record(session), standard);
}

// Collects candidate ids in order of preference, then returns the first one that names an existing
// template. A missing record, or one that isn't an object, yields no candidates and so the
// standard template.
SummaryTemplates::Template SummaryTemplates::templateForRecord(const std::optional<nlohmann::json>& record,
                                                               const std::string& standard) {
    auto list = all(standard);
    std::vector<std::string> candidates;
    // Returns a pointer into the record, so nothing is copied until it is used; a field of another
    // type counts as absent.
    auto value = [&](const char* key) -> const nlohmann::json* {
        if (!record || !record->is_object()) return nullptr;
        auto found = record->find(key);
        return found != record->end() && found->is_string() ? &*found : nullptr;
    };
    if (auto chosen = value("summary_template")) candidates.push_back(chosen->get<std::string>());
    if (auto project = value("project")) {
        auto defaults = folderDefaults();
        auto folders = trail(project->get<std::string>());
        // Walks from the deepest folder up and stops at the first default. For project "A/B/C"
        // with defaults on "A" and "A/B", the one on "A/B" is taken and the one on "A" isn't
        // tried, even if the first names a template that is gone.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            if (auto found = defaults.find(*it); found != defaults.end()) {
                candidates.push_back(found->second);
                break;
            }
    }
    // The outer loop runs over candidates so that preference wins over list order. An id whose
    // template was deleted matches nothing, and the next candidate gets its turn.
    for (const auto& candidate : candidates)
        for (const auto& t : list)
            if (t.id == candidate) return t;
    return list.front();
}

// Path separators, colons and line breaks become dashes, so a title can't name a place in another
// folder. The result may be empty, as for "..", and saveOwn() refuses that.
std::string SummaryTemplates::nameFromTitle(const std::string& title) {
    std::string joined;
    for (size_t i = 0; i < title.size(); ++i) {
        char c = title[i];
        if (c == '/' || c == ':' || c == '\\' || c == '\n' || c == '\r')
            joined += '-';
        else
            joined += c;
    }
    // Trim white space and dots from both ends.
    for (;;) {
        // Removing a dot can expose a space and the other way round, so passes repeat until one
        // changes nothing. ". a" becomes " a" in the first pass and "a" in the second. Each pass
        // can only shorten the text, so the loop ends.
        std::string before = joined;
        joined = utf8::trimmed(joined);
        while (!joined.empty() && joined.front() == '.') joined.erase(joined.begin());
        while (!joined.empty() && joined.back() == '.') joined.pop_back();
        if (joined == before) break;
    }
    return joined;
}

// Stores a template under the name made from its title, and on a rename removes the old file.
// Titles that clean up to the same name share one id: "a/b" and "a:b" both give "own:a-b".
std::optional<std::string> SummaryTemplates::saveOwn(const std::string& title, const std::string& instructions,
                                                      const std::optional<std::string>& replacing) {
    auto name = nameFromTitle(title);
    if (name.empty() || !isPlainName(name)) return std::nullopt;
    // White space alone is refused, but accepted instructions are stored untrimmed, as the user
    // typed them.
    if (utf8::trimmed(instructions).empty()) return std::nullopt;
    try {
        platform::createDirectories(directory());
        platform::writeFileAtomically(directory() / (name + ".md"), instructions);
    } catch (...) {
        return std::nullopt;
    }
    std::string id = ownPrefix + name;
    // Runs only after the new file is written, so a failed save leaves the old template in place.
    // Without the comparison, saving under an unchanged name would delete the file just written.
    if (replacing && *replacing != id) deleteOwn(*replacing);
    return id;
}

void SummaryTemplates::deleteOwn(const std::string& id) {
    // Standard and built-in ids lack the prefix and stop here.
    if (!id.starts_with(ownPrefix)) return;
    auto name = id.substr(std::string(ownPrefix).size());
    // Only a plain file name inside the templates folder: the id may come from anywhere.
    if (!isPlainName(name)) return;
    std::error_code ignored;
    // A failed removal isn't reported. Records and folder defaults that still name the id are left
    // alone, since templateForRecord() passes over ids it can't find.
    std::filesystem::remove(directory() / (name + ".md"), ignored);
}

// Reads the whole map, changes one entry and writes it all back. The folder must be spelled as
// trail() builds it, such as "A/B" with no slash at either end, or the lookup won't find it.
std::optional<std::string> SummaryTemplates::setFolderDefault(const std::optional<std::string>& id,
                                                              const std::string& folder) {
    auto defaults = readFolderDefaults();
    if (!defaults)
        // The file holds the user's choices in some form: it is not replaced
        // by one rebuilt from this one choice.
        return localised("The folder's summary template was not changed: " + foldersFile().string() +
                             " can't be read as a list of folder templates, so it was left as it is.",
                         "Шаблон саммари папки не изменён: " + foldersFile().string() +
                             " не читается как список шаблонов папок, поэтому его не трогали.");
    // The standard template is stored as the absence of an entry, so clearing a subfolder lets the
    // default of a folder above it apply again.
    if (!id || *id == "standard")
        defaults->erase(folder);
    else
        (*defaults)[folder] = *id;
    try {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [k, v] : *defaults) object[k] = v;
        platform::createDirectories(directory());
        // With the replace handler, a folder name that isn't valid UTF-8 gets substitute
        // characters; the default handler would throw and the choice could not be saved.
        platform::writeFileAtomically(foldersFile(), object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return localised("The folder's summary template was not changed: " + std::string(e.what()),
                         "Шаблон саммари папки не изменён: " + std::string(e.what()));
    }
    return std::nullopt;
}

}  // namespace scribwell
