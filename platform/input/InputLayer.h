#pragma once
// Which desktop layer watches and sends keys for this program: the X
// display's record and test extensions, the desktop portals of a Wayland
// session (global shortcuts for the key, remote desktop for the paste), or
// none. A Wayland session that offers the portals uses them, since keys of
// its native windows never reach the X layer; otherwise X first, then the
// portals.
namespace platform {

enum class InputLayer { x11, portals, none };

struct InputLayerFacts {
    bool waylandSession = false;  // XDG_SESSION_TYPE "wayland" or WAYLAND_DISPLAY set
    bool x11 = false;             // an X display with the test extension
    bool portals = false;         // the global-shortcuts portal is offered
};

InputLayer chooseInputLayer(const InputLayerFacts& facts);

// The choice for this desktop (asks the portal only when needed).
InputLayer chooseInputLayer();

}  // namespace platform
