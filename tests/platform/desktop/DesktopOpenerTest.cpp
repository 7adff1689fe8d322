// Handing a folder to the desktop, through its opening command on a private
// X display or the offscreen platform, with stand-ins for that command.
#include "platform/desktop/DesktopOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QPointer>
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/fs/FileModes.h"
#include "tests/platform/desktop/PumpUntil.h"
#include "tests/support/MaskProbe.h"
#include "tests/support/StandInCommand.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

TEST(DesktopOpener, WhatOpensAFolderStartsWithTheUsersMask) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    testsupport::XvfbServer display;
    const mode_t previous = ::umask(027);
    platform::keepNewFilesPrivate();
    // The toolkit hands addresses to the freedesktop opening command.
    testsupport::MaskProbe opener("xdg-open");
    testsupport::TempDir folder;
    {
        int argc = 3;
        char name[] = "desktop-opener-test", option[] = "-platform", platformName[] = "xcb";
        char* argv[] = {name, option, platformName, nullptr};
        QGuiApplication application(argc, argv);
        EXPECT_TRUE(platform::DesktopOpener::openPath(folder.path()));
    }
    EXPECT_EQ(opener.reported(), "0027");
    ::umask(previous);
}

// The desktop's opening command is watched: one that finds nothing to open
// the folder with is reported, one that opens it is not, and a computer
// without one is reported at once.
TEST(DesktopOpener, SaysWhenNothingOpensWhatItWasHanded) {
    using platform::DesktopOpener;
    using Kind = DesktopOpener::Failure::Kind;
    int argc = 3;
    char name[] = "desktop-opener-test", option[] = "-platform", platformName[] = "offscreen";
    char* argv[] = {name, option, platformName, nullptr};
    QGuiApplication application(argc, argv);
    testsupport::TempDir folder;
    const auto place = folder / "Meeting notes";
    std::filesystem::create_directories(place);
    std::optional<DesktopOpener::Failure> told;
    auto failed = [&](const DesktopOpener::Failure& failure) { told = failure; };

    {
        testsupport::StandInCommand opener("xdg-open", testsupport::openerWithNothingToOpen);
        EXPECT_TRUE(DesktopOpener::openPath(place, failed));
        ASSERT_TRUE(desktoptest::pumpUntil([&] { return told.has_value(); }, std::chrono::seconds(20)));
        EXPECT_EQ(told->kind, Kind::openerFailed);
        EXPECT_EQ(told->status, 3);
        // Handed the folder's own path, spaces and all, as one argument.
        EXPECT_EQ(opener.arguments(), place.string() + "\n");
    }
    {
        told.reset();
        testsupport::StandInCommand opener("xdg-open", "exit 0\n");
        const QObjectList before = application.children();
        EXPECT_TRUE(DesktopOpener::showFolder(place, failed));
        ASSERT_TRUE(opener.ran());
        // The watch of the command, gone once it has seen the command end.
        std::vector<QPointer<QObject>> watches;
        for (QObject* child : application.children())
            if (!before.contains(child)) watches.emplace_back(child);
        ASSERT_FALSE(watches.empty());
        ASSERT_TRUE(desktoptest::pumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return std::all_of(watches.begin(), watches.end(), [](const QPointer<QObject>& watch) { return watch.isNull(); });
        }));
        EXPECT_FALSE(told.has_value());
    }
    {
        told.reset();
        testsupport::StandInCommand nothing("not-an-opener", "", true);
        EXPECT_FALSE(DesktopOpener::revealItem(place / "notes.md", failed));
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->kind, Kind::noOpener);
    }
}
