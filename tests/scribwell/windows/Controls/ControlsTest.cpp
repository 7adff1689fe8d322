#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "DesktopState.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "WheelInput.h"
#include "scribwell/windows/Controls/AnimationClock.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/LevelMeter.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskOutlineView.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/VeskSlider.h"
#include "scribwell/windows/Controls/VeskSplitView.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/Controls/WheelGuard.h"
#include "scribwell/windows/Controls/WrappingLabel.h"

using namespace scribwell;

TEST(VeskSegments, FillsItsWidthAndChoosesByClickAndArrows) {
    EXPECT_EQ(VeskSegments::layoutWidths({40, 40, 20}, 200), (std::vector<qreal>{80, 80, 40}));
    EXPECT_EQ(VeskSegments::layoutWidths({0, 0, 0, 0}, 100), (std::vector<qreal>{25, 25, 25, 25}));

    VeskSegments segments;
    segments.setLabels({"Summary", "Transcript", "Notes"});
    EXPECT_EQ(segments.sizeHint().height(), 28);
    segments.setLook(VeskSegments::Look::tabs);
    EXPECT_EQ(segments.sizeHint().height(), 32);
    segments.resize(300, 32);
    QSignalSpy chosen(&segments, &VeskSegments::segmentChosen);
    auto rects = segments.segmentRects();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_DOUBLE_EQ(rects.back().right(), 300);
    QTest::mouseClick(&segments, Qt::LeftButton, {}, rects[1].center().toPoint());
    EXPECT_EQ(segments.selectedSegment(), 1);
    QTest::keyClick(&segments, Qt::Key_Right);
    QTest::keyClick(&segments, Qt::Key_Right);  // stays on the last
    EXPECT_EQ(segments.selectedSegment(), 2);
    EXPECT_EQ(chosen.count(), 3);
    segments.setSelectedSegment(0);  // the owner's choice sends nothing
    EXPECT_EQ(chosen.count(), 3);
}

TEST(VeskPopUp, DrawsNoTitleWhenNarrowerThanItsChrome) {
    VeskPopUp popUp;
    popUp.addItems({"Standard", "Minutes"});
    EXPECT_EQ(popUp.sizeHint().height(), 30);
    popUp.setSmall(true);
    EXPECT_EQ(popUp.sizeHint().height(), 28);
    EXPECT_EQ(popUp.titleRect(QSizeF(30, 28)).width(), 0);
    EXPECT_EQ(popUp.titleRect(QSizeF(200, 28)), QRectF(10, (28 - std::ceil(QFontMetricsF(popUp.font()).height())) / 2,
                                                     168, std::ceil(QFontMetricsF(popUp.font()).height())));
}

// The wheel over a pop-up or a slider scrolls the page and changes no value,
// until a click on the control lets the wheel in; once the focus moves on,
// the wheel scrolls past it again.
TEST(WheelGuard, TheWheelScrollsPastValuesUntilAClickLetsItIn) {
    QScrollArea page;
    page.resize(300, 400);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    rows->addSpacing(150);
    auto* popUp = new VeskPopUp;
    popUp->addItems({"English", "Eesti", "Polski", "Беларуская"});
    auto* slider = new VeskSlider;
    auto* field = new VeskField;
    for (QWidget* control : std::initializer_list<QWidget*>{popUp, slider, field}) rows->addWidget(control);
    rows->addSpacing(1500);
    page.setWidget(column);
    page.setWidgetResizable(true);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    QSignalSpy chosen(popUp, &QComboBox::activated);
    slider->setValue(40);
    QScrollBar* scroll = page.verticalScrollBar();

    struct Control {
        const char* name;
        QWidget* widget;
        std::function<int()> value;
    };
    const Control controls[] = {{"pop-up", popUp, [&] { return popUp->currentIndex(); }},
                                {"slider", slider, [&] { return slider->value(); }}};
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        // Not clicked: the page scrolls, the value stays.
        scroll->setValue(0);
        const int before = c.value();
        EXPECT_FALSE(WheelGuard::takesWheel(c.widget));
        wheelinput::turn(c.widget);
        EXPECT_GT(scroll->value(), 0);
        EXPECT_EQ(c.value(), before);
        // Keyboard focus alone does not let the wheel in either.
        c.widget->setFocus(Qt::TabFocusReason);
        scroll->setValue(0);
        wheelinput::turn(c.widget);
        EXPECT_GT(scroll->value(), 0);
        EXPECT_EQ(c.value(), before);

        // Clicked: the control takes the wheel, and the page stays.
        scroll->setValue(0);
        QTest::mouseClick(c.widget, Qt::LeftButton);
        if (c.widget == popUp) {
            // The click opened the list; the wheel is the box's once the
            // list has closed again (a style may close it after a moment).
            popUp->hidePopup();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !popUp->view()->window()->isVisible(); }));
        }
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        ASSERT_TRUE(c.widget->hasFocus());
        EXPECT_TRUE(WheelGuard::takesWheel(c.widget));
        const int clicked = c.value();
        wheelinput::turn(c.widget);
        EXPECT_NE(c.value(), clicked);
        EXPECT_EQ(scroll->value(), 0);

        // The focus moves on: the wheel scrolls past again.
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_FALSE(WheelGuard::takesWheel(c.widget));
        const int after = c.value();
        wheelinput::turn(c.widget);
        EXPECT_EQ(c.value(), after);
        EXPECT_GT(scroll->value(), 0);
    }
    // Only the turn after the click chose anything.
    EXPECT_EQ(chosen.count(), 1);
}

TEST(VeskField, CentresOneLineBetweenItsInsetsAndEditsThere) {
    QFont font = VeskField().font();
    QRectF text = VeskField::textRect(QRectF(0, 0, 200, 30), font);
    QFontMetricsF metrics(font);
    qreal line = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    EXPECT_EQ(text, QRectF(10, (30 - line) / 2, 180, line));
    EXPECT_EQ(VeskField::textRect(QRectF(0, 0, 200, 80), font, true), QRectF(10, 7, 180, 66));

    VeskField field;
    field.resize(200, 30);
    field.show();
    QTest::keyClicks(&field, "hello");
    EXPECT_EQ(field.text(), "hello");
    field.grab();  // laid out and drawn once
    QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_GE(cursor.left(), 10);
    EXPECT_NEAR(cursor.center().y(), 15, 3);
    VeskSecureField secret;
    EXPECT_EQ(secret.echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret.sizeHint().height(), 30);
}

TEST(VeskSlider, DrawsOnlyTheTrackForAnEmptyRange) {
    VeskSlider slider;
    slider.setRange(0, 100);
    slider.setValue(25);
    EXPECT_DOUBLE_EQ(*slider.progress(), 0.25);
    slider.setRange(5, 5);
    EXPECT_EQ(slider.progress(), std::nullopt);
}

TEST(VeskOutlineView, MovesCellsAndMarksInward) {
    EXPECT_EQ(VeskOutlineView::cellFrame(QRect(20, 0, 100, 24)), QRect(28, 0, 92, 24));
    EXPECT_EQ(VeskOutlineView::outlineCellFrame(QRect(0, 40, 16, 16), QRect(0, 40, 200, 28)), QRect(8, 46, 16, 16));
}

TEST(VeskSurface, DrawsItsFillAndOnlyAGivenBorder) {
    const desktopstate::Look light("light");
    VeskSurface plain(Tone(Brand::fill), 6);
    plain.resize(40, 20);
    QImage image = plain.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 5).name(), "#ebebeb");
    EXPECT_GE(image.pixelColor(20, 0).lightness(), 0xeb);  // the edge is fill, no border
    VeskSurface bordered(Tone(Brand::surface), 6, Tone(Brand::recordingFill));
    bordered.resize(40, 20);
    QColor edge = bordered.grab().toImage().pixelColor(20, 0);
    EXPECT_GT(edge.red(), edge.green() + 50);  // the border shows at the edge
}

TEST(LevelMeter, RelaxesHalfwayToRestAndSpreadsItsBars) {
    LevelMeter::Heights tall{1, 1, 1, 1, 1};
    auto next = LevelMeter::nextHeights(tall, 3, false);
    for (qreal h : next) EXPECT_DOUBLE_EQ(h, 0.18 + (1 - 0.18) / 2);
    auto moving = LevelMeter::nextHeights({0.18, 0.18, 0.18, 0.18, 0.18}, 5, true);
    for (qreal h : moving) {
        EXPECT_GT(h, 0.18);
        EXPECT_LE(h, 0.18 + (1.0 - 0.18) / 2);
    }

    LevelMeter meter;
    meter.barWidth = 2;
    QSizeF size(22, 18);
    EXPECT_DOUBLE_EQ(meter.barRect(1, size).left() - meter.barRect(0, size).right(), 3);
    EXPECT_DOUBLE_EQ(meter.barRect(4, size).right(), 22);
    EXPECT_DOUBLE_EQ(meter.barRect(0, QSizeF(22, 4)).height(), 2);  // never lower than wide
    meter.start();
    meter.start();
    EXPECT_TRUE(meter.isRunning());
    meter.setActive(true);
    meter.step();
    EXPECT_EQ(meter.phase(), 1);
    meter.stop();
    EXPECT_FALSE(meter.isRunning());
}

// Everything that animates steps on one tick; a step may send others away;
// with nobody following, the clock stands.
TEST(AnimationClock, StepsItsFollowersOnOneTickAndStandsWithoutThem) {
    auto& clock = AnimationClock::shared();
    ASSERT_FALSE(clock.isTicking());
    QObject first;
    auto second = std::make_unique<QObject>();
    std::string steps;
    clock.follow(&first, [&] { steps += 'a'; });
    clock.follow(second.get(), [&] {
        steps += 'b';
        clock.leave(&first);
    });
    EXPECT_TRUE(clock.isTicking());
    for (int i = 0; i < 200 && steps.size() < 3; ++i) QTest::qWait(10);
    EXPECT_EQ(steps.substr(0, 3), "abb");
    EXPECT_FALSE(clock.follows(&first));
    second.reset();  // gone: followed no more
    EXPECT_FALSE(clock.isTicking());
}

// A follower that says when it is next due wakes the clock only then while
// it is alone, and steps on the steady ticks of a follower that moves on
// each, on the first one at or after its moment.
TEST(AnimationClock, WakesWhenAFollowerIsDueAndSharesTheSteadyTicks) {
    auto& clock = AnimationClock::shared();
    ASSERT_FALSE(clock.isTicking());
    auto stepsUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(10);
        return done();
    };
    QElapsedTimer since;
    since.start();
    QObject sparse, steady;
    std::vector<qint64> sparseAt;
    int steadySteps = 0;
    // Set by a sparse step and taken by the steady step of the same tick;
    // the window thread takes it back first when the sparse step woke it alone.
    bool sparseStepOpen = false;
    int sparseAlone = 0, sparseOnASteadyTick = 0;
    clock.followWhenDue(&sparse, [&] {
        sparseAt.push_back(since.elapsed());
        sparseStepOpen = true;
        QMetaObject::invokeMethod(&sparse, [&] {
            if (sparseStepOpen) ++sparseAlone;
            sparseStepOpen = false;
        }, Qt::QueuedConnection);
        return 300;
    }, 300);
    EXPECT_TRUE(clock.isTicking());
    EXPECT_FALSE(clock.ticksSteadily());
    // Alone, it steps at its moments and never before them.
    ASSERT_TRUE(stepsUntil([&] { return sparseAt.size() >= 3; }));
    EXPECT_GE(sparseAt[0], 300);
    for (size_t i = 1; i < sparseAt.size(); ++i) EXPECT_GE(sparseAt[i] - sparseAt[i - 1], 300) << i;
    EXPECT_FALSE(clock.ticksSteadily());
    ASSERT_TRUE(stepsUntil([&] { return !sparseStepOpen; }));
    EXPECT_EQ(sparseAlone, static_cast<int>(sparseAt.size()));

    clock.follow(&steady, [&] {
        ++steadySteps;
        if (sparseStepOpen) ++sparseOnASteadyTick;
        sparseStepOpen = false;
    });
    EXPECT_TRUE(clock.ticksSteadily());
    sparseAt.clear();
    sparseAlone = 0;
    ASSERT_TRUE(stepsUntil([&] { return sparseAt.size() >= 2 && steadySteps >= 6; }));
    // Each sparse step came on a steady tick (the steady follower steps
    // right after it, on the same tick), not on a wake-up of its own.
    EXPECT_EQ(sparseAlone, 0);
    EXPECT_EQ(sparseOnASteadyTick, static_cast<int>(sparseAt.size()));
    clock.leave(&steady);
    EXPECT_FALSE(clock.ticksSteadily());
    EXPECT_TRUE(clock.isTicking());
    clock.leave(&sparse);
    EXPECT_FALSE(clock.isTicking());
}

TEST(LevelMeter, TicksOnlyWhileItsWindowIsOnScreen) {
    QWidget window;
    auto* meter = new LevelMeter(&window);
    meter->setActive(true);
    meter->start();
    EXPECT_FALSE(meter->isTicking());  // not shown yet
    window.show();
    EXPECT_TRUE(meter->isTicking());
    window.showMinimized();
    EXPECT_FALSE(meter->isTicking());
    window.showNormal();
    EXPECT_TRUE(meter->isTicking());
    window.hide();
    EXPECT_FALSE(meter->isTicking());
    // Still started: it goes on when the window comes back.
    EXPECT_TRUE(meter->isRunning());
    window.show();
    EXPECT_TRUE(meter->isTicking());

    // A window that lives minimised in the taskbar: a meter started there
    // waits for it to be restored.
    QWidget taskbar;
    auto* waiting = new LevelMeter(&taskbar);
    waiting->setActive(true);
    taskbar.showMinimized();
    waiting->start();
    EXPECT_FALSE(waiting->isTicking());
    taskbar.showNormal();
    EXPECT_TRUE(waiting->isTicking());
}

// Without sound the bars sink back to rest and then nothing ticks; sound
// coming again sets them moving at once.
TEST(LevelMeter, RestsWithoutSound) {
    QWidget window;
    auto* meter = new LevelMeter(&window);
    window.show();
    meter->start();
    EXPECT_FALSE(meter->isTicking());  // nothing to move
    meter->setActive(true);
    EXPECT_TRUE(meter->isTicking());
    for (int i = 0; i < 4; ++i) meter->step();
    EXPECT_NE(meter->heights(), LevelMeter::Heights{});
    meter->setActive(false);
    EXPECT_TRUE(meter->isTicking());  // on its way down
    int steps = 0;
    while (meter->isTicking() && steps < 100) {
        meter->step();
        ++steps;
    }
    EXPECT_FALSE(meter->isTicking());
    EXPECT_LT(steps, 20);
    for (qreal h : meter->heights()) EXPECT_EQ(h, LevelMeter::resting);
    meter->setPaused(true);
    EXPECT_FALSE(meter->isTicking());
    meter->setActive(true);
    EXPECT_TRUE(meter->isTicking());
}

TEST(TruncatingLabel, CutsItsTextInsteadOfWideningTheWindow) {
    TruncatingLabel label("A meeting with a very long title that does not fit");
    EXPECT_EQ(label.minimumSizeHint().width(), 0);
    label.resize(80, 20);
    EXPECT_TRUE(label.isTruncated());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
}

// The whole text on as many lines as the width needs: between words where
// it can, inside a word only where the word alone is longer than a line; it
// never asks for the width of its longest word.
TEST(WrappingLabel, ShowsItsWholeTextOnTheLinesItNeeds) {
    const QString words = QStringLiteral("Importing 2 of 5 \u00b7 talk.m4a \u00b7 converting");
    const QString name = QStringLiteral("2026-05-12_quarterly_planning_with_the_whole_infrastructure_team.m4a");
    WrappingLabel label(words);
    const QFontMetrics metrics(label.font());
    EXPECT_EQ(label.sizeHint().width(), std::ceil(QFontMetricsF(label.font()).horizontalAdvance(words)));
    EXPECT_EQ(label.linesAt(label.sizeHint().width()), 1);
    EXPECT_EQ(label.heightForWidth(label.sizeHint().width()), label.sizeHint().height());
    const int narrow = metrics.horizontalAdvance(QStringLiteral("Importing 2 of 5 \u00b7 "));
    EXPECT_EQ(label.linesAt(narrow), 3);
    EXPECT_GT(label.heightForWidth(narrow), label.heightForWidth(label.sizeHint().width()));

    label.setText(name);
    EXPECT_LT(label.minimumSizeHint().width(), metrics.horizontalAdvance(name) / 4);
    EXPECT_EQ(label.linesAt(metrics.horizontalAdvance(name) / 2 + 4), 2);
    // Laid out at a width, it draws within it and the layout check finds it whole.
    QWidget* page = screenshots::sheet(
        [&](QWidget* sheet) {
            auto* column = new QVBoxLayout(sheet);
            for (const QString& text : {words, name}) {
                auto* shown = new WrappingLabel(text);
                shown->setObjectName(QStringLiteral("wrapped"));
                column->addWidget(shown);
            }
        },
        160);
    screenshots::checkBothLooks(page, "controls-wrapping-label");
    for (auto* shown : page->findChildren<WrappingLabel*>(QStringLiteral("wrapped")))
        EXPECT_LE(shown->width(), 160) << shown->text().toStdString();
    delete page;
}

// A dialog is at least as wide as the frame needs to show its title whole,
// the program's name after it, within its screen; a message box (which
// sizes itself as it shows) as much as a dialog with a layout of its own.
TEST(DialogTitle, ADialogIsAsWideAsItsTitleNeeds) {
    const QString title = QStringLiteral("Расшифровать заново");
    EXPECT_TRUE(DialogTitle::framed(title).startsWith(title + QStringLiteral(" \u2014 ")));
    EXPECT_EQ(DialogTitle::framed(QString()), QGuiApplication::applicationDisplayName());
    const int wanted = DialogTitle::frameWidth(title);
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GT(wanted, QFontMetrics(bold).horizontalAdvance(DialogTitle::framed(title)));

    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(QStringLiteral("?"));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    DialogTitle::fit(&box);
    QDialog dialog;
    dialog.setWindowTitle(title);
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(new QLabel(QStringLiteral("?")));
    DialogTitle::fit(&dialog);
    for (QWidget* shown : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&dialog)}) {
        shown->show();
        EXPECT_TRUE(testbus::waitUntil([&] { return shown->width() >= wanted; })) << shown->width() << " < " << wanted;
        // A change of look lays a message box out anew: it keeps the width.
        screenshots::checkBothLooks(shown, shown == &box ? "controls-dialog-title-box" : "controls-dialog-title");
        EXPECT_TRUE(testbus::waitUntil([&] { return shown->width() >= wanted; })) << shown->width() << " < " << wanted;
        shown->hide();
    }

    // A title longer than the screen: as wide as the screen allows.
    QDialog wide;
    wide.setWindowTitle(QString(400, QLatin1Char('W')));
    new QVBoxLayout(&wide);
    DialogTitle::fit(&wide);
    wide.show();
    const int screen = wide.screen()->availableGeometry().width();
    EXPECT_TRUE(testbus::waitUntil([&] { return wide.width() >= screen - 16; }));
    EXPECT_LE(wide.width(), screen);
}

TEST(VeskControls, TheInputsLayOutWithinThePage) {
    QWidget* page = screenshots::sheet(
        [](QWidget* page) {
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(20, 20, 20, 20);
            column->setSpacing(14);
            auto* track = new VeskSegments(page);
            track->setLabels({"Day", "Week", "Month"});
            track->setSelectedSegment(1);
            column->addWidget(track);
            auto* tabs = new VeskSegments(page);
            tabs->setLook(VeskSegments::Look::tabs);
            tabs->setLabels({"Summary", "Transcript", "Notes"});
            tabs->setSelectedSegment(0);
            column->addWidget(tabs, 0, Qt::AlignLeft);
            auto* popUps = new QHBoxLayout;
            auto* popUp = new VeskPopUp(page);
            popUp->addItems({"Standard summary", "Minutes"});
            popUps->addWidget(popUp);
            auto* small = new VeskPopUp(page);
            small->setSmall(true);
            small->addItems({"Small"});
            small->setEnabled(false);
            popUps->addWidget(small);
            popUps->addStretch(1);
            column->addLayout(popUps);
            auto* field = new VeskField(page);
            field->setPlaceholderText("Your name");
            column->addWidget(field);
            auto* secret = new VeskSecureField(page);
            secret->setText("secret key");
            column->addWidget(secret);
            auto* slider = new VeskSlider(page);
            slider->setRange(0, 100);
            slider->setValue(40);
            column->addWidget(slider);
            auto* split = new VeskSplitView(Qt::Horizontal, page);
            split->setSeam(Tone(Brand::line));
            split->addWidget(new VeskSurface(Tone(Brand::canvas), 0, std::nullopt, split));
            split->addWidget(new VeskSurface(Tone(Brand::well), 0, std::nullopt, split));
            split->setFixedHeight(40);
            column->addWidget(split);
            auto* model = new QStandardItemModel(page);
            auto* parent = new QStandardItem("Projects");
            parent->appendRow(new QStandardItem("Weekly sync"));
            parent->appendRow(new QStandardItem("Interviews"));
            model->appendRow(parent);
            model->appendRow(new QStandardItem("Unfiled"));
            auto* outline = new VeskOutlineView(page);
            outline->setModel(model);
            outline->expandAll();
            outline->setFixedHeight(100);
            column->addWidget(outline);
            auto* meters = new QHBoxLayout;
            auto* meter = new LevelMeter(page);
            meter->setFixedSize(44, 30);
            meter->setActive(true);
            for (int i = 0; i < 6; ++i) meter->step();
            meters->addWidget(meter);
            meters->addStretch(1);
            column->addLayout(meters);
        },
        420);
    screenshots::checkBothLooks(page, "controls-inputs");
    delete page;
}

// The bars take the look's ink, asked for once per look: a change of look
// draws them in the new one.
TEST(LevelMeter, BarsFollowTheLook) {
    auto& appearance = BrandAppearance::shared();
    const auto before = appearance.choice();
    QWidget window;
    auto* meter = new LevelMeter(&window);
    meter->setFixedSize(22, 18);
    window.show();
    auto middle = [&] { return meter->grab().toImage().pixelColor(11 * meter->devicePixelRatioF(), 9 * meter->devicePixelRatioF()); };
    for (const char* look : {"light", "dark", "light"}) {
        appearance.apply(look);
        EXPECT_EQ(middle(), Brand::ink.on(meter)) << look;
    }
    appearance.apply(app_appearance::rawValue(before));
}

// The meter draws each bar from a kept picture of it: what it shows is what
// drawing the bars themselves shows, to a quarter of a pixel of their edges.
TEST(LevelMeter, KeptBarsLookLikeBarsDrawnAnew) {
    // The pill's meter (its bars on whole pixels) and the status window's
    // (on quarters of one).
    struct Case {
        QSize size;
        qreal barWidth;
    };
    for (const Case& c : {Case{{22, 18}, 2}, Case{{44, 30}, 3}}) {
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground);
        auto* meter = new LevelMeter(&window);
        meter->barWidth = c.barWidth;
        meter->setFixedSize(c.size);
        meter->setActive(true);
        window.resize(c.size);
        window.show();
        for (int frame = 0; frame < 40; ++frame) {
            meter->step();
            QImage shown(c.size, QImage::Format_ARGB32_Premultiplied);
            shown.fill(Qt::transparent);
            meter->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
            QImage drawn(shown.size(), QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::transparent);
            {
                QPainter painter(&drawn);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(Brand::ink.on(meter));
                for (int i = 0; i < 5; ++i)
                    painter.drawRoundedRect(meter->barRect(i, QSizeF(c.size)), c.barWidth / 2, c.barWidth / 2);
            }
            int worst = 0;
            long total = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const int d = std::abs(qAlpha(shown.pixel(x, y)) - qAlpha(drawn.pixel(x, y)));
                    worst = std::max(worst, d);
                    total += d;
                }
            // A quarter pixel moves an edge's cover by at most a quarter.
            EXPECT_LE(worst, 72) << c.size.width() << " frame " << frame;
            EXPECT_LE(total, 255L * 5) << c.size.width() << " frame " << frame;
        }
    }
}
