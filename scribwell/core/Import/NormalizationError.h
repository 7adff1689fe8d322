#pragma once
// Why a media file could not be probed or converted. The text names the file
// and is what an import failure shows (English only, like the decoder's own).
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace scribwell {

class NormalizationError : public std::runtime_error {
public:
    enum class Kind { noAudioTrack, invalidDuration, unreadable, unwritable };

    static NormalizationError noAudioTrack(const std::filesystem::path& url);
    static NormalizationError invalidDuration(const std::filesystem::path& url);
    static NormalizationError unreadable(const std::filesystem::path& url, std::optional<std::string> error = std::nullopt);
    static NormalizationError unwritable(const std::filesystem::path& url, std::optional<std::string> error = std::nullopt);

    Kind kind() const { return kind_; }
    const std::filesystem::path& url() const { return url_; }
    std::string description() const { return what(); }

private:
    NormalizationError(Kind kind, std::filesystem::path url, const std::string& text)
        : std::runtime_error(text), kind_(kind), url_(std::move(url)) {}

    Kind kind_;
    std::filesystem::path url_;
};

}  // namespace scribwell
