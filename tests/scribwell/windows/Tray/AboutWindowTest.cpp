/*
 * Checks the texts and the fixed width of the About panel in English and in Russian, with and
 * without a version. Language is switched by a scope object, so a window built while it lives gets
 * Russian texts, and English is back once it ends. Widgets are looked up in the panel by their
 * object names.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "Screenshots.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Version/AppVersion.h"
#include "scribwell/windows/Tray/AboutWindow.h"

using scribwell::AboutWindow;

TEST(AboutWindow, ShowsTheVersionOfTheBuild) {
    EXPECT_EQ(AboutWindow::versionLine("1.4"), "Version 1.4");
    EXPECT_EQ(AboutWindow::versionLine(""), std::nullopt);
    {
        // The inner braces end the Russian scope before the window below is built, which is why
        // that window's label is expected to begin with the English word.
        scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
        EXPECT_EQ(AboutWindow::versionLine("1.4"), "Версия 1.4");
    }

    AboutWindow window(scribwell::AppVersion::text(), "This is a beta, and it is free for now.");
    auto* version = window.panel()->findChild<QLabel*>("about.version");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->isHidden());
    EXPECT_EQ(version->text(), QString::fromStdString("Version " + scribwell::AppVersion::text()));
    EXPECT_EQ(window.panel()->width(), 340);
    screenshots::saveBothLooks(window.panel(), "about");
}

TEST(AboutWindow, KeepsItsWidthWithoutAVersionAndInRussian) {
    AboutWindow english("", "Free for now.");
    // An empty version hides the label but leaves it in the panel, so it can still be found.
    EXPECT_TRUE(english.panel()->findChild<QLabel*>("about.version")->isHidden());
    EXPECT_EQ(english.panel()->width(), 340);
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    AboutWindow ru("0.1.0", "Сейчас бесплатно.");
    EXPECT_EQ(ru.panel()->width(), 340);
    EXPECT_EQ(ru.panel()->windowTitle(), "О программе Vesky");
    EXPECT_NE(ru.panel()->findChild<QLabel*>("plan.full"), nullptr);
    EXPECT_NE(ru.panel()->findChild<QLabel*>("plan.providers"), nullptr);
    screenshots::saveBothLooks(ru.panel(), "about-russian");
}
