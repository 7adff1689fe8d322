// The check the window tests make of every view they show: it finds a cut
// text, a control outside its holder and two texts over each other, and
// leaves scrolled content and shortened labels alone.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include "Screenshots.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"

namespace {

TEST(LayoutCheck, FindsWhatAPersonWouldSee) {
    QWidget window;
    window.resize(300, 200);
    auto* cut = new QLabel(QStringLiteral("A sentence far too long for its label"), &window);
    cut->setObjectName(QStringLiteral("cut"));
    cut->setGeometry(10, 10, 60, 20);
    auto* outside = new QPushButton(QStringLiteral("OK"), &window);
    outside->setObjectName(QStringLiteral("outside"));
    outside->setGeometry(260, 170, 80, 30);
    auto* first = new QLabel(QStringLiteral("First"), &window);
    first->setObjectName(QStringLiteral("first"));
    first->setGeometry(10, 60, 80, 24);
    auto* second = new QLabel(QStringLiteral("Second"), &window);
    second->setObjectName(QStringLiteral("second"));
    second->setGeometry(50, 70, 80, 24);
    window.show();

    const auto problems = screenshots::layoutProblems(&window);
    auto mentions = [&](const std::string& a, const std::string& b = {}) {
        return std::count_if(problems.begin(), problems.end(), [&](const std::string& p) {
            return p.find(a) != std::string::npos && p.find(b) != std::string::npos;
        });
    };
    EXPECT_EQ(mentions("\"cut\"", "cuts its text"), 1);
    EXPECT_EQ(mentions("\"outside\"", "reaches outside"), 1);
    EXPECT_EQ(mentions("\"first\"", "\"second\" (Second) overlap"), 1);
    EXPECT_EQ(problems.size(), 3u) << ::testing::PrintToString(problems);

    // Room for everything, a label that shortens by design, a button that
    // shows only its picture, and a page taller than the scroll area it
    // scrolls in, whose hidden part lies under a label below the area:
    // nothing to object to.
    cut->setGeometry(10, 10, 280, 20);
    outside->setGeometry(200, 160, 80, 30);
    second->move(10, 100);
    auto* shortened = new scribwell::TruncatingLabel(QStringLiteral("A title that gives way"), &window);
    shortened->setGeometry(10, 130, 40, 20);
    auto* scroller = new QScrollArea(&window);
    scroller->setGeometry(120, 60, 60, 60);
    auto* page = new QWidget;
    page->resize(60, 400);
    new QLabel(QStringLiteral("Deep"), page);
    (new QLabel(QStringLiteral("Hidden"), page))->setGeometry(0, 70, 60, 20);
    scroller->setWidget(page);
    auto* below = new QLabel(QStringLiteral("Below"), &window);
    below->setGeometry(120, 125, 60, 20);
    auto* picture = new scribwell::VeskButton(QStringLiteral("Delete this meeting"), scribwell::VeskButton::Kind::ghost,
                                              scribwell::VeskButton::Size::small, &window);
    picture->setImageOnly(true);
    picture->setGeometry(200, 60, 28, 28);
    shortened->show();
    scroller->show();
    below->show();
    picture->show();
    EXPECT_TRUE(screenshots::layoutProblems(&window).empty()) << ::testing::PrintToString(screenshots::layoutProblems(&window));
}

}  // namespace
