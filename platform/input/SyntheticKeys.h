#pragma once
// Key presses this program sends into the front window (the X test
// extension), each noted as its own so that the key observer reports it
// marked and the dictation key's grab lets it through.
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace SyntheticKeys {

// Whether keys can be sent: an X display with the test extension.
bool available();
// Sends Control+V (press and release) to the focused window; false when it can't.
bool postPaste();
// Sends one key by its X key symbol name with the given modifier symbol names
// held ("Control_L", "Shift_L"…); false when it can't.
bool post(const std::string& keysymName, const std::vector<std::string>& modifierNames = {});

// One reader's record of the keys this process sends: every key sent while
// the ledger exists is noted in it, and a key event the reader sees is
// claimed as this process's own once. Each reader keeps a ledger of its own,
// so one reader's claim doesn't hide the key from another. A noted key that
// the reader never sees is forgotten after a few seconds, so it can't mark a
// later press of the user's.
class Ledger {
public:
    Ledger();
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Whether a key event (X key code, press or release) is one this process sent.
    bool claim(unsigned keycode, bool press);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace SyntheticKeys

}  // namespace platform
