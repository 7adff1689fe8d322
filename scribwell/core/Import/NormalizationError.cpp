/*
 * Builds the four kinds of normalization error, each carrying the file's path and a message that
 * gives only its last component, so an import failure shows no folder names.
 */
#include "scribwell/core/Import/NormalizationError.h"

namespace scribwell {

namespace {
// Appends the underlying cause when there is one, as in "can't read talk.mp4: no such file";
// without a cause the text stays as it is.
std::string withError(std::string text, const std::optional<std::string>& error) {
    if (error) text += ": " + *error;
    return text;
}
}  // namespace

NormalizationError NormalizationError::noAudioTrack(const std::filesystem::path& url) {
    return {Kind::noAudioTrack, url, url.filename().string() + " has no audio track"};
}

NormalizationError NormalizationError::invalidDuration(const std::filesystem::path& url) {
    return {Kind::invalidDuration, url, url.filename().string() + " has no playable duration"};
}

NormalizationError NormalizationError::unreadable(const std::filesystem::path& url, std::optional<std::string> error) {
    return {Kind::unreadable, url, withError("can't read " + url.filename().string(), error)};
}

NormalizationError NormalizationError::unwritable(const std::filesystem::path& url, std::optional<std::string> error) {
    return {Kind::unwritable, url, withError("can't write " + url.filename().string(), error)};
}

}  // namespace scribwell
