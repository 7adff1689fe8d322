/*
 * Scans a desktop entry line by line for the two version keys, looking only inside its main group.
 */
#include "scribwell/core/Support/BundleInfo.h"

#include <sstream>

#include "platform/fs/AtomicFile.h"

namespace scribwell {

BundleInfo BundleInfo::read(const std::filesystem::path& desktopEntry) {
    BundleInfo info;
    auto bytes = platform::readFile(desktopEntry, 1 << 20);
    if (!bytes) return info;
    std::istringstream lines(*bytes);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line)) {
        // A file with CRLF line ends would otherwise never match the group header.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Spaces around the sign are dropped: "X-Vesk-Build = 120" gives "120". Spaces after the
        // value stay.
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // A repeated key overwrites the earlier value, so the last one counts.
        if (key == "X-Vesk-Version") info.shortVersion = value;
        if (key == "X-Vesk-Build") info.build = value;
    }
    return info;
}

}  // namespace scribwell
