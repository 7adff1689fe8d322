#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <cstdio>

#include "DesktopState.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "SettingsPortal.h"
#include "TrayWatcher.h"
#include "platform/desktop/DesktopColourScheme.h"
#include "platform/desktop/DesktopMotion.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/WindowMotion.h"
#include "scribwell/windows/RecordingSurfaces/RecordingDot.h"
#include "scribwell/windows/Tray/MenuBarController.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/XvfbServer.h"
#include "tests/scribwell/windows/Tray/IconInk.h"

using scribwell::MenuBarController;
using scribwell::RecordingDot;
using State = MenuBarController::State;

namespace {
struct Row {
    std::string title;
    std::string key;
    bool enabled;
    bool checked;
};

// The visible items, top to bottom, separators left out.
std::vector<Row> rows(MenuBarController& menu) {
    menu.prepareToShow();
    std::vector<Row> out;
    for (auto* action : menu.menu()->actions())
        if (action->isVisible() && !action->isSeparator())
            out.push_back({action->text().toStdString(), action->shortcut().toString().toStdString(), action->isEnabled(),
                           action->isChecked()});
    return out;
}

std::vector<std::string> titles(MenuBarController& menu) {
    std::vector<std::string> out;
    for (const auto& row : rows(menu)) out.push_back(row.title);
    return out;
}

void wireEverything(MenuBarController& menu, std::vector<std::string>& fired) {
    auto note = [&fired](const char* name) { return [&fired, name] { fired.push_back(name); }; };
    menu.onToggle = note("toggle");
    menu.onTogglePause = note("pause");
    menu.onToggleAutoRecord = note("auto");
    menu.onShowWindow = note("window");
    menu.onOpenFolder = note("folder");
    menu.onShowRecordings = note("recordings");
    menu.onImport = note("import");
    menu.onShowDictationHistory = note("history");
    menu.onCopyLastDictation = note("copy");
    menu.onShowSettings = note("settings");
    menu.onShowSetup = note("setup");
    menu.onCheckForUpdates = note("updates");
    menu.onShowFeedback = note("feedback");
    menu.onShowAbout = note("about");
    menu.onQuit = note("quit");
}
}  // namespace

TEST(MenuBar, HasEveryItemWithItsKeyAndFiresItsCallback) {
    MenuBarController menu(false);
    // Nothing wired: only the lines that need no window.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"ready", "Start recording", "Pause", "Record meetings automatically"}));

    std::vector<std::string> fired;
    wireEverything(menu, fired);
    menu.setUpdatesItemVisible(true);
    menu.setDictationItemsVisible(true);
    const std::vector<Row> expected{
        {"ready", "", false, false},
        {"Start recording", "Ctrl+R", true, false},
        {"Pause", "Ctrl+P", false, false},
        {"Record meetings automatically", "", true, false},
        {"Show Vesk window", "Ctrl+W", true, false},
        {"Open recordings folder", "Ctrl+O", true, false},
        {"Manage recordings…", "Ctrl+L", true, false},
        {"Import…", "Ctrl+I", true, false},
        {"Dictation history…", "", true, false},
        {"Copy last dictation", "", true, false},
        {"Settings…", "Ctrl+,", true, false},
        {"Setup…", "", true, false},
        {"Check for updates…", "", true, false},
        {"Idea or bug…", "", true, false},
        {"About Vesk", "", true, false},
        {"Quit Vesk", "Ctrl+Q", true, false},
    };
    auto got = rows(menu);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].title, expected[i].title);
        EXPECT_EQ(got[i].key, expected[i].key) << expected[i].title;
        EXPECT_EQ(got[i].enabled, expected[i].enabled) << expected[i].title;
    }
    for (auto* action : menu.menu()->actions())
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) action->trigger();
    EXPECT_EQ(fired, (std::vector<std::string>{"toggle", "auto", "window", "folder", "recordings", "import", "history",
                                               "copy", "settings", "setup", "updates", "feedback", "about", "quit"}));

    menu.setSetupItemVisible(false);
    menu.setUpdatesItemVisible(false);
    menu.updateReady("2.1");  // hidden: only its title changes
    EXPECT_FALSE(menu.updatesItem->isVisible());
    EXPECT_EQ(menu.updatesItem->text().toStdString(), "Update to 2.1 and restart");
    EXPECT_FALSE(menu.setupItem->isVisible());
}

TEST(MenuBar, ShowsEachRecordingState) {
    struct Case {
        State state;
        std::optional<std::string> elapsed;
        const char* label;
        const char* toggle;
        const char* pause;
        bool pauseEnabled;
        const char* title;
        RecordingDot::Kind dot;
    };
    const Case cases[] = {
        {State::recording, std::nullopt, "● recording · 0:00", "Stop recording", "Pause", true, " 0:00", RecordingDot::Kind::pulsing},
        {State::paused, "1:02:03", "❙❙ paused · 1:02:03", "Stop recording", "Resume", true, " 1:02:03 paused", RecordingDot::Kind::steady},
        {State::recording, "12:05", "● recording · 12:05", "Stop recording", "Pause", true, " 12:05", RecordingDot::Kind::pulsing},
        {State::idle, "9:99", "ready", "Start recording", "Pause", false, "", RecordingDot::Kind::hidden},
    };
    MenuBarController menu(true);
    for (const auto& c : cases) {
        menu.update(c.state, c.elapsed);
        EXPECT_EQ(menu.stateLabel->text().toStdString(), c.label);
        EXPECT_FALSE(menu.stateLabel->isEnabled());
        EXPECT_EQ(menu.toggleItem->text().toStdString(), c.toggle);
        EXPECT_EQ(menu.pauseItem->text().toStdString(), c.pause);
        EXPECT_EQ(menu.pauseItem->isEnabled(), c.pauseEnabled);
        EXPECT_EQ(menu.statusTitle().toStdString(), c.title);
        EXPECT_EQ(menu.dot().look().kind, c.dot);
    }
    menu.update(State::paused, "0:05");
    EXPECT_EQ(menu.dot().look(), RecordingDot::Look::steady(RecordingDot::systemOrange()));

    // The same in Russian.
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    MenuBarController ru(false);
    ru.update(State::paused, "0:05");
    EXPECT_EQ(ru.stateLabel->text().toStdString(), "❙❙ пауза · 0:05");
    EXPECT_EQ(ru.pauseItem->text().toStdString(), "Продолжить");
    EXPECT_EQ(ru.statusTitle().toStdString(), " 0:05 пауза");
    ru.feedbackWaiting(2);
    EXPECT_EQ(ru.feedbackItem->text().toStdString(), "Идея или ошибка… (ждут отправки: 2)");
}

// What each of the desktop's motion settings says, by the value the portal
// hands over.
TEST(DesktopMotion, ReadsEachSettingByItsOwnKindOfValue) {
    using platform::DesktopMotion;
    struct Case {
        const char* ns;
        const char* key;
        QVariant value;
        std::optional<bool> reduces;
    };
    const Case cases[] = {
        {"org.freedesktop.appearance", "reduced-motion", QVariant::fromValue(1u), true},
        {"org.freedesktop.appearance", "reduced-motion", QVariant::fromValue(0u), false},
        {"org.freedesktop.appearance", "reduced-motion", QVariant::fromValue(2u), std::nullopt},
        {"org.freedesktop.appearance", "reduced-motion", QVariant(QStringLiteral("1")), std::nullopt},
        {"org.gnome.desktop.interface", "enable-animations", QVariant(false), true},
        {"org.gnome.desktop.interface", "enable-animations", QVariant(true), false},
        {"org.gnome.desktop.interface", "enable-animations", QVariant::fromValue(0u), std::nullopt},
        {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", QVariant(0.0), true},
        {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", QVariant(QStringLiteral("0")), true},
        {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", QVariant(0.5), false},
        {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", QVariant(QStringLiteral("fast")), std::nullopt},
        {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", QVariant(-1.0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        auto index = DesktopMotion::settingIndex(QString::fromLatin1(c.ns), QString::fromLatin1(c.key));
        ASSERT_TRUE(index);
        // The portal's signal wraps the value once more.
        EXPECT_EQ(DesktopMotion::reducesMotion(*index, QVariant::fromValue(QDBusVariant(c.value))), c.reduces);
    }
    EXPECT_FALSE(DesktopMotion::settingIndex(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")));
}

// While the desktop asks for less motion, a recording shows a steady red dot;
// the first setting the portal has decides, its answer applies when it comes
// (nothing waits for it), and changes are followed.
TEST(MenuBar, ARecordingHoldsItsDotStillWhileTheDesktopAsksForLessMotion) {
    const QString appearance = QStringLiteral("org.freedesktop.appearance"), gnome = QStringLiteral("org.gnome.desktop.interface");
    const auto steadyRed = RecordingDot::Look::steady(RecordingDot::systemRed());
    auto& motion = scribwell::WindowMotion::shared();
    {
        MenuBarController noPortal(false);
        motion.followDesktop();
        noPortal.update(State::recording, "0:01");
        EXPECT_EQ(noPortal.dot().look(), RecordingDot::Look::pulsing());
    }
    const desktopstate::MotionRestored motionAfterwards;
    testportal::SettingsPortal portal;
    portal.set(gnome, QStringLiteral("enable-animations"), false);
    {
        MenuBarController menu(false);  // only the desktop's own switch is there
        motion.followDesktop();
        menu.update(State::recording, "0:01");
        EXPECT_EQ(menu.dot().look(), RecordingDot::Look::pulsing());  // not answered yet
        EXPECT_TRUE(testbus::waitUntil([&] { return menu.dot().look() == steadyRed; }));
        EXPECT_TRUE(menu.motionReduced());
    }
    portal.set(appearance, QStringLiteral("reduced-motion"), QVariant::fromValue(0u));
    MenuBarController menu(true);  // the common setting comes first
    motion.followDesktop();
    menu.update(State::recording, "0:02");
    EXPECT_TRUE(testbus::waitUntil([&] { return !menu.motionReduced(); }));
    EXPECT_EQ(menu.dot().look(), RecordingDot::Look::pulsing());

    portal.announce(appearance, QStringLiteral("reduced-motion"), QVariant::fromValue(1u));
    EXPECT_TRUE(testbus::waitUntil([&] { return menu.dot().look() == steadyRed; }));
    EXPECT_FALSE(menu.dot().hasPulse());
    menu.update(State::paused, "0:03");  // paused stays orange either way
    EXPECT_EQ(menu.dot().look(), RecordingDot::Look::steady(RecordingDot::systemOrange()));
    menu.update(State::recording, "0:04");
    EXPECT_EQ(menu.dot().look(), steadyRed);
    portal.announce(appearance, QStringLiteral("reduced-motion"), QVariant::fromValue(0u));
    EXPECT_TRUE(testbus::waitUntil([&] { return menu.dot().look() == RecordingDot::Look::pulsing(); }));
}

// The tray host draws the icon again on every set: an unchanged one is not
// sent, while the running time in the tooltip follows every second.
TEST(MenuBar, SendsTheTrayItemOnlyAChangedIcon) {
    traytest::TrayWatcher tray;
    MenuBarController menu(true);
    ASSERT_NE(menu.statusItem(), nullptr);
    menu.update(State::paused, "0:01");
    const auto paused = menu.statusItem()->icon().cacheKey();
    menu.update(State::paused, "0:02");
    EXPECT_EQ(menu.statusItem()->icon().cacheKey(), paused);
    EXPECT_EQ(menu.statusItem()->toolTip().toStdString(), "Vesk 0:02 paused");
    menu.update(State::recording, "0:03");
    EXPECT_NE(menu.statusItem()->icon().cacheKey(), paused);
    EXPECT_EQ(menu.dot().look().kind, RecordingDot::Kind::pulsing);
    EXPECT_TRUE(menu.dot().hasPulse());
    menu.update(State::idle, std::nullopt);
}

// A tray host draws the icon on a panel it says nothing about: the mark
// takes the desktop's own light or dark (not the program's setting), ringed
// in the other, so it shows on a light and on a dark panel in either
// desktop scheme and with none.
TEST(MenuBar, TheIconShowsOnAnyPanelAndFollowsTheDesktopNotTheProgram) {
    traytest::TrayWatcher tray;
    auto& appearance = scribwell::BrandAppearance::shared();
    struct Restore {
        ~Restore() {
            scribwell::BrandAppearance::shared().setDesktopScheme(std::nullopt);
            scribwell::BrandAppearance::shared().apply("system");
        }
    } restore;
    appearance.apply("dark");
    appearance.setDesktopScheme(platform::ColourScheme::light);
    MenuBarController menu(true);
    ASSERT_NE(menu.statusItem(), nullptr);
    auto picture = [&] { return menu.statusItem()->icon().pixmap(64, 64).toImage(); };
    // What the icon covers on the panel it suits best: on the panel it does
    // not suit, where the mark alone shows next to nothing, the ring shows
    // at least half as much.
    const int plain = std::max(traytest::standsOut(menu.statusItem()->icon(), QColor::fromRgb(0xf0f0f0)),
                               traytest::standsOut(menu.statusItem()->icon(), QColor::fromRgb(0x202020)));
    const QImage forLight = picture();
    for (auto scheme : {std::optional(platform::ColourScheme::light), std::optional(platform::ColourScheme::dark),
                        std::optional<platform::ColourScheme>()}) {
        appearance.setDesktopScheme(scheme);
        for (QColor panel : {QColor::fromRgb(0xffffff), QColor::fromRgb(0xeeeeee), QColor::fromRgb(0x2b2b2b), QColor::fromRgb(0x000000)})
            EXPECT_GE(traytest::standsOut(menu.statusItem()->icon(), panel), plain / 2)
                << panel.name().toStdString() << " scheme " << (scheme ? static_cast<int>(*scheme) : -1);
    }
    // The desktop turns dark: the icon follows at once; the program's own
    // setting changes nothing.
    appearance.setDesktopScheme(platform::ColourScheme::dark);
    const QImage forDark = picture();
    EXPECT_NE(forDark, forLight);
    appearance.apply("light");
    EXPECT_EQ(picture(), forDark);
}

// Without a tray there is no item, and the dot does not pulse at all. A
// tray that comes up later gets the item: a watcher with its panel, or a
// watcher whose panel registers after it.
TEST(MenuBar, TheItemAppearsWhenATrayComesUpLater) {
    MenuBarController menu(true);
    menu.update(State::recording, "0:01");
    EXPECT_EQ(menu.statusItem(), nullptr);
    EXPECT_FALSE(menu.trayAvailable());
    EXPECT_FALSE(menu.dot().hasPulse());
    MenuBarController hidden(false);  // the user turned the icon off: it stays off
    {
        traytest::TrayWatcher tray;
        ASSERT_TRUE(testbus::waitUntil([&] { return menu.statusItem() != nullptr; }));
        EXPECT_TRUE(menu.statusItem()->isVisible());
        EXPECT_EQ(menu.statusItem()->toolTip().toStdString(), "Vesk 0:01");
        EXPECT_EQ(menu.statusItem()->contextMenu(), menu.menu());
        EXPECT_TRUE(menu.trayAvailable());
        EXPECT_TRUE(menu.dot().hasPulse());
        EXPECT_EQ(hidden.statusItem(), nullptr);
    }
    menu.update(State::idle, std::nullopt);

    MenuBarController later(true);
    traytest::TrayWatcher tray(false);  // a watcher, no panel yet
    QTest::qWait(200);
    EXPECT_EQ(later.statusItem(), nullptr);
    tray.registerHost();
    EXPECT_TRUE(testbus::waitUntil([&] { return later.statusItem() != nullptr; }));
}

// On an X11 desktop whose tray comes up after the program, the item is made
// then and registers with the tray's watcher (a tray icon made earlier
// would never reach it).
TEST(MenuBar, OnTheDesktopATrayComingUpLaterGetsTheItem) {
    const std::string command =
        std::string("dbus-run-session -- env -u QT_QPA_PLATFORM xvfb-run -a ") + TRAY_PROBE + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    EXPECT_EQ(::pclose(out), 0) << text;
    EXPECT_EQ(text, "item at start 0\nitem later 1\nregistered 1\n");
}

// On an X11 desktop whose only tray is a system tray started after the
// program (trayer, on the test's own X server, with no watcher on the bus),
// the item is made when the tray announces itself and docks into it.
TEST(MenuBar, ASystemTrayComingUpLaterOnX11GetsTheItemDocked) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    testsupport::XvfbServer display;
    const auto outcome =
        testsupport::runShellCommand(std::string("env -u QT_QPA_PLATFORM ") + SYSTEM_TRAY_PROBE + " 2>/dev/null");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(outcome.output,
              "item at start 0\ntray at start 0\nitem later 1\ntray later 1\ndocked 1\ntooltip Vesk\n");
}

// The program's own look is dark and the tray is a light panel that asks for
// dark icons: the icon is dark, and it turns light when the tray asks so.
TEST(MenuBar, AnX11SystemTrayGetsTheIconInTheColourItAsksFor) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    testsupport::XvfbServer display;
    const auto outcome = testsupport::runShellCommand(std::string("env -u QT_QPA_PLATFORM ") + SYSTEM_TRAY_PROBE +
                                                      " colours 2>/dev/null");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("docked 1\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("dark for a light panel 1\nlight for a dark panel 1\n"), std::string::npos)
        << outcome.output;
}

// An X11 system tray that asks for no colour: the icon shows on its light
// panel while the desktop is dark, and on its dark panel when the desktop
// says nothing (its look then is light).
TEST(MenuBar, AnX11SystemTrayThatGivesNoColourShowsTheIconOnItsPanel) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    for (const char* panelAndDesktop : {"light dark", "dark none"}) {
        SCOPED_TRACE(panelAndDesktop);
        testsupport::XvfbServer display;
        const auto outcome = testsupport::runShellCommand(std::string("env -u QT_QPA_PLATFORM ") + SYSTEM_TRAY_PROBE +
                                                          " panel " + panelAndDesktop + " 2>/dev/null");
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        EXPECT_NE(outcome.output.find("docked 1\n"), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("shows on the panel 1\n"), std::string::npos) << outcome.output;
    }
}

// The keys the menu shows work in every ordinary window of the program,
// whether it opened before the tray's menu was made or after; a disabled
// item's key does nothing, and floating panels get no keys.
TEST(MenuBar, ItsKeysWorkInEveryWindow) {
    QWidget before;
    before.show();
    MenuBarController menu(false);
    std::vector<std::string> fired;
    wireEverything(menu, fired);
    QWidget after;
    after.show();
    QWidget panel(nullptr, Qt::Tool);
    panel.show();
    for (QWidget* window : {&before, &after}) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        fired.clear();
        for (char key : {',', 'Q', 'R', 'P', 'W', 'O', 'L', 'I'})
            QTest::keyClick(window, Qt::Key(key), Qt::ControlModifier);
        EXPECT_EQ(fired, (std::vector<std::string>{"settings", "quit", "toggle", "window", "folder", "recordings",
                                                   "import"}));
    }
    EXPECT_TRUE(panel.actions().isEmpty());
    // Each keyed item of the menu is in the windows, once.
    EXPECT_EQ(after.actions().size(), static_cast<qsizetype>(menu.keys().size()));
    after.hide();
    after.show();
    EXPECT_EQ(after.actions().size(), static_cast<qsizetype>(menu.keys().size()));
}

TEST(MenuBar, FollowsTheControllersLines) {
    MenuBarController menu(false);
    menu.feedbackWaiting(3);
    EXPECT_EQ(menu.feedbackItem->text().toStdString(), "Idea or bug… (3 waiting to send)");
    menu.feedbackWaiting(0);
    EXPECT_EQ(menu.feedbackItem->text().toStdString(), "Idea or bug…");

    menu.updateAutoRecord(false, std::string("Zoom is using the microphone"));
    EXPECT_FALSE(menu.autoRecordItem->isChecked());
    EXPECT_FALSE(menu.autoRecordStatus->isVisible());
    EXPECT_EQ(menu.autoRecordStatus->text().toStdString(), "   Zoom is using the microphone");
    menu.updateAutoRecord(true, std::nullopt);
    EXPECT_TRUE(menu.autoRecordItem->isChecked());
    EXPECT_FALSE(menu.autoRecordStatus->isVisible());
    menu.updateAutoRecord(true, std::string("waiting for a call"));
    EXPECT_TRUE(menu.autoRecordStatus->isVisible());

    int settings = 0;
    menu.onShowSettings = [&] { ++settings; };
    menu.updateConfigProblem(std::string("config.json is not valid JSON"));
    EXPECT_TRUE(menu.configProblemItem->isVisible());
    EXPECT_EQ(menu.configProblemItem->text().toStdString(), "\u26A0\uFE0E config.json is not valid JSON");
    menu.configProblemItem->trigger();
    EXPECT_EQ(settings, 1);
    menu.updateConfigProblem(std::nullopt);
    EXPECT_FALSE(menu.configProblemItem->isVisible());

    menu.showTranscription(std::string("transcribing a · 1 queued"));
    EXPECT_TRUE(menu.transcriptionLabel->isVisible());
    EXPECT_FALSE(menu.transcriptionLabel->isEnabled());
    menu.showTranscription(std::nullopt);
    EXPECT_FALSE(menu.transcriptionLabel->isVisible());
}

TEST(MenuBar, TheTrayItemComesBackAsItWasAndClicksGoWhereTheyShould) {
    traytest::TrayWatcher tray;
    MenuBarController menu(true);
    auto* first = menu.statusItem();
    ASSERT_NE(first, nullptr);
    menu.setVisible(true);
    EXPECT_EQ(menu.statusItem(), first);

    menu.update(State::recording, "3:07");
    menu.setVisible(false);
    EXPECT_EQ(menu.statusItem(), nullptr);
    menu.update(State::recording, "3:08");
    menu.setVisible(true);
    ASSERT_NE(menu.statusItem(), nullptr);
    EXPECT_EQ(menu.statusItem()->toolTip().toStdString(), "Vesk 3:08");
    EXPECT_EQ(menu.dot().look().kind, RecordingDot::Kind::pulsing);
    EXPECT_EQ(menu.statusItem()->contextMenu(), menu.menu());

    int clicks = 0;
    menu.onClick = [&](std::optional<QRect>) { ++clicks; };
    menu.iconClicked(false);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(menu.menu()->isVisible());
    // A Control-click opens the menu even with a click handler.
    menu.iconClicked(true);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(menu.menu()->isVisible());
    menu.menu()->hide();
    menu.onClick = nullptr;
    menu.iconClicked(false);
    EXPECT_TRUE(menu.menu()->isVisible());
    menu.menu()->hide();
}

// A picture of the tray menu, for a person to look at (the picture step of
// scripts/test, outside the test count): the menu sizes itself to its items.
TEST(MenuBar, Pictures) {
    MenuBarController menu(false);
    std::vector<std::string> fired;
    wireEverything(menu, fired);
    menu.update(State::recording, "12:05");
    menu.showTranscription(std::string("transcribing 2026.01.02-1000 · 1 queued"));
    menu.updateAutoRecord(true, std::string("waiting for a call"));
    menu.feedbackWaiting(1);
    menu.prepareToShow();
    screenshots::saveBothLooks(menu.menu(), "tray-menu", [&] { menu.menu()->adjustSize(); });
    menu.menu()->hide();
}
