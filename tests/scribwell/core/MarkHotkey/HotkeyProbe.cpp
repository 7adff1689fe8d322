// Runs on a private X server: registers the mark key, presses keys through
// XTest from a second connection, and prints what happened, one fact a line.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "scribwell/core/MarkHotkey/MarkHotkey.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

Display* keyboard = nullptr;

void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, symbol), down ? True : False, CurrentTime);
}

// Control-Alt-M: press the modifiers, press M (`repeats` more times while held), release all.
void pressMark(int repeats = 0) {
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_m, true);
    for (int i = 0; i < repeats; ++i) key(XK_m, true);
    key(XK_m, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    XSync(keyboard, False);
}

// Runs the event loop until `done` holds or two seconds pass.
template <class Condition>
void settle(Condition done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // A little longer, for presses that should not come.
    QElapsedTimer extra;
    extra.start();
    while (extra.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    keyboard = XOpenDisplay(nullptr);
    if (!keyboard) {
        std::printf("no display\n");
        return 1;
    }
    const fs::path session = fs::temp_directory_path() / ("mark-hotkey-" + std::to_string(::getpid()));
    fs::create_directories(session);
    // A recording's folder: marks go only into a meeting of the program's.
    std::ofstream(session / "meta.json") << R"({"started": "2026-01-01T09:00:00Z", "files": {}})";
    bool recording = false;
    int presses = 0;

    // Another program holds the combination: the registration is refused and nothing stays installed.
    Display* other = XOpenDisplay(nullptr);
    Window root = DefaultRootWindow(other);
    const KeyCode m = XKeysymToKeycode(other, XK_m);
    XGrabKey(other, m, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    // The display's own grab, whatever else the environment offers.
    scribwell::MarkHotkey hotkey(platform::InputLayer::x11);
    hotkey.onPress = [&] {
        ++presses;
        // The mark action: a mark only while a recording runs.
        if (recording) scribwell::MeetingNotes::addMark(presses * 1000, session);
    };
    auto reach = [&] { return hotkey.reach() == scribwell::MarkKeyReach::works ? "works" : "notRegistered"; };
    const int refused = hotkey.start();
    std::printf("refused start %d, handler %d, reach %s\n", refused, int(hotkey.hasHandler()), reach());
    XUngrabKey(other, m, ControlMask | Mod1Mask, root);
    XSync(other, False);
    XCloseDisplay(other);

    // The next start registers it.
    const int started = hotkey.start();
    std::printf("start %d, reach %s\n", started, reach());
    std::printf("start again %d\n", hotkey.start());

    pressMark();
    settle([&] { return presses >= 1; });
    std::printf("presses without recording %d, marks file %d\n", presses, int(fs::exists(session / "marks.json")));

    recording = true;
    pressMark(3);  // held down: the repeats are no new presses
    settle([&] { return presses >= 2; });
    std::printf("presses %d, marks %zu\n", presses, scribwell::MeetingNotes::readMarks(session).size());

    // M alone, or with other modifiers, is no mark.
    key(XK_m, true);
    key(XK_m, false);
    key(XK_Shift_L, true);
    pressMark();
    key(XK_Shift_L, false);
    XSync(keyboard, False);
    settle([] { return false; });
    std::printf("after other keys %d\n", presses);

    fs::remove_all(session);
    XCloseDisplay(keyboard);
    return 0;
}
