#pragma once
// Failures of the media layer: opening, decoding, encoding or writing audio.
#include <stdexcept>
#include <string>

namespace platform {

class MediaError : public std::runtime_error {
public:
    explicit MediaError(const std::string& what) : std::runtime_error(what) {}
};

// Text of an FFmpeg error code.
std::string ffmpegErrorText(int code);
// Silences FFmpeg's own log output (once per process).
void quietFfmpegLogs();

}  // namespace platform
