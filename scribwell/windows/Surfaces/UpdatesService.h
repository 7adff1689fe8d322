#pragma once
// Application updates, as the controller uses them. Linux packages are
// updated by the system, so the standard build has none; the controller then
// hides the updates item.
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

class UpdatesService {
public:
    virtual ~UpdatesService() = default;
    // A downloaded update's version.
    std::function<void(const std::string& version)> onReady;
    // Set by the controller: whether a recording is under way.
    std::function<bool()> isRecording;
    // Whether an update machinery runs at all.
    virtual bool available() const = 0;
    // The version installed at the last quit, forgotten once read.
    virtual std::optional<std::string> takeJustInstalled() = 0;
    virtual void showUpdated(const std::string& version) = 0;
    // The update banner, and closing it so that its announcement waits.
    virtual bool bannerOnScreen() const = 0;
    virtual void closeBannerOwingAnnouncement(double fadeSeconds) = 0;
    virtual std::optional<std::string> readyVersion() const = 0;
    virtual void checkOrInstall() = 0;
    // After a recording: a postponed install or the owed announcement.
    virtual void recordingDidFinish() = 0;
};

}  // namespace scribwell
