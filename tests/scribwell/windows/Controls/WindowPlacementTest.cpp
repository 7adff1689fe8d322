// Where the program's windows go: wholly within the usable area of the
// screen under them, else of the primary screen.
#include "scribwell/windows/Controls/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "PrivateBus.h"
#include "scribwell/windows/Controls/PresentWindow.h"

using namespace scribwell;
using Screen = WindowPlacement::Screen;

namespace {
// A 1600 × 1000 screen with a 26-pixel panel along its bottom.
const Screen laptop{QRect(0, 0, 1600, 1000), QRect(0, 0, 1600, 974)};
// A second screen to its right, with a panel along its top.
const Screen beside{QRect(1600, 0, 1280, 1024), QRect(1600, 30, 1280, 994)};

std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The window's frame lies wholly within `area`.
bool within(QWidget& window, const QRect& area) {
    const QMargins margins = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    return area.contains(window.geometry().marginsAdded(margins));
}
}  // namespace

TEST(WindowPlacement, FitsAFrameToTheUsableAreaOfTheScreenUnderIt) {
    struct Case {
        const char* name;
        QRect frame;
        std::vector<Screen> screens;
        QSize smallest;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {"on the screen: left as it is", QRect(833, 300, 320, 393), {laptop}, {}, QRect(833, 300, 320, 393)},
        // The frame the status window came back to: its title bar alone on the screen.
        {"below the screen", QRect(833, 961, 320, 393), {laptop}, {}, QRect(833, 974 - 393, 320, 393)},
        {"over the panel", QRect(833, 600, 320, 393), {laptop}, {}, QRect(833, 974 - 393, 320, 393)},
        {"beside the screen", QRect(1700, 300, 320, 393), {laptop}, {}, QRect(1600 - 320, 300, 320, 393)},
        {"above and left of it", QRect(-400, -50, 320, 393), {laptop}, {}, QRect(0, 0, 320, 393)},
        {"larger than the screen: cut down", QRect(-20, 100, 1700, 1200), {laptop}, QSize(860, 560),
         QRect(0, 0, 1600, 974)},
        {"larger than the screen and than it can shrink: its corner on it", QRect(300, 300, 1800, 1100), {laptop},
         QSize(1700, 1050), QRect(0, 0, 1700, 1050)},
        {"on a second screen: stays there, off its panel", QRect(2000, 10, 600, 400), {laptop, beside}, {},
         QRect(2000, 30, 600, 400)},
        {"across two screens: on the one it covers most", QRect(1500, 200, 400, 300), {laptop, beside}, {},
         QRect(1600, 200, 400, 300)},
        {"on a second screen that is gone: on the primary", QRect(2000, 200, 600, 400), {laptop}, {},
         QRect(1000, 200, 600, 400)},
        {"below every screen: on the primary, whatever its place", QRect(900, 1500, 600, 400), {beside, laptop}, {},
         QRect(1600, 624, 600, 400)},
        {"no screens: left as it is", QRect(5000, 5000, 300, 200), {}, {}, QRect(5000, 5000, 300, 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = WindowPlacement::fit(c.frame, c.screens, c.smallest);
        EXPECT_EQ(fitted, c.expected) << text(fitted);
    }
}

// A saved frame below the screen, one from a screen since gone, and one
// larger than the screen: each comes back wholly on it (decorations too),
// no smaller than the window's minimum; none saved centres it.
TEST(WindowPlacement, ARestoredWindowComesBackWhollyOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QRect& saved : {QRect(area.x() + 100, area.bottom() - 19, 320, 373),
                               QRect(area.right() + 400, area.y() + 50, 320, 373),
                               QRect(area.x() + 10, area.y() + 10, area.width() + 300, area.height() + 300)}) {
        SCOPED_TRACE(text(saved));
        QWidget window;
        window.setMinimumSize(320, 284);
        WindowPlacement::restore(&window, saved);
        window.show();
        EXPECT_TRUE(testbus::waitUntil([&] { return within(window, area); })) << text(window.frameGeometry());
        EXPECT_GE(window.height(), 284);
    }
    QWidget centred;
    centred.resize(300, 200);
    WindowPlacement::restore(&centred, QRect());
    centred.show();
    ASSERT_TRUE(testbus::waitUntil([&] { return within(centred, area); })) << text(centred.frameGeometry());
    EXPECT_LE(std::abs(centred.frameGeometry().center().x() - area.center().x()), 2);
}

// A shown window that grows near the bottom edge moves up to stay on the
// screen; one moved off it by the program comes back the next time it
// shows; one that fits stays where it is.
TEST(WindowPlacement, AWindowThatGrowsOrComesUpAgainStaysOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    WindowPlacement::watch(&window);
    window.setGeometry(area.x() + 40, area.bottom() - 300, 300, 200);
    window.show();
    ASSERT_TRUE(testbus::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    const QRect before = window.geometry();
    WindowPlacement::keepOnScreen(&window);
    EXPECT_EQ(window.geometry(), before);

    window.resize(300, 360);
    WindowPlacement::keepOnScreen(&window);
    EXPECT_TRUE(within(window, area)) << text(window.frameGeometry());
    EXPECT_EQ(window.height(), 360);
    EXPECT_EQ(window.geometry().x(), before.x());

    window.hide();
    window.move(area.right() + 200, area.bottom() + 200);
    window.show();
    EXPECT_TRUE(testbus::waitUntil([&] { return within(window, area); })) << text(window.frameGeometry());
}

namespace {
// What Qt warns of while it is installed.
struct Warnings {
    static inline QStringList seen;
    QtMessageHandler previous;
    Warnings() : previous(qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                     if (type == QtWarningMsg) seen << text;
                 })) {
        seen.clear();
    }
    ~Warnings() { qInstallMessageHandler(previous); }
};
}  // namespace

// Bringing the program forward raises a floating panel that takes no focus
// (the recording pill) without asking to activate it, which would put Qt's
// warning on the terminal; the other windows are activated.
TEST(WindowPlacement, BringingWindowsForwardLeavesAPanelWithoutFocusUnasked) {
    QWidget pill;
    pill.setObjectName(QStringLiteral("pill"));
    pill.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    pill.resize(120, 40);
    pill.show();
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.resize(300, 200);
    window.show();
    Warnings warnings;
    bringWindowsForward();
    EXPECT_TRUE(Warnings::seen.filter(QStringLiteral("requestActivate")).isEmpty()) << Warnings::seen.join("\n").toStdString();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    // What asks the panel to activate draws the warning this keeps off.
    pill.activateWindow();
    EXPECT_FALSE(Warnings::seen.filter(QStringLiteral("requestActivate")).isEmpty());
}
