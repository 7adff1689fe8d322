/*
 * Supplies chat prompts from two places: a fixed set written in code and a folder of the user's
 * Markdown files. The folder is the only store for the user's own: the reader lists it afresh at
 * each call, while saving and removing change it directly, so a change shows at the next listing.
 * Saving may alter a title to make it a file name, so the title to pass for removal is the one the
 * listing gave back.
 */
#include "scribwell/core/Companion/ChatCommands.h"

#include <algorithm>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// The title as a file name: path and line characters become "-", then
// spaces, tabs and dots go from both ends.
std::string fileNameOf(const std::string& title) {
    // "Q1/Q2: plan." becomes "Q1-Q2- plan." here and loses its last dot in the next step.
    const std::string named =
        replacedWhere(title, [](char32_t c) { return c == '/' || c == ':' || c == '\\' || isLineBreak(c); }, "-");
    // Dropping leading dots keeps the file from being hidden. A title of only dots and blanks
    // comes out empty, which save refuses.
    return trimmedBy(named, [](char32_t c) { return c == '.' || isBlank(c); });
}

}  // namespace

fs::path ChatCommands::directory() { return Config::configDir() / "commands"; }

std::vector<ChatCommands::Command> ChatCommands::builtIn() {
    return {
        {localised("Decisions", "Что решили"),
         localised("List what was decided, each with who decided it where that was said.",
                   "Перечисли, что было решено и кто это решил, если об этом сказано."),
         false},
        {localised("My promises", "Что я обещал"),
         localised("List what I promised to do, with deadlines where they were named.",
                   "Перечисли, что я обещал сделать, и сроки, если они названы."),
         false},
        {localised("Tasks by person", "Задачи по людям"),
         localised("List the tasks that came up, grouped by who is responsible.",
                   "Перечисли задачи, сгруппировав их по ответственным."),
         false},
        {localised("Follow-up email", "Письмо с итогами"),
         localised("Write a short follow-up email to the participants: what we discussed, what we decided, and who "
                   "does what next. Without citations.",
                   "Напиши короткое письмо участникам: что обсудили, что решили, кто что делает дальше. Без ссылок "
                   "на время."),
         false},
        {localised("Open questions", "Открытые вопросы"),
         localised("List the questions that were left without an answer.",
                   "Перечисли вопросы, которые остались без ответа."),
         false},
        {localised("Risks", "Риски"),
         localised("List the risks and worries people mentioned, and what was said about each.",
                   "Перечисли риски и опасения, о которых говорили, и что о них сказано."),
         false},
    };
}

std::vector<ChatCommands::Command> ChatCommands::own() {
    std::vector<Command> out;
    const fs::path folder = directory();
    const platform::OpenFolder listed(folder);
    for (const auto& entry : listed.entries()) {
        const std::string& name = entry.name;
        // The extension follows the last dot that does not start the name.
        size_t dot = name.rfind('.');
        // "Plan.v2.md" has its last dot at 7 and is taken, with the title "Plan.v2"; ".md" has it
        // at 0 and is skipped. The comparison is exact, so "Plan.MD" is not listed.
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") continue;
        // The user's own files: a link to a prompt kept elsewhere counts.
        auto bytes = platform::readFile(folder / name);
        if (!bytes || !text::isValidUtf8(*bytes)) continue;
        out.push_back({name.substr(0, name.size() - 3), std::move(*bytes), true});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Command& a, const Command& b) { return text::compareNames(a.title, b.title) < 0; });
    return out;
}

bool ChatCommands::save(const std::string& title, const std::string& prompt) {
    // Different titles can end in one file: "a/b" and "a:b" both go to "a-b.md".
    const std::string name = fileNameOf(title);
    // The blank test only decides whether to refuse; an accepted prompt is stored untrimmed.
    if (name.empty() || isBlankText(prompt)) return false;
    try {
        // The folder may not exist before the first save, so it is made ahead of the write.
        platform::createDirectories(directory(), platform::privateFolderMode);
        platform::AtomicWriteOptions options;
        options.createParents = std::nullopt;
        platform::writeFileAtomically(directory() / (name + ".md"), prompt, options);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ChatCommands::remove(const std::string& title) {
    // Titles come from file names in the folder; anything naming another
    // place is not one of them.
    if (title.find('/') != std::string::npos || title.find('\0') != std::string::npos) return;
    // With an error code the call reports instead of throwing, so a file already gone passes in
    // silence.
    std::error_code ignored;
    fs::remove(directory() / (title + ".md"), ignored);
}

}  // namespace scribwell
