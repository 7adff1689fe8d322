#pragma once
// A hand on a private X display, from a connection of its own: finds a
// program's shown top-level windows by their titles, and clicks and types
// into them through the test extension, as a user's pointer and keyboard do.
#include <QPoint>
#include <QRect>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

class ScreenHand {
public:
    explicit ScreenHand(const std::string& display);
    ~ScreenHand();
    ScreenHand(const ScreenHand&) = delete;
    ScreenHand& operator=(const ScreenHand&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The frame of the shown top-level window titled `title` (with the
    // program's name after it or not).
    std::optional<QRect> frameOf(const std::string& title) const;
    // Every shown top-level window, "<title> <x>,<y> <w>x<h>" a line: for
    // the message of a test that did not find one.
    std::string shown() const;
    // The frame of the top-level window that has the keyboard, if any.
    std::optional<QRect> focused() const;
    void moveTo(QPoint at);
    void click(QPoint at);
    // Lower-case letters and spaces, one key each.
    void type(const std::string& text);
    // Keys held together, by their X names ("Control_L", "Return"): pressed
    // in order, released the other way round.
    void chord(const std::vector<std::string>& keys);

private:
    std::vector<std::pair<std::string, QRect>> windows() const;

    void* display_ = nullptr;  // the Xlib connection
};

}  // namespace apptest
