#pragma once
// A stand-in for the desktop's accessibility: "org.a11y.Bus" on the test's
// session bus hands out the address of a private accessibility bus, where a
// registry notes the events listened for and one application reports focus
// changes of its objects and answers their roles.
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testinput {

class FakeAccessibility {
public:
    explicit FakeAccessibility(const std::string& sessionAddress);
    ~FakeAccessibility();
    bool ready() const;

    std::vector<std::string> registeredEvents() const;
    // The application's objects (paths below /org/a11y/atspi/accessible) and their roles.
    void setRole(const QString& path, unsigned role);
    // The object at `path` takes (or loses) the keyboard focus.
    void focus(const QString& path, bool gained = true);
    // The objects whose role was asked, in order (a listener asks as the
    // focus reaches one).
    std::vector<QString> rolesAsked() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace testinput
