/*
 * Finds a track name that is no plain file name and words the message about it. in() puts the
 * texts under "files" through isPlainFileName() and returns the first that fails; both message
 * functions escape the track they are given before quoting it.
 */
#include "scribwell/core/Sessions/OutsideTrack.h"

#include "platform/text/PrintableText.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

bool OutsideTrack::isPlainFileName(std::string_view name) {
    // The test is on the text alone: "..a.caf" passes, since only the exact "." and ".." are
    // refused, while "sub/mic.caf" fails on its slash.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> OutsideTrack::in(const nlohmann::json& record) {
    if (!record.is_object()) return std::nullopt;
    auto files = record.find("files");
    if (files == record.end() || !files->is_object()) return std::nullopt;
    // Values that aren't text are passed over.
    for (const auto& [key, value] : files->items())
        if (value.is_string() && !isPlainFileName(value.get_ref<const std::string&>())) return value.get<std::string>();
    return std::nullopt;
}

std::string OutsideTrack::description(std::string_view track) {
    return "its meta.json names a track outside its folder (\"" + platform::PrintableText::escaped(track) + "\")";
}

std::string OutsideTrack::described(std::string_view track) {
    const std::string shown = platform::PrintableText::escaped(track);
    return localised("its meta.json names a track outside its folder (\"" + shown + "\")",
                     "её meta.json указывает на дорожку вне её папки (\"" + shown + "\")");
}

}  // namespace scribwell
