/*
 * Turns key symbol names into key codes and sends them as X test events over one shared
 * connection, noting each event in the ledgers in force. A reader that later sees the event asks
 * its own ledger, which strikes out one matching record. Locks are taken in the order display,
 * ledger list, single ledger. Since claim takes just the last of these, a reader can go on
 * claiming while a post is under way.
 */
#include "platform/input/SyntheticKeys.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "platform/env/Environment.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::SyntheticKeys {

// Events sent and not yet seen by this ledger's reader. Entries older than a
// few seconds are forgotten, so one that the reader never saw can't mark a
// real press later.
struct Ledger::Impl {
    struct Sent {
        unsigned keycode;
        bool press;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex;
    std::deque<Sent> sent;

    // The caller holds the mutex. Entries are appended in time order, so the loop can stop at the
    // first one that is young enough.
    void forgetOld(std::chrono::steady_clock::time_point now) {
        while (!sent.empty() && now - sent.front().at > std::chrono::seconds(5)) sent.pop_front();
    }
};

namespace {

// Every ledger in force; each sent event is noted in all of them.
std::mutex ledgersMutex;
std::vector<std::shared_ptr<Ledger::Impl>> ledgers;

void note(unsigned keycode, bool press) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(ledgersMutex);
    for (const auto& ledger : ledgers) {
        std::lock_guard inner(ledger->mutex);
        ledger->forgetOld(now);
        ledger->sent.push_back({keycode, press, now});
    }
}

// One connection for sending, opened on first use.
std::mutex displayMutex;
Display* display() {
    // The initialiser runs once, so a failure is kept as well: after a null result, later calls
    // don't try again. Callers hold displayMutex, because the connection is shared between
    // threads.
    static Display* shared = [] () -> Display* {
        auto name = Environment::get("DISPLAY");
        if (!name || name->empty()) return nullptr;
        Display* d = XOpenDisplay(name->c_str());
        if (!d) return nullptr;
        int event, error, major, minor;
        if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
            XCloseDisplay(d);
            return nullptr;
        }
        return d;
    }();
    return shared;
}

}  // namespace

bool available() {
    std::lock_guard lock(displayMutex);
    return display() != nullptr;
}

bool post(const std::string& keysymName, const std::vector<std::string>& modifierNames) {
    std::lock_guard lock(displayMutex);
    Display* d = display();
    if (!d) return false;
    // Every name is resolved before the first event goes out, so an unknown name, or a symbol that
    // no key carries, returns false with nothing left pressed.
    std::vector<unsigned> codes;
    for (const auto& name : modifierNames) {
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (!code) return false;
        codes.push_back(code);
    }
    const KeySym sym = XStringToKeysym(keysymName.c_str());
    const KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!key) return false;
    auto send = [&](unsigned code, bool press) {
        // Noted before it is sent: a reader on another thread could otherwise see the event and
        // find no record to claim.
        note(code, press);
        XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
    };
    for (unsigned code : codes) send(code, true);
    send(key, true);
    send(key, false);
    // Released in reverse order. With Control_L and Shift_L around v the events are Control down,
    // Shift down, v down, v up, Shift up, Control up.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) send(*it, false);
    // Xlib buffers requests; without the flush the events could wait until some later call on this
    // connection.
    XFlush(d);
    return true;
}

bool postPaste() { return post("v", {"Control_L"}); }

Ledger::Ledger() : impl_(std::make_shared<Impl>()) {
    std::lock_guard lock(ledgersMutex);
    ledgers.push_back(impl_);
}

Ledger::~Ledger() {
    std::lock_guard lock(ledgersMutex);
    std::erase(ledgers, impl_);
}

bool Ledger::claim(unsigned keycode, bool press) {
    std::lock_guard lock(impl_->mutex);
    impl_->forgetOld(std::chrono::steady_clock::now());
    // Takes the oldest match and erases just that one, so two equal presses need two claims.
    for (auto it = impl_->sent.begin(); it != impl_->sent.end(); ++it)
        if (it->keycode == keycode && it->press == press) {
            impl_->sent.erase(it);
            return true;
        }
    return false;
}

}  // namespace platform::SyntheticKeys
