// The upcoming-meeting row and the brief panel: their words, their clicks
// and their pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include <unicode/locid.h>

#include "Screenshots.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/MeetingPrepViews/BriefText.h"
#include "scribwell/windows/MeetingPrepViews/MeetingPrepPanel.h"
#include "scribwell/windows/MeetingPrepViews/UpcomingMeetingRow.h"
#include "tests/support/ProcessVariable.h"

namespace fs = std::filesystem;
using namespace scribwell;

namespace {

// Builds meetings and briefs from set values and checks BriefText's strings, then the widgets'
// geometry, accessibility words and click callbacks, and last the pictures of rows and panel
// together. The helpers fill in the structs; wall-clock parts become time points through mktime,
// which reads the process's time zone. BriefTest pins that zone and ICU's default locale, both
// shared by the whole process, so such times have to be built inside its tests, after SetUp.
// Russian expectations stand last in a test because a language scope holds until its block ends.
SystemTime local(int year, int month, int day, int hour, int minute) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// The summary flag is separate from the sections because two cases have no sections: false reads
// as a recording without a summary yet, true as a summary without decisions or tasks.
MeetingPrep::Brief brief(std::vector<std::string> people, std::optional<MeetingPrep::Match> match,
                         std::vector<MeetingPrep::Section> sections = {}, bool hasSummary = false) {
    return {std::move(people), std::move(match), std::move(sections), hasSummary};
}

// The folder is fixed and its name disagrees with the start times the tests pass. An expected "4
// Feb" can therefore come only from the start time, and "2025-01-01_10-00" only from the folder.
MeetingPrep::Match match(SystemTime started, MeetingPrep::Match::Reason reason, std::optional<std::string> title = "Sync") {
    return {{"/r/2025-01-01_10-00", std::move(title), std::nullopt, started, {}}, reason};
}

struct BriefTest : ::testing::Test {
    // Dates in the British forms of both languages and in UTC, whatever the
    // machine's locale and zone; both are the machine's again afterwards.
    icu::Locale before = icu::Locale::getDefault();
    // Optional so that TearDown can end the override itself. A plain member would be destroyed
    // only after TearDown, too late for the tzset there to read the restored variable.
    std::optional<testsupport::ProcessVariable> zone;
    void SetUp() override {
        zone.emplace("TZ", "UTC");
        ::tzset();
        // ICU calls do nothing when handed a status that already holds an error, so it has to
        // start at U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en", "GB"), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(before, status);
        // The variable goes back before tzset, which reads TZ at the moment it is called; the
        // other way round the C library would stay on UTC.
        zone.reset();
        ::tzset();
    }
};

TEST_F(BriefTest, TheRowSaysWhenAndHowLong) {
    // The current time is passed in, so what counts as today does not depend on when the test
    // runs.
    const SystemTime now = local(2026, 3, 11, 9, 0);
    UpcomingMeeting today{"Planning", local(2026, 3, 11, 14, 30), local(2026, 3, 11, 15, 15), "Work", {}, {}};
    EXPECT_EQ(BriefText::when(today, now), "14:30 \u00b7 45 min");
    // A meeting that ends as it starts still gets a length, of 0 minutes.
    today.end = today.start;
    EXPECT_EQ(BriefText::when(today, now), "14:30 \u00b7 0 min");
    // On another day the date takes the place of the length: these 55 minutes are not mentioned.
    UpcomingMeeting tomorrow{"Review", local(2026, 3, 12, 9, 5), local(2026, 3, 12, 10, 0), "Work", {}, {}};
    EXPECT_EQ(BriefText::when(tomorrow, now), "12 Mar, 09:05");
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(BriefText::when(tomorrow, now), "12 мар., 09:05");
}

TEST_F(BriefTest, TheBriefsLines) {
    const SystemTime now = local(2026, 3, 11, 9, 0);
    // Flattens each line to "label: text", or to the text alone when the label is empty, as it is
    // for a section's heading and its items.
    auto texts = [&](const MeetingPrep::Brief& b) {
        std::vector<std::string> out;
        for (const auto& line : BriefText::lines(b, now))
            out.push_back((line.label.empty() ? "" : line.label + ": ") + line.text);
        return out;
    };
    EXPECT_EQ(texts(brief({}, std::nullopt)),
              std::vector<std::string>{"Nobody on the invitation, and no earlier meeting under this name."});
    EXPECT_EQ(texts(brief({"Ann", "Bob"}, std::nullopt)),
              (std::vector<std::string>{"Who's coming: Ann, Bob", "No earlier meeting with these people."}));
    // With nobody invited the line of names is left out. The year is left out too, as the match
    // falls in the same year as now.
    EXPECT_EQ(texts(brief({}, match(local(2026, 2, 4, 10, 0), MeetingPrep::Match::Reason::sameTitle))),
              (std::vector<std::string>{"Last time: 4 Feb, Sync (going by the title only)",
                                        "That recording has no summary yet."}));
    // December 2025 is not in the year of now, so the year is written. Without a title the
    // folder's name stands in, and the asterisks stay in the text at this stage.
    EXPECT_EQ(texts(brief({"Ann"}, match(local(2025, 12, 4, 10, 0), MeetingPrep::Match::Reason::samePeople, std::nullopt),
                          {{"Decisions", {"Ship it", "**Ann** sends notes"}}}, true)),
              (std::vector<std::string>{"Who's coming: Ann", "Last time: 4 Dec 2025, 2025-01-01_10-00", "Decisions",
                                        "Ship it", "**Ann** sends notes"}));
    EXPECT_EQ(texts(brief({}, match(now, MeetingPrep::Match::Reason::samePeople), {}, true)).back(),
              "Its summary has no decisions or tasks.");

    std::vector<std::string> thirteen, fifteen;
    // P0 to P12 go to the first list, P13 and P14 to the second, which then gets the first
    // thirteen put in front and holds P0 to P14 in order.
    for (int i = 0; i < 15; ++i) (i < 13 ? thirteen : fifteen).push_back("P" + std::to_string(i));
    fifteen.insert(fifteen.begin(), thirteen.begin(), thirteen.end());
    // Twelve names are written out, P0 to P11, and the rest counted: 13 - 12 = 1, and 15 - 12 = 3.
    EXPECT_TRUE(BriefText::people(thirteen).ends_with("P11 and 1 more"));
    EXPECT_TRUE(BriefText::people(fifteen).ends_with("P11 and 3 more"));
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_TRUE(BriefText::people(fifteen).ends_with("P11 и ещё 3"));
}

TEST_F(BriefTest, ARowTogglesWhereverItIsClicked) {
    int toggled = 0;
    UpcomingMeeting meeting{"A very long title of a meeting that will not fit in the row at all, whatever happens",
                            std::chrono::system_clock::now(), std::chrono::system_clock::now() + std::chrono::minutes(30),
                            "Team calendar", {}, {}};
    UpcomingMeetingRow row(meeting, false, [&] { ++toggled; });
    row.resize(480, 30);
    row.show();
    EXPECT_EQ(row.objectName(), "upcoming.row");
    EXPECT_EQ(row.accessibleDescription(), "collapsed");
    // The accessible name carries the full title, even though the row has no room to show it.
    EXPECT_TRUE(row.accessibleName().endsWith(QStringLiteral(", ") + QString::fromStdString(meeting.title)));
    for (const char* part : {"upcoming.calendar", "upcoming.chevron", "meeting-words"}) {
        auto* label = row.findChild<QWidget*>(QString::fromLatin1(part));
        ASSERT_NE(label, nullptr) << part;
        // A label's geometry is in its parent's coordinates, so its centre can serve as a point on
        // the row. One click on each of the three parts makes the three toggles expected below.
        QTest::mouseClick(&row, Qt::LeftButton, {}, label->geometry().center());
    }
    EXPECT_EQ(toggled, 3);
    auto* when = row.findChild<QLabel*>(QStringLiteral("upcoming.when"));
    auto* title = row.findChild<QLabel*>(QStringLiteral("meeting-words"));
    auto* calendar = row.findChild<QLabel*>(QStringLiteral("upcoming.calendar"));
    EXPECT_EQ(when->width(), UpcomingMeetingRow::whenWidth);
    // The long title gives way; the calendar's name stays whole and nothing overlaps.
    EXPECT_EQ(title->x(), when->geometry().right() + 1 + 12) << title->x();
    // QRect::right() is the last pixel inside, hence the + 1 before the gap of 12: a label at x 10
    // and 50 wide has right() 59, and its neighbour starts at 72.
    EXPECT_EQ(calendar->x(), title->geometry().right() + 1 + 12);
    EXPECT_GE(calendar->width(), calendar->sizeHint().width());
    UpcomingMeetingRow open(meeting, true, nullptr);
    EXPECT_EQ(open.accessibleDescription(), "expanded");
}

TEST_F(BriefTest, ThePanelOpensTheEarlierRecordingAndGrowsUpTo220) {
    std::vector<fs::path> opened;
    MeetingPrepPanel withMatch(brief({"Ann"}, match(local(2026, 2, 4, 10, 0), MeetingPrep::Match::Reason::samePeople),
                                     {{"Decisions", {"Ship it"}}}, true),
                               [&](const fs::path& dir) { opened.push_back(dir); });
    withMatch.resize(480, 300);
    withMatch.show();
    auto* open = withMatch.findChild<VeskButton*>(QStringLiteral("upcoming.prep.open"));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    // The callback gets the folder held in the match. Nothing has to exist at that path, as the
    // test only records it.
    EXPECT_EQ(opened, std::vector<fs::path>{"/r/2025-01-01_10-00"});
    EXPECT_LT(withMatch.textHeight(), 220);
    // The text is laid out at the width it is shown in, and its area is as
    // tall as the text, with no blank below.
    QApplication::processEvents();
    auto* words = withMatch.findChild<QTextBrowser*>(QStringLiteral("meeting-words"));
    // Wrapping depends on the width, so a document laid out at any other width would give a height
    // that does not fit what is shown.
    EXPECT_EQ(words->document()->textWidth(), words->viewport()->width());
    // The document's height is fractional and is rounded up: 81.25 needs 82 pixels, and 81 would
    // cut into the last line.
    EXPECT_EQ(withMatch.textHeight(), int(std::ceil(words->document()->size().height())));

    // Without an earlier recording there is nothing to open, so the button is not created at all,
    // rather than hidden or disabled.
    MeetingPrepPanel noMatch(brief({"Ann"}, std::nullopt), nullptr);
    EXPECT_EQ(noMatch.findChild<VeskButton*>(QStringLiteral("upcoming.prep.open")), nullptr);

    std::vector<std::string> many;
    // Forty items are taller than the limit, so the height stops at the maximum instead of
    // following the text.
    for (int i = 0; i < 40; ++i) many.push_back("Task number " + std::to_string(i));
    MeetingPrepPanel tall(brief({"Ann"}, match(local(2026, 2, 4, 10, 0), MeetingPrep::Match::Reason::samePeople),
                                {{"Tasks", many}}, true),
                          nullptr);
    tall.resize(480, 600);
    tall.show();
    QApplication::processEvents();
    EXPECT_EQ(tall.textHeight(), MeetingPrepPanel::maximumTextHeight);

    // A bold first word is bold; the markers go.
    auto document = MeetingPrepPanel::words(
        brief({}, match(local(2026, 2, 4, 10, 0), MeetingPrep::Match::Reason::samePeople),
              {{"Decisions", {"**Ann** sends it"}}}, true),
        &tall);
    // Plain text carries no formatting, so this compares the wording: the bullet, two spaces, and
    // the name without its asterisks.
    EXPECT_NE(document->toPlainText().toStdString().find("\u2022  Ann sends it"), std::string::npos);
}

TEST_F(BriefTest, RowsAndTheBriefLayOutTidily) {
    const auto now = std::chrono::system_clock::now();
    auto* page = screenshots::sheet(
        [&](QWidget* page) {
            // The layout gives every widget added to it the page as parent, so deleting the page
            // at the end frees the rows and the panel too.
            auto* layout = new QVBoxLayout(page);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->addWidget(new UpcomingMeetingRow(
                {"Weekly sync", now + std::chrono::hours(1), now + std::chrono::hours(2), "Work", {}, {}}, true, nullptr));
            layout->addWidget(new MeetingPrepPanel(
                brief({"Anna Lee", "Boris Ivanov", "chen@example.org"},
                      match(now - std::chrono::hours(24 * 7), MeetingPrep::Match::Reason::samePeople, "Weekly sync"),
                      {{"Decisions", {"Ship the release on **Friday**", "Keep the old pricing"}},
                       {"Action items", {"Anna sends the notes", "Boris books the room"}}},
                      true),
                nullptr));
            // Twenty-six hours ahead is a later date whatever the hour the test runs, so this row
            // is never a meeting of today.
            layout->addWidget(new UpcomingMeetingRow(
                {"Design review", now + std::chrono::hours(26), now + std::chrono::hours(27), "Team", {}, {}}, false,
                nullptr));
        },
        520);
    screenshots::checkBothLooks(page, QStringLiteral("meeting-brief"));
    delete page;
}

}  // namespace
