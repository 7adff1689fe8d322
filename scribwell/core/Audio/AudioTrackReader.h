#pragma once
// One recorded track read as mono 32-bit float at a chosen rate, in pieces,
// together with where it starts on the recording's common time line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class MonoAudioStream;
}

namespace scribwell {

class AudioTrackReader {
public:
    class ReadError : public std::runtime_error {
    public:
        enum class Kind { unreadable, empty, unsupported, failed };
        static ReadError unreadable(const std::filesystem::path& url, std::optional<std::string> error = std::nullopt);
        static ReadError empty(const std::filesystem::path& url);
        static ReadError unsupported(const std::filesystem::path& url);
        static ReadError failed(const std::filesystem::path& url, const std::string& error);

        Kind kind() const { return kind_; }
        const std::filesystem::path& url() const { return url_; }

    private:
        ReadError(Kind kind, std::filesystem::path url, const std::string& text)
            : std::runtime_error(text), kind_(kind), url_(std::move(url)) {}
        Kind kind_;
        std::filesystem::path url_;
    };

    // `rate` absent: the file's own rate. `offset` in seconds; negative counts
    // as 0. Throws ReadError.
    AudioTrackReader(const std::filesystem::path& url, std::optional<double> rate, double offset);
    ~AudioTrackReader();
    AudioTrackReader(const AudioTrackReader&) = delete;
    AudioTrackReader& operator=(const AudioTrackReader&) = delete;

    const std::filesystem::path& url() const { return url_; }
    double sourceRate() const { return sourceRate_; }
    double outputRate() const { return outputRate_; }
    // First frame of the track on the output time line.
    int64_t start() const { return start_; }
    // The track's length in frames of the output rate.
    int64_t length() const { return length_; }
    bool spent() const { return spent_; }

    // 1 to `maxFrames` frames, or nothing when no more audio comes. The last
    // frames are still returned by the call that meets the end. Throws
    // ReadError (failed) when the file breaks off; the reader is spent then.
    std::optional<std::vector<float>> next(uint32_t maxFrames);

private:
    std::filesystem::path url_;
    double sourceRate_ = 0;
    double outputRate_ = 0;
    int64_t start_ = 0;
    int64_t length_ = 0;
    bool spent_ = false;
    std::unique_ptr<platform::MonoAudioStream> stream_;
};

}  // namespace scribwell
