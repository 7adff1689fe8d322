#include "scribwell/core/MarkHotkey/MarkHotkey.h"

#include <string>

#include "platform/fs/StandardError.h"
#include "platform/input/PortalShortcut.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {
// Said once per process, on standard error: marks still come from the pill and the notes.
void sayOnce(bool& told, const std::string& line) {
    if (told) return;
    told = true;
    platform::writeStandardError(line);
}
bool toldNoDisplay = false;
bool toldNoWay = false;
const char* const noWayLine =
    "the mark key Ctrl+Alt+M is unavailable: this desktop offers neither an X11 display nor the global shortcuts "
    "portal\n";
}  // namespace

MarkHotkey::MarkHotkey(std::optional<platform::InputLayer> layer) : layer_(layer) {}

MarkHotkey::~MarkHotkey() = default;

bool MarkHotkey::isRegistered() const { return key_.isRegistered() || (portal_ && portal_->isBound()); }

bool MarkHotkey::hasHandler() const { return key_.hasHandler() || (portal_ && !portalRefused_); }

bool MarkHotkey::start() {
    if (key_.isRegistered()) return true;
    // Asked of the desktop already: its answer is awaited or was yes.
    if (portal_ && !portalRefused_) return true;
    if (!layer_) layer_ = platform::chooseInputLayer();
    switch (*layer_) {
        case platform::InputLayer::x11: return startOnDisplay();
        case platform::InputLayer::portals: return startThroughPortal();
        case platform::InputLayer::none: break;
    }
    sayOnce(toldNoWay, noWayLine);
    setReach(MarkKeyReach::unavailable);
    return false;
}

bool MarkHotkey::startOnDisplay() {
    const bool installed = key_.installHandler([this] {
        if (onPress) onPress();
    });
    if (!installed) {
        sayOnce(toldNoDisplay, "the mark key Ctrl+Alt+M is unavailable: there is no X11 display\n");
        setReach(MarkKeyReach::unavailable);
        return false;
    }
    if (key_.registerKey(keyName, modifiers)) {
        setReach(MarkKeyReach::works);
        return true;
    }
    // Another program holds the combination: nothing stays installed.
    key_.removeHandler();
    setReach(MarkKeyReach::notRegistered);
    return false;
}

bool MarkHotkey::startThroughPortal() {
    // A session the desktop refused goes; it is asked afresh.
    portal_.reset();
    portalRefused_ = false;
    auto portal = std::make_unique<platform::PortalShortcut>();
    const bool asked = portal->start(
        {portalId, localised("Mark an important moment", "Отметить важный момент"), portalTrigger},
        [this](bool pressed) {
            // The release of the key is no second mark.
            if (pressed && onPress) onPress();
        },
        [this](const std::string& why) { refusedByDesktop(why); });
    if (!asked) {
        // The portal left the bus since the layer was chosen.
        sayOnce(toldNoWay, noWayLine);
        setReach(MarkKeyReach::unavailable);
        return false;
    }
    portal_ = std::move(portal);
    setReach(MarkKeyReach::works);
    return true;
}

void MarkHotkey::refusedByDesktop(const std::string& why) {
    // The session is left as it is until the next start replaces it: this
    // runs inside its own answer.
    portalRefused_ = true;
    platform::writeStandardError("the desktop did not bind the mark key: " + why + "\n");
    setReach(MarkKeyReach::notRegistered);
}

void MarkHotkey::setReach(MarkKeyReach reach) {
    if (reach == reach_) return;
    reach_ = reach;
    if (onReachChange) onReachChange();
}

}  // namespace scribwell
