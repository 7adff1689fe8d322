#pragma once
// Whether the widget with the keyboard focus, in whatever application, is a
// password field. The desktop's accessibility bus tells: the applications
// report each focus change, and the focused object's role says "password
// text". Without an accessibility bus (or when it doesn't answer in time)
// the answer is "no". Main thread only.
#include <chrono>
#include <memory>

namespace platform {

class FocusedField {
public:
    // `limit`: how long any one question to the bus may take.
    explicit FocusedField(std::chrono::milliseconds limit = std::chrono::milliseconds(300));
    ~FocusedField();
    FocusedField(const FocusedField&) = delete;
    FocusedField& operator=(const FocusedField&) = delete;

    // Joins the accessibility bus (only one that is already running) and
    // asks the applications to report focus changes. False without one;
    // true at once when already started.
    bool start();
    void stop();
    bool isStarted() const;

    // Whether the focused widget is a password field; false when not known.
    bool isPassword();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
