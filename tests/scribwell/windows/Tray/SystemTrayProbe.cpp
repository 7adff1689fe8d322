// On an X server of the test's own, with no tray watcher on the session bus:
// the program starts with no tray at all, then an X11 system tray (trayer)
// comes up, and the tray item must be made then and docked into it. Prints
// what it saw; exits 0 when the item's window sits, shown, inside the tray.
//
// With "colours": the program's own look is dark, and the tray (a light
// panel) asks for dark icons through its "_NET_SYSTEM_TRAY_COLORS", then
// for light ones; prints whether the icon followed each time.
//
// With "panel light|dark dark|none": the tray's panel is light or dark and
// asks for no colour, and the desktop's scheme is dark or not set; prints
// whether the docked icon stands out from the panel as the screen shows it.
#include <xcb/xcb.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/desktop/DesktopColourScheme.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Tray/MenuBarController.h"
#include "tests/support/TurnEventLoop.h"
#include "tests/scribwell/windows/Tray/IconInk.h"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return found;
}

bool ownedByThisProcess(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pidAtom) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    bool ours = reply && xcb_get_property_value_length(reply) == 4 &&
                *static_cast<uint32_t*>(xcb_get_property_value(reply)) == static_cast<uint32_t>(::getpid());
    std::free(reply);
    return ours;
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

// A window of this process that another client's window holds and shows:
// the tray item docked into the tray. Looked for below the root's children
// (a window of ours directly on the root is no docked item).
bool dockedIntoAnotherClient(xcb_connection_t* c) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pid = atom(c, "_NET_WM_PID");
    bool found = false;
    std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t window, int depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            if (depth > 0 && ownedByThisProcess(c, children[i], pid) && viewable(c, children[i]))
                found = true;
            else if (!(depth == 0 && ownedByThisProcess(c, children[i], pid)))
                walk(children[i], depth + 1);
        }
        std::free(tree);
    };
    walk(root, 0);
    return found;
}

// The tray's window: the owner of the screen's system-tray selection.
xcb_window_t trayWindow(xcb_connection_t* c) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_SYSTEM_TRAY_S0")), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
}

// Sets the colours the tray asks its icons to take: `foreground` for all
// four (foreground, error, warning, success), 16 bits a component.
void askForColour(xcb_connection_t* c, uint16_t foreground) {
    uint32_t values[12];
    for (auto& value : values) value = foreground;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, trayWindow(c), atom(c, "_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL,
                        32, 12, values);
    xcb_flush(c);
}

using traytest::inkLightness;

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool colours = argc > 1 && std::strcmp(argv[1], "colours") == 0;
    if (colours) scribwell::BrandAppearance::shared().apply("dark");
    const bool panel = argc > 3 && std::strcmp(argv[1], "panel") == 0;
    const bool lightPanel = panel && std::strcmp(argv[2], "light") == 0;
    if (panel)
        scribwell::BrandAppearance::shared().setDesktopScheme(std::strcmp(argv[3], "dark") == 0
                                                                  ? platform::ColourScheme::dark
                                                                  : platform::ColourScheme::noPreference);
    scribwell::MenuBarController menu(true);
    std::printf("item at start %d\ntray at start %d\n", menu.statusItem() != nullptr,
                QSystemTrayIcon::isSystemTrayAvailable());

    QProcess tray;
    tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList options{QStringLiteral("--edge"),  QStringLiteral("top"),    QStringLiteral("--align"),
                        QStringLiteral("right"),   QStringLiteral("--height"), QStringLiteral("24")};
    // A light panel.
    if (colours || panel)
        options << QStringLiteral("--transparent") << QStringLiteral("true") << QStringLiteral("--alpha")
                << QStringLiteral("0") << QStringLiteral("--tint")
                << (colours || lightPanel ? QStringLiteral("0xeeeeee") : QStringLiteral("0x222222"));
    tray.start(QStringLiteral("trayer"), options);
    if (!tray.waitForStarted(5000)) {
        std::printf("trayer did not start\n");
        return 2;
    }
    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    const bool docked = c && testsupport::turnUntil([&] { return menu.statusItem() && dockedIntoAnotherClient(c); }, std::chrono::milliseconds(20000));
    std::printf("item later %d\ntray later %d\ndocked %d\n", menu.statusItem() != nullptr,
                QSystemTrayIcon::isSystemTrayAvailable(), docked);
    if (menu.statusItem()) std::printf("tooltip %s\n", menu.statusItem()->toolTip().toUtf8().constData());
    std::fflush(stdout);
    // A picture of the screen's top edge, where the tray sits.
    auto picture = [&](const char* name) {
        const char* pictures = std::getenv("SCRIBWELL_SCREENSHOTS");
        if (!docked || !pictures) return;
        testsupport::turnUntil([] { return false; }, std::chrono::milliseconds(300));
        auto* screen = QGuiApplication::primaryScreen();
        screen->grabWindow(0, 0, 0, screen->geometry().width(), 48)
            .save(QString::fromUtf8(pictures) + QStringLiteral("/") + QString::fromLatin1(name));
    };
    if (colours && docked) {
        auto icon = [&] { return menu.statusItem()->icon(); };
        askForColour(c, 0x2000);
        std::printf("dark for a light panel %d\n", testsupport::turnUntil([&] { return inkLightness(icon()) < 64; }, std::chrono::milliseconds(10000)));
        picture("tray-x11-light-panel.png");
        askForColour(c, 0xf000);
        std::printf("light for a dark panel %d\n", testsupport::turnUntil([&] { return inkLightness(icon()) > 192; }, std::chrono::milliseconds(10000)));
        std::fflush(stdout);
    } else if (panel && docked) {
        // The icon as the screen shows it on the panel: the pixels that
        // stand out from the panel's own colour (taken at its left end).
        auto standsOut = [&] {
            auto* screen = QGuiApplication::primaryScreen();
            const QImage strip = screen->grabWindow(0, 0, 0, screen->geometry().width(), 24).toImage();
            const QRect icon = menu.statusItem()->geometry().intersected(strip.rect());
            const int background = strip.pixelColor(4, 4).lightness();
            int count = 0;
            for (int y = icon.top(); y <= icon.bottom(); ++y)
                for (int x = icon.left(); x <= icon.right(); ++x)
                    if (std::abs(strip.pixelColor(x, y).lightness() - background) > 96) ++count;
            return count;
        };
        std::printf("shows on the panel %d\n",
                    testsupport::turnUntil([&] { return standsOut() >= 40; }, std::chrono::milliseconds(10000)));
        std::fflush(stdout);
        picture(lightPanel ? "tray-x11-light-panel-no-colours.png" : "tray-x11-dark-panel-no-colours.png");
    } else {
        picture("tray-x11-system-tray.png");
    }
    tray.terminate();
    if (!tray.waitForFinished(3000)) tray.kill();
    tray.waitForFinished(3000);
    return docked ? 0 : 1;
}
