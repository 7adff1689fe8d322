// Handing a folder to the desktop, through the toolkit's own opener on a
// private X display, with a stand-in for the desktop's opening command.
#include "platform/desktop/DesktopOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGuiApplication>

#include "platform/fs/FileModes.h"
#include "tests/support/MaskProbe.h"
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
