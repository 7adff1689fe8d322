#pragma once
// Ready-made questions for the meeting chat: six built in, and the user's
// own, one ".md" file each (the title is the file name, the prompt its
// bytes) in "commands" inside the configuration folder.
#include <filesystem>
#include <string>
#include <vector>

namespace scribwell {

class ChatCommands {
public:
    struct Command {
        std::string title;
        std::string prompt;
        bool isOwn = false;
        bool operator==(const Command&) const = default;
    };

    // "~/.config/vesk-scribwell/commands" of the current home.
    static std::filesystem::path directory();

    // In the interface language in force now.
    static std::vector<Command> builtIn();
    // Sorted by title as people sort names; empty when the folder can't be read.
    static std::vector<Command> own();
    // False when the title or prompt is refused or the write failed.
    static bool save(const std::string& title, const std::string& prompt);
    // Removes that command's file. A title that is not a plain file name in
    // the folder (it holds "/") is ignored. Never fails outward.
    static void remove(const std::string& title);
};

}  // namespace scribwell
