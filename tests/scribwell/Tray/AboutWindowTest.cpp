#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "Screenshots.h"
#include "scribwell/Support/InterfaceLanguage.h"
#include "scribwell/Tray/AboutWindow.h"
#include "tests/support/TempDir.h"

using scribwell::AboutWindow;

TEST(AboutWindow, ShowsTheVersionOfTheInstallation) {
    testsupport::TempDir dir;
    struct Case {
        const char* entry;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nX-Vesk-Version=1.4\nX-Vesk-Build=120\n", "Version 1.4 (120)"},
        {"[Desktop Entry]\nX-Vesk-Version=1.4\n", "Version 1.4"},
        {"[Desktop Entry]\nX-Vesk-Build=120\n", std::nullopt},
        {"[Other]\nX-Vesk-Version=9\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto entry = dir.write("scribwell.desktop", c.entry);
        EXPECT_EQ(AboutWindow::versionLine(entry), c.line) << c.entry;
    }
    EXPECT_EQ(AboutWindow::versionLine(std::nullopt), std::nullopt);

    AboutWindow window(dir.write("scribwell.desktop", cases[0].entry), "This is a beta, and it is free for now.");
    auto* version = window.panel()->findChild<QLabel*>("about.version");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->isHidden());
    EXPECT_EQ(window.panel()->width(), 340);
    screenshots::saveBothLooks(window.panel(), "about");
}

TEST(AboutWindow, KeepsItsWidthOutsideAnInstallationAndInRussian) {
    AboutWindow english(std::nullopt, "Free for now.");
    EXPECT_TRUE(english.panel()->findChild<QLabel*>("about.version")->isHidden());
    EXPECT_EQ(english.panel()->width(), 340);
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    AboutWindow ru(std::nullopt, "Сейчас бесплатно.");
    EXPECT_EQ(ru.panel()->width(), 340);
    EXPECT_EQ(ru.panel()->windowTitle(), "О программе Vesky");
    EXPECT_NE(ru.panel()->findChild<QLabel*>("plan.full"), nullptr);
    EXPECT_NE(ru.panel()->findChild<QLabel*>("plan.providers"), nullptr);
    screenshots::saveBothLooks(ru.panel(), "about-russian");
}
