#include "platform/media/FfmpegCodecs.h"

#include "platform/loader/BundledLibrary.h"

namespace platform {

const FfmpegCodecs& FfmpegCodecs::shared() {
    try {
        // Failures reach callers as MediaError; FFmpeg's own chatter on
        // standard error would only repeat them.
        return BundledLibrary::table<FfmpegCodecs>("the audio codecs",
                                                   [](const FfmpegCodecs& codecs) { codecs.quietLogs(); });
    } catch (const BundledLibraryError& e) {
        throw MediaError(e.what());
    }
}

std::string ffmpegErrorText(int code) { return FfmpegCodecs::shared().errorText(code); }

void quietFfmpegLogs() { FfmpegCodecs::shared(); }

}  // namespace platform
