#pragma once
// Starting a program when the user logs in: an XDG autostart desktop entry
// ("<config>/autostart/<name>.desktop") that the session starts at login.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class AutostartEntry {
public:
    std::string name;
    std::string comment;
    // The program and its arguments, unquoted.
    std::vector<std::string> command;

    // One argument as the Exec key wants it: bare when it holds no reserved
    // character, else in double quotes with `"`, `` ` ``, `$` and `\` escaped;
    // `%` is doubled (it starts a field code).
    static std::string quoteArgument(std::string_view argument);
    // The Exec value as written in the file: the quoted arguments joined by
    // spaces, then the escapes of a string value applied (backslash, line
    // breaks, tabs).
    static std::string execValue(const std::vector<std::string>& command);

    // The whole file.
    std::string fileText() const;

    // Writes the entry atomically, creating missing folders. Throws platform::FileError.
    void write(const std::filesystem::path& file) const;
    // Removes the entry; false when there was none. Throws platform::FileError.
    static bool remove(const std::filesystem::path& file);
};

}  // namespace platform
