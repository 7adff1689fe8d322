#pragma once
// A private X display for one test (or suite): Xvfb on the first free
// display number, with the record and test extensions it carries by default.
// Sets DISPLAY for the life of the object (and restores it after).
#include <sys/types.h>

#include <string>

namespace testsupport {

class XvfbServer {
public:
    // `screen` is the screen's size and depth, "<width>x<height>x<depth>".
    explicit XvfbServer(const std::string& screen = "1024x768x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":<n>"
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

    // An Xvfb binary is installed.
    static bool available();

private:
    std::string display_;
    pid_t pid_ = -1;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace testsupport
