#pragma once
// What the cloud engines need to know of an audio file before they send it.
#include <filesystem>
#include <string>

#include "platform/media/MediaError.h"

namespace scribwell {

// The file can't be read as audio of any length: nothing is sent for it.
class CorruptAudioFile : public platform::MediaError {
public:
    explicit CorruptAudioFile(std::filesystem::path path)
        : platform::MediaError("the audio file " + path.string() + " is corrupt or empty"), path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class CloudAudio {
public:
    // Seconds of audio. Throws CorruptAudioFile unless it is a finite number
    // above zero (an unopenable file included).
    static double duration(const std::filesystem::path& file);
    // Seconds of audio, 0 when the file can't be opened or read.
    static double durationOrZero(const std::filesystem::path& file);
    // Channels of the decoded audio. Throws platform::MediaError.
    static int channelCount(const std::filesystem::path& file);
};

// A file removed when this goes out of scope (failures ignored).
class ScratchFile {
public:
    explicit ScratchFile(std::filesystem::path path = {}) : path_(std::move(path)) {}
    ~ScratchFile() { remove(); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void remove();
    // Removes the current file and takes charge of `path`.
    void reset(std::filesystem::path path) {
        remove();
        path_ = std::move(path);
    }

    // A new empty 0600 file in the private scratch folder, "<prefix>...<suffix>".
    static std::filesystem::path create(const std::string& prefix, const std::string& suffix);

private:
    std::filesystem::path path_;
};

// One progress line "<service>: <text>" on standard error.
void cloudProgressLine(const std::string& service, const std::string& text);

}  // namespace scribwell
