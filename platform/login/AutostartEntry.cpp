/*
 * Builds the text of a desktop entry and writes or removes its file. The command passes through
 * two layers: quoteArgument treats each argument, then escapeValue treats the joined line. That
 * order must stay, because a reader undoes the string escapes first and the quoting second.
 */
#include "platform/login/AutostartEntry.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"

namespace platform {
namespace {
// Any of these puts the whole argument in quotes. The percent sign is absent because doubling it
// is enough: 50% becomes 50%% without quotes.
bool reserved(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~':
        case '|': case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
            return true;
        default:
            return false;
    }
}

// The escapes of a string value: applied after the Exec quoting.
std::string escapeValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}
}  // namespace

std::string AutostartEntry::quoteArgument(std::string_view argument) {
    // An empty argument would vanish from the joined line if it were not written as a pair of
    // quotes.
    bool quote = argument.empty();
    for (char c : argument) quote = quote || reserved(c);
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Inside the quotes just these four need a backslash; a space or a semicolon stands as it
        // is.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string AutostartEntry::execValue(const std::vector<std::string>& command) {
    std::string joined;
    for (const auto& argument : command) {
        if (!joined.empty()) joined += ' ';
        joined += quoteArgument(argument);
    }
    // The backslashes added by quoting are doubled here: a$b is "a\$b" after quoting and "a\\$b"
    // in the file. A backslash in an argument ends up as four.
    return escapeValue(joined);
}

std::string AutostartEntry::fileText() const {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    // Escaping keeps the value on one line, so a line break in the name can't begin another key.
    text += "Name=" + escapeValue(name) + "\n";
    if (!comment.empty()) text += "Comment=" + escapeValue(comment) + "\n";
    text += "Exec=" + execValue(command) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

void AutostartEntry::write(const std::filesystem::path& file) const {
    writeFileAtomically(file, fileText(), AtomicWriteOptions{privateFileMode, false, privateFolderMode});
}

bool AutostartEntry::remove(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    // Saved first, because building the message may change errno.
    int error = errno;
    throw FileError("couldn't remove " + file.string() + ": " + std::strerror(error), error);
}

}  // namespace platform
