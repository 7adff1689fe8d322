#include "platform/desktop/WithdrawnWindow.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {
xcb_connection_t* applicationDisplay() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// WM_HINTS as the window manager reads it: nine 32-bit fields, of which the
// first holds the flags saying which others count and the third the state
// a window is mapped in.
constexpr uint32_t stateHint = 1u << 1;
constexpr uint32_t normalState = 1;
constexpr size_t hintFields = 9;
}  // namespace

void WithdrawnWindow::comesBackNormal(QWidget* window) {
    if (!window || !window->testAttribute(Qt::WA_WState_Created)) return;
    xcb_connection_t* c = applicationDisplay();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    std::array<uint32_t, hintFields> hints{};
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, hintFields), nullptr);
    if (reply) {
        if (reply->format == 32) {
            const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            const size_t count = std::min<size_t>(xcb_get_property_value_length(reply) / 4, hintFields);
            std::copy(values, values + count, hints.begin());
        }
        std::free(reply);
    }
    hints[0] |= stateHint;
    hints[2] = normalState;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hintFields,
                        hints.data());
    xcb_flush(c);
}

}  // namespace platform
