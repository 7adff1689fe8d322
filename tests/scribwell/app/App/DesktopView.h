#pragma once
// A program's windows as the window manager and the taskbar of a private X
// display see them, read from a connection of the test's own.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace apptest {

struct DesktopWindow {
    unsigned long id = 0;
    std::string title;
    // "normal", "utility", "dialog"…: the window's kind as the toolkit names it.
    std::string type;
    bool viewable = false;  // mapped and on screen
    // ICCCM WM_STATE as the manager set it: 1 normal, 3 iconic; none while
    // the window is withdrawn.
    std::optional<long> wmState;
    bool listed = false;  // in the manager's _NET_CLIENT_LIST: what a taskbar shows
    bool hidden = false;  // _NET_WM_STATE_HIDDEN
    // On screen with nothing drawn: every pixel the same.
    bool blank = false;
};

class DesktopView {
public:
    explicit DesktopView(const std::string& display);
    ~DesktopView();
    DesktopView(const DesktopView&) = delete;
    DesktopView& operator=(const DesktopView&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The top-level windows of process `pid`, mapped or not.
    std::vector<DesktopWindow> windowsOf(pid_t pid) const;
    // An X11 system tray (a panel's notification area) runs on the display.
    bool hasSystemTray() const;
    // Asks the window manager to bring `window` up and give it the keyboard,
    // as a click on it in a taskbar does.
    void activate(unsigned long window) const;
    // The window the manager says has the keyboard.
    std::optional<unsigned long> active() const;
    // The time of the last key or click the program that owns `window` took
    // in on it (_NET_WM_USER_TIME, on the window the program names for it),
    // as the X server's clock stamped the event.
    std::optional<unsigned long> userTime(unsigned long window) const;
    // Waits until the window manager has dealt with everything sent to it
    // before: maps a window of its own and waits for the manager to list it.
    bool settle(std::chrono::milliseconds limit) const;

private:
    void* display_ = nullptr;  // the Xlib connection
};

// "<title> [<type>] viewable=… state=… listed=… hidden=… blank=…" a line.
std::string describe(const std::vector<DesktopWindow>& windows);

}  // namespace apptest
