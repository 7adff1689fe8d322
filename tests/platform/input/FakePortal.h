#pragma once
// A stand-in for the desktop portal on a test's session bus: the global
// shortcuts and remote desktop interfaces, answering each request with the
// Response signal of its request object as a desktop does once the user
// has chosen. It notes what it was asked and sends the shortcut's
// activation on request.
#include <QDBusConnection>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace testinput {

class FakePortal {
public:
    struct Offer {
        bool shortcuts = true;
        bool remoteDesktop = true;
        unsigned bindAnswer = 0;   // 0 granted, 1 cancelled by the user, 2 failed
        unsigned startAnswer = 0;  // the remote desktop session's start
        // The user presses the key as the desktop binds it: the press is
        // sent before the binding's answer.
        bool pressWhileBinding = false;
    };
    struct Key {
        int keysym;
        unsigned state;  // 1 pressed, 0 released
        bool operator==(const Key&) const = default;
    };

    FakePortal(const std::string& address, Offer offer);
    ~FakePortal();
    bool ready() const;

    // What it was asked.
    std::vector<std::string> methods() const;
    std::string boundId() const;
    std::string preferredTrigger() const;
    unsigned devicesAsked() const;
    std::vector<Key> keys() const;
    bool bound() const;

    // The bound shortcut goes down or up (`id` another shortcut's name).
    void activate(bool down, const std::string& id = {});
    // The connection it answers and signals on.
    QDBusConnection connection() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace testinput
