// The floating card of updates and of notices no notification service shows.
#include "scribwell/windows/Controls/UpdateBanner.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "Screenshots.h"
#include "scribwell/windows/Controls/Fonts.h"

using namespace scribwell;

TEST(UpdateBanner, SitsInTheCornerBelowTheOtherPanels) {
    // Top-left coordinates of a 1512 × 944 screen.
    const QRect screen(0, 0, 1512, 944);
    EXPECT_EQ(UpdateBanner::frame(screen, {}), QRect(1098, 10, 400, 78));
    const QRect panel(1000, 944 - 800 - 120, 500, 120);
    const QRect second(1100, 944 - 650 - 100, 300, 100);
    auto moved = UpdateBanner::frame(screen, {panel});
    EXPECT_EQ(944 - moved.y() - 78, 714);
    moved = UpdateBanner::frame(screen, {panel, second});
    EXPECT_EQ(944 - moved.y() - 78, 564);
    EXPECT_EQ(UpdateBanner::frame(std::nullopt, {}), QRect(1440 - 414, 10, 400, 78));
}

// A banner keeps clear of the program's windows: below a window in the
// corner, down the left side when the right one is taken, and over a window
// only when the screen has no room left (still clear of the floating panels).
TEST(UpdateBanner, KeepsClearOfTheProgramsWindows) {
    const QRect screen(0, 0, 1512, 944);
    const QRect status(1180, 0, 332, 330);
    EXPECT_EQ(UpdateBanner::frame(screen, {status}), QRect(1098, 338, 400, 78));
    const QRect tall(900, 0, 612, 944);
    EXPECT_EQ(UpdateBanner::frame(screen, {tall}), QRect(14, 10, 400, 78));
    const QRect pill(1098, 0, 200, 40);
    EXPECT_EQ(UpdateBanner::frame(screen, {screen, pill}, 78, {pill}), QRect(1098, 48, 400, 78));
    // Floating panels down the whole right side: over them, at the screen's
    // bottom rather than below it.
    const QRect column(1098, 0, 400, 944);
    EXPECT_EQ(UpdateBanner::frame(screen, {screen, column}, 78, {column}), QRect(1098, 944 - 78, 400, 78));

    // On screen, a window already in the corner keeps its header in view.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setGeometry(area.right() - 330, area.top(), 320, 284);
    window.show();
    UpdateBanner banner;
    banner.present(QStringLiteral("This desktop shows no tray icons"), QStringLiteral("Vesk keeps its window open."),
                   std::nullopt, std::nullopt);
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_FALSE(banner.panel()->frameGeometry().intersects(window.frameGeometry()))
        << banner.panel()->frameGeometry().y();
    banner.close(0);
}

TEST(UpdateBanner, ReplacesClosesAndOffersItsAction) {
    UpdateBanner banner;
    int installs = 0;
    banner.onInstall = [&] { ++installs; };
    banner.showWaiting();
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_TRUE(banner.hasExpiry());
    EXPECT_EQ(banner.panel()->findChild<QAbstractButton*>("update-banner.install"), nullptr);
    EXPECT_NE(banner.panel()->findChild<QAbstractButton*>("update-banner.dismiss"), nullptr);
    screenshots::saveBothLooks(banner.panel(), "update-banner-waiting");

    banner.show("2.1");
    EXPECT_FALSE(banner.hasExpiry());
    auto* install = banner.panel()->findChild<QAbstractButton*>("update-banner.install");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->text(), "Update");
    screenshots::saveBothLooks(banner.panel(), "update-banner-ready");
    install->click();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(banner.panel(), nullptr);
    banner.close(0.15);  // nothing left to close
    EXPECT_EQ(banner.panel(), nullptr);
}

TEST(UpdateBanner, ALongDetailWrapsAndTheCardGrowsToHoldIt) {
    const QFont font = Fonts::system(12);
    // Short texts keep one line; a long one breaks at words and ends cut with "…" after the last allowed line.
    EXPECT_EQ(UpdateBanner::wrapped("Standup", font, 280, 4), QStringList{"Standup"});
    const QString words = QString("word ").repeated(200).trimmed();
    const auto lines = UpdateBanner::wrapped(words, font, 280, 4);
    ASSERT_EQ(lines.size(), 4);
    for (const auto& line : lines) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 280) << line.toStdString();
    EXPECT_TRUE(lines[0].startsWith("word word"));
    EXPECT_TRUE(lines[3].endsWith(QChar(0x2026)));
    EXPECT_EQ(UpdateBanner::wrapped("one\ntwo", font, 280, 4), (QStringList{"one", "two"}));

    UpdateBanner banner;
    banner.present("Transcript ready", "Standup", std::nullopt, 5.0);
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_EQ(banner.panel()->size(), QSize(UpdateBanner::width, UpdateBanner::height));
    EXPECT_EQ(banner.lifetime(), 5.0);

    const QString explanation =
        "Vesk keeps its window open. For the tray icon, turn on AppIndicator support (on GNOME, the AppIndicator "
        "extension) or start a panel with a system tray.";
    banner.present("This desktop shows no tray icons", explanation, QString("Open"), std::nullopt);
    auto* card = banner.panel();
    EXPECT_EQ(card->width(), UpdateBanner::width);
    EXPECT_GT(card->height(), UpdateBanner::height);
    const QString shown = card->findChild<QLabel*>("update-banner.detail")->text();
    EXPECT_EQ(shown.split('\n').join(' '), explanation);  // every word, on several lines
    EXPECT_EQ(banner.lifetime(), std::nullopt);
    screenshots::saveBothLooks(card, "notice-banner-long");

    // A title too long for one line beside the action wraps; no word of it is lost.
    const QString title = "Vesk — transcription is waiting";
    const QString reason = "2026-01-12 sync: Couldn't download the Whisper model: no connection. It tries again by "
                           "itself when the computer is online.";
    banner.present(title, reason, QString("Open"), std::nullopt);
    card = banner.panel();
    const QString shownTitle = card->findChild<QLabel*>("update-banner.title")->text();
    EXPECT_EQ(shownTitle.split('\n').join(' ').toStdString(), title.toStdString());
    EXPECT_FALSE(shownTitle.contains(QChar(0x2026)));
    EXPECT_EQ(card->findChild<QLabel*>("update-banner.detail")->text().split('\n').join(' ').toStdString(),
              reason.toStdString());
    screenshots::saveBothLooks(card, "notice-banner-transcription");
    banner.close(0);
}

TEST(UpdateBanner, CardsOfTwoBannersDoNotCoverEachOther) {
    UpdateBanner updates, notices;
    updates.show("2.1");
    notices.present("Saved", "Standup", std::nullopt, 15.0);
    ASSERT_NE(updates.panel(), nullptr);
    ASSERT_NE(notices.panel(), nullptr);
    EXPECT_FALSE(notices.panel()->geometry().intersects(updates.panel()->geometry()));
    EXPECT_EQ(notices.panel()->y(), updates.panel()->geometry().bottom() + 1 + 8);
    // A banner's new card takes its own old card's place.
    const QRect first = notices.panel()->geometry();
    notices.present("Saved again", "Standup", std::nullopt, 15.0);
    EXPECT_EQ(notices.panel()->geometry(), first);
    updates.close(0);
    notices.close(0);
}
