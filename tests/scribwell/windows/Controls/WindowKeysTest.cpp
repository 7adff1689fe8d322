#include "scribwell/windows/Controls/WindowKeys.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

namespace {
using scribwell::WindowKeys;

// The program's own commands and the tray's keys meet in its windows: each
// key answers once, a window's own command keeps a key the tray also has,
// and each kind of window gets the keys it can take.
TEST(WindowKeys, EachWindowAnswersAKeyOnceAndItsOwnCommandWins) {
    std::vector<std::string> fired;
    auto action = [&](const char* key, std::string name) {
        auto a = std::make_unique<QAction>();
        a->setShortcut(QKeySequence(QString::fromLatin1(key)));
        QObject::connect(a.get(), &QAction::triggered, [&fired, name] { fired.push_back(name); });
        return a;
    };
    QWidget before;  // open before any key is served
    before.show();
    auto showWindow = action("Ctrl+W", "tray: show window");
    auto toggle = action("Ctrl+R", "tray: toggle");
    WindowKeys::shared().serve(showWindow.get(), WindowKeys::Owner::tray);
    WindowKeys::shared().serve(toggle.get(), WindowKeys::Owner::tray);
    auto close = action("Ctrl+W", "close");
    WindowKeys::shared().serve(close.get(), WindowKeys::Owner::window);

    QWidget after;
    after.show();
    QWidget panel(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);  // the notes panel's kind
    panel.show();
    QWidget bar(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    bar.show();

    struct Case {
        QWidget* window;
        std::vector<std::string> heard;  // for Ctrl+W, then Ctrl+R
    };
    for (const auto& c : {Case{&before, {"close", "tray: toggle"}}, Case{&after, {"close", "tray: toggle"}},
                          Case{&panel, {"close"}}}) {
        c.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.window));
        fired.clear();
        QTest::keyClick(c.window, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(c.window, Qt::Key_R, Qt::ControlModifier);
        EXPECT_EQ(fired, c.heard) << c.window->windowType();
    }
    EXPECT_TRUE(bar.actions().isEmpty());
    EXPECT_FALSE(before.actions().contains(showWindow.get()));
}

}  // namespace
