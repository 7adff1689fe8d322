#pragma once
// A window manager on a test's own X display: openbox with its stock
// settings, in a home of its own. It frames windows, keeps minimised
// (iconic) ones and lists the windows it manages on the root window, as a
// taskbar reads them.
#include <sys/types.h>

#include <memory>
#include <string>

namespace testsupport {

class TempDir;

class WindowManager {
public:
    // Starts it on `display` and waits until it has taken the screen.
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // It manages the display.
    bool running() const { return running_; }

    // An openbox binary is installed.
    static bool available();

private:
    std::unique_ptr<TempDir> home_;
    pid_t pid_ = -1;
    bool running_ = false;
};

}  // namespace testsupport
