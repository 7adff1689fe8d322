#pragma once
// Named requests between copies of the program of one user, carried as
// D-Bus signals on the session bus. A request has a name (for example
// "veskapp.scribwell.activate") and an object text (for example a UUID that
// the answer repeats).
//
// Every copy of every user on a shared bus could send such a signal, so an
// observer only hears senders that run as the same user as this process.
#include "platform/ipc/DistributedObservation.h"
#include <QString>
#include <functional>
#include <memory>

namespace platform {

class DistributedNotifications {
public:
    // The bus path and interface that carry the requests.
    static const char* const path;
    static const char* const interface;
    static const char* const member;

    // Whether this process has a session bus at all.
    static bool available();

    // Sends one request; false when there is no session bus or the send failed.
    static bool post(const QString& name, const QString& object);

    using Observation = DistributedObservation;

    // Calls `callback` on the thread that owns the event loop (the main
    // thread) for every request named `name` from a sender of this user.
    static std::unique_ptr<Observation> observe(const QString& name,
                                                std::function<void(const QString& object)> callback);

    // Whether the bus reports that `sender` (a unique bus name) runs as this
    // process's user.
    static bool senderIsSameUser(const QString& sender);

    // A well-known bus name stands for "a copy is running": its owner is
    // known to the bus at once, so nobody has to wait for an answer that
    // will never come.
    // Takes `name` for this process until it ends; false when another
    // connection holds it or there is no session bus.
    static bool claimName(const QString& name);
    // Whether a process of this user holds `name` now.
    static bool nameIsHeld(const QString& name);
};

}  // namespace platform
