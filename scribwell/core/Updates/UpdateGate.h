#pragma once
// What stands between the update machinery and a running recording: a
// relaunch held back, a downloaded update waiting to be installed, and an
// announcement owed for when the recording ends. Main thread only.
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

struct UpdateGate {
    struct Ready {
        std::string version;
        // Installs and relaunches at once.
        std::function<void()> install;
    };

    explicit UpdateGate(std::function<bool()> isRecording) : isRecording(std::move(isRecording)) {}

    // False once the controller is gone.
    std::function<bool()> isRecording;
    std::function<void()> postponedInstall;
    std::optional<Ready> ready;
    bool announcementOwed = false;
};

}  // namespace scribwell
