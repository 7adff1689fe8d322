/*
 * Turns facts about the running desktop into one input layer. Gathering them is kept apart from
 * the choice, which depends on nothing but the facts passed in.
 */
#include "platform/input/InputLayer.h"

#include "platform/env/Environment.h"
#include "platform/input/PortalShortcut.h"
#include "platform/input/SyntheticKeys.h"

namespace platform {

InputLayer chooseInputLayer(const InputLayerFacts& facts) {
    if (facts.waylandSession && facts.portals) return InputLayer::portals;
    if (facts.x11) return InputLayer::x11;
    if (facts.portals) return InputLayer::portals;
    return InputLayer::none;
}

InputLayer chooseInputLayer() {
    InputLayerFacts facts;
    const auto display = Environment::get("WAYLAND_DISPLAY");
    facts.waylandSession = Environment::get("XDG_SESSION_TYPE") == std::optional<std::string>("wayland") ||
                           (display && !display->empty());
    facts.x11 = SyntheticKeys::available();
    // An X session with the test extension skips this call; portals then stays false, which can't
    // change the result, as x11 wins there.
    if (facts.waylandSession || !facts.x11) facts.portals = PortalShortcut::available();
    return chooseInputLayer(facts);
}

}  // namespace platform
