#include "platform/media/FfmpegCodecs.h"

#include <mutex>

#include "platform/loader/BundledLibrary.h"

namespace platform {

const FfmpegCodecs& FfmpegCodecs::shared() {
    static std::mutex mutex;
    static const FfmpegCodecs* codecs = nullptr;
    std::lock_guard lock(mutex);
    if (codecs) return *codecs;
    std::optional<std::filesystem::path> buildPath;
#ifdef SCRIBWELL_FFMPEG_LIBRARY_BUILD_PATH
    buildPath = std::filesystem::path(SCRIBWELL_FFMPEG_LIBRARY_BUILD_PATH);
#endif
    try {
        auto entry = reinterpret_cast<FfmpegCodecsEntry>(
            BundledLibrary::entry(libraryFileName, entryName, "the audio codecs", buildPath));
        codecs = entry(interfaceVersion);
    } catch (const BundledLibraryError& e) {
        throw MediaError(e.what());
    }
    if (!codecs)
        throw MediaError(std::string("Can't load the audio codecs: ") + libraryFileName +
                         " belongs to another version of the program; reinstall the program");
    // Failures reach callers as MediaError; FFmpeg's own chatter on standard
    // error would only repeat them.
    codecs->quietLogs();
    return *codecs;
}

std::string ffmpegErrorText(int code) { return FfmpegCodecs::shared().errorText(code); }

void quietFfmpegLogs() { FfmpegCodecs::shared(); }

}  // namespace platform
