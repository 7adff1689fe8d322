/*
 * Checks the dictation history page, from the text it works out for a record to what its buttons
 * do to the clipboard, the dictionary and the history file. The first tests call the page's static
 * functions with fixed dates and locales. The later ones append records to a history file in a
 * temporary home and post Page::changed, on which a visible page reads the file again and lists
 * its phrases. Clicks are then judged by the clipboard, the dictionary's entries, the page's note
 * or the file itself. Cells are looked up anew after steps that may rebuild the list, since a
 * pointer to an old one may no longer hold.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "Screenshots.h"
#include "ViewsFixture.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/DictationViews/DictationDictionaryEditor.h"
#include "scribwell/windows/DictationViews/DictationHistoryPage.h"
#include "scribwell/windows/DictationViews/DictationHistoryRows.h"
#include "tests/support/HeldLock.h"

using namespace scribwell;
using namespace viewstest;
using Page = DictationHistoryPage;
using Outcome = DictationController::RetryOutcome;

namespace {

// Drops the milliseconds, as a record's date holds whole seconds since the epoch.
std::chrono::sys_seconds at(const QDateTime& t) { return std::chrono::sys_seconds(std::chrono::seconds(t.toSecsSinceEpoch())); }

// Makes a phrase that was pasted and has no kept audio. Tests of missed or failed phrases change
// those fields afterwards. Without `raw` the record has no separate as-heard text.
DictationRecord record(const std::string& text, const QDateTime& when, std::optional<std::string> raw = std::nullopt) {
    DictationRecord r;
    r.date = at(when);
    r.text = text;
    r.raw = std::move(raw);
    r.pasted = true;
    r.engine = "parakeet";
    return r;
}

// Day headings as text, phrases as their text.
std::vector<std::string> listed(const std::vector<Page::Row>& rows) {
    // The "# " mark lets one flat list show both the order of the rows and which of them are
    // headings.
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(std::holds_alternative<Page::Day>(row) ? "# " + std::get<Page::Day>(row).title.toStdString()
                                                             : std::get<DictationRecord>(row).text);
    return out;
}

// The order of the members matters: both files lie under `home`, so it must be built first and
// removed last. `now` is read once, so the offsets within a test count from a single moment.
struct HistoryPage : ::testing::Test {
    InHome home;
    DictationHistory history{home.home.path() / "dictation" / "history.jsonl"};
    DictationDictionary dictionary{home.home.path() / "dictation" / "dictionary.json"};
    QDateTime now = QDateTime::currentDateTime();
};

// The variables in force with the user's locale set to `lang` alone.
platform::Environment::Map withLocale(const std::string& lang) {
    // LC_ALL and LC_TIME both take precedence over LANG for dates. Left in the map, either could
    // hide the locale under test. The map changes nothing until an Environment::Scope puts it in
    // force.
    auto map = platform::Environment::snapshot();
    map.erase("LC_ALL");
    map.erase("LC_TIME");
    map["LANG"] = lang;
    return map;
}

TEST_F(HistoryPage, SearchAndDayHeadings) {
    platform::Environment::Scope british(withLocale("en_GB.UTF-8"));
    // Passed to the page as today's date, so the headings do not depend on the day the test runs.
    // Noon leaves room for the phrase a minute earlier to stay on the same day.
    const QDate today(2026, 12, 14);
    const QDateTime noon(today, QTime(12, 0));
    const std::vector<DictationRecord> records{
        record("Send the report", noon), record("meet at five", noon.addSecs(-60), "meet at 5 uh"),
        record("Call Anna", noon.addDays(-1)), record("old words", noon.addDays(-5)),
        record("out of order", noon),  // not in date order: today again, under a second heading
    };
    struct Case {
        QString query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {"# TODAY", "Send the report", "meet at five", "# YESTERDAY", "Call Anna", "# WEDNESDAY, 9 DECEMBER",
              "old words", "# TODAY", "out of order"}},
        {"  \t ", {"# TODAY", "Send the report", "meet at five", "# YESTERDAY", "Call Anna", "# WEDNESDAY, 9 DECEMBER",
                   "old words", "# TODAY", "out of order"}},
        {" REPORT ", {"# TODAY", "Send the report"}},
        {"uh", {"# TODAY", "meet at five"}},  // found through the as-heard text, listed with the final one
        {"nothing like it", {}},
    };
    // A query of nothing but blanks lists everything, and blanks around a word are ignored, as is
    // its case. Headings come from the matches alone: " REPORT " gives one TODAY and no YESTERDAY.
    for (const auto& c : cases) EXPECT_EQ(listed(Page::rows(records, c.query, today)), c.want) << c.query.toStdString();

    // The British region is still in force here, so the Russian word shows that "yesterday"
    // follows the interface language and not the locale.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(Page::dayTitle(today.addDays(-1), today).toStdString(), "ВЧЕРА");
}

TEST_F(HistoryPage, OlderDayHeadingsFollowTheRegionsDateOrder) {
    const QDate today(2026, 12, 14), older(2026, 12, 9);
    struct Case {
        std::string lang;
        InterfaceLanguage language;
        std::string heading;
    };
    // The first two cases share a language and differ in region, so only the order of day and
    // month changes between them. The third changes the words too.
    const Case cases[] = {
        {"en_US.UTF-8", InterfaceLanguage::english, "WEDNESDAY, DECEMBER 9"},
        {"en_GB.UTF-8", InterfaceLanguage::english, "WEDNESDAY, 9 DECEMBER"},
        {"ru_RU.UTF-8", InterfaceLanguage::russian, "СРЕДА, 9 ДЕКАБРЯ"},
    };
    for (const auto& c : cases) {
        platform::Environment::Scope region(withLocale(c.lang));
        interface_language::Scope language(c.language);
        EXPECT_EQ(Page::dayTitle(older, today).toStdString(), c.heading) << c.lang;
    }
}

// A phrase's time follows the region, as the day headings do, in the
// interface's language: a German region keeps its 24-hour clock in English
// windows.
TEST_F(HistoryPage, PhraseTimesFollowTheRegionAsTheHeadingsDo) {
    // Half past eleven at night reads differently on the two clocks, 23:30 or 11:30 PM. A morning
    // time could look the same on both.
    const auto late = record("late", QDateTime(QDate(2026, 12, 14), QTime(23, 30)));
    struct Case {
        std::string lang;
        InterfaceLanguage language;
        std::string time;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", InterfaceLanguage::english, "23:30"},
        {"en_GB.UTF-8", InterfaceLanguage::english, "23:30"},
        {"ru_RU.UTF-8", InterfaceLanguage::english, "23:30"},
        {"en_US.UTF-8", InterfaceLanguage::english, "11:30\u202FPM"},
        {"ru_RU.UTF-8", InterfaceLanguage::russian, "23:30"},
    };
    for (const auto& c : cases) {
        platform::Environment::Scope region(withLocale(c.lang));
        interface_language::Scope language(c.language);
        QString time = Page::time(late);
        time.replace(QChar(0x00A0), QChar(0x202F));  // either narrow or plain no-break space before "PM"
        time.replace(QChar(' '), QChar(0x202F));
        EXPECT_EQ(time.toStdString(), c.time) << c.lang;
    }
}

TEST_F(HistoryPage, ShownTextAndMissedLine) {
    auto r = record("", now);
    // An empty text marks a phrase that was not made out. The second argument says whether its
    // audio is still there, and without it the line explains why there is nothing to retry.
    EXPECT_EQ(Page::shownText(r, true).toStdString(), "Could not make out the words.");
    EXPECT_EQ(Page::shownText(r, false).toStdString(),
              "Could not make out the words. The audio is gone: only the latest are kept.");
    EXPECT_FALSE(Page::missedLine(r));  // nothing to paste
    r.text = "hello";
    EXPECT_FALSE(Page::missedLine(r));  // pasted
    r.pasted = false;
    EXPECT_EQ(Page::missedLine(r)->toStdString(), "Not pasted");
    r.app = "Editor";
    EXPECT_EQ(Page::missedLine(r)->toStdString(), "Not pasted · Editor");

    // Row heights follow the width: a narrower list wraps the text onto more lines.
    const QString longText = QString(QStringLiteral("many words ")).repeated(30);
    // At one width the third argument adds 19 to the height: 18 + 24 = 42 without it, 18 + 19 + 24
    // = 61 with it.
    EXPECT_EQ(Page::phraseHeight(QStringLiteral("short"), true, false, 700), 18 + 24);
    EXPECT_EQ(Page::phraseHeight(QStringLiteral("short"), true, true, 700), 18 + 19 + 24);
    // The 330 characters are compared at two widths rather than with a fixed height, because where
    // the lines break depends on the font.
    EXPECT_GT(Page::phraseHeight(longText, true, false, 400), Page::phraseHeight(longText, true, false, 900));
}

// A phrase kept from before its text was cleaned, or a model's words as
// heard, may hold control characters: what is copied holds none, so a
// paste into a terminal runs nothing.
TEST_F(HistoryPage, WhatIsCopiedHoldsNoControlCharacter) {
    Page page(history, dictionary);
    page.resize(700, 500);
    page.show();
    // Whole escape sequences must go, not just their first character. "\x1b[201~" leaves no
    // "[201~" behind, and "\x1b]0;heard\x07" takes the word "heard" with it, so the spaces on
    // either side meet in "as  it". The lone "\x0f" is dropped as well.
    history.append(record("Ends\x1b[201~ the paste\x0f", now, "as \x1b]0;heard\x07 it"));
    // The page reads the file before post returns, which is why the next line can count cells
    // without waiting.
    NotificationCenter::defaultCenter().post(Page::changed);
    ASSERT_EQ(page.phraseCells().size(), 1u);
    auto* phrase = page.phraseCells()[0];
    phrase->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Ends the paste");
    phrase->originalButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "as  it");
}

TEST_F(HistoryPage, ListsTheFileWithItsActions) {
    Page page(history, dictionary);
    page.resize(700, 500);
    page.show();
    EXPECT_TRUE(page.empty()->isVisible());
    EXPECT_EQ(page.empty()->text().toStdString(), "Nothing dictated yet.");

    history.append(record("first words", now.addSecs(-120)));
    auto tidied = record("Tidy text.", now.addSecs(-60), "tidy text um");
    tidied.pasted = false;
    tidied.app = "Editor";
    history.append(tidied);
    NotificationCenter::defaultCenter().post(Page::changed);  // the page is on screen: it reads the file
    ASSERT_EQ(page.phraseCells().size(), 2u);
    EXPECT_FALSE(page.empty()->isVisible());

    // The list runs opposite to the file: the record appended last comes first, so cell 0 is "Tidy
    // text." and cell 1 is "first words".
    auto* newest = page.phraseCells()[0];
    EXPECT_EQ(newest->textLabel()->text().toStdString(), "Tidy text.");
    EXPECT_TRUE(newest->copyButton()->isVisibleTo(newest));
    EXPECT_TRUE(newest->dictionaryButton()->isVisibleTo(newest));
    // Offered because this record has an as-heard text. The older one has none, and its button is
    // checked to be hidden below.
    EXPECT_TRUE(newest->originalButton()->isVisibleTo(newest));
    EXPECT_EQ(newest->textLabel()->toolTip().toStdString(), "As heard: tidy text um");
    ASSERT_TRUE(newest->missedLabel());
    EXPECT_EQ(newest->missedLabel()->text().toStdString(), "Not pasted · Editor");
    EXPECT_FALSE(page.phraseCells()[1]->originalButton()->isVisibleTo(page.phraseCells()[1]));

    // Copy, and copy as heard; the tick stays while clicks keep coming.
    newest->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Tidy text.");
    EXPECT_EQ(newest->copyButton()->symbol(), QStringLiteral("checkmark"));
    newest->originalButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "tidy text um");
    // The tick goes away by itself, so the test waits for the usual symbol to return instead of
    // expecting it at once.
    ASSERT_TRUE(testbus::waitUntil([&] { return newest->copyButton()->symbol() == QStringLiteral("doc.on.doc"); },
                                   std::chrono::milliseconds(4000)));

    // A correction from a phrase goes into the dictionary.
    newest->dictionaryClicked();
    auto* form = page.correction();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->heard()->text().isEmpty());  // nothing selected
    form->heard()->setText(QStringLiteral("tidy"));
    form->written()->setText(QStringLiteral("Tidy"));
    form->add()->click();
    EXPECT_EQ(dictionary.entries(), (std::vector<DictationReplacement>{{"tidy", "Tidy"}}));
    EXPECT_EQ(page.note()->text().toStdString(), "In the dictionary. It applies to phrases from now on.");
    // A word selected with the spaces around it comes alone.
    newest->textLabel()->setSelection(4, 6);  // " text."
    newest->dictionaryClicked();
    ASSERT_TRUE(page.correction());
    // The selection starts at index 4 of "Tidy text." and takes 6 characters, " text.". Only the
    // space is trimmed; the full stop stays with the word.
    EXPECT_EQ(page.correction()->heard()->text().toStdString(), "text.");

    // Search.
    page.search()->setText(QStringLiteral("FIRST"));
    // Setting the text is enough to filter, with no key press or wait, and "FIRST" finds "first
    // words".
    ASSERT_EQ(page.phraseCells().size(), 1u);
    page.search()->setText(QStringLiteral("zzz"));
    EXPECT_EQ(page.empty()->text().toStdString(), "Nothing found.");
    // Brings both phrases back, so that the count of 2 below stands for the full list before the
    // third one shows.
    page.search()->clear();

    // A hidden page leaves the change for when it is shown again.
    page.hide();
    history.append(record("while hidden", now));
    NotificationCenter::defaultCenter().post(Page::changed);
    // The file now has three records. The old count proves that a hidden page did not read them on
    // the notification.
    EXPECT_EQ(page.phraseCells().size(), 2u);
    page.show();
    page.reload();
    EXPECT_EQ(page.phraseCells().size(), 3u);

    // Clearing asks first.
    page.confirmClear = [] { return false; };
    page.clearButton()->click();
    EXPECT_EQ(page.phraseCells().size(), 3u);
    page.confirmClear = [] { return true; };
    // Another copy holding the history's lock: nothing is cleared, and the note says why.
    {
        // The block ends the hold before the next click, which needs the lock to clear the file.
        // Until then the click gives up after the 1000 ms named in the note.
        testsupport::HeldLock other(home.home.path() / "dictation" / "history.lock");
        page.clearButton()->click();
    }
    EXPECT_EQ(page.phraseCells().size(), 3u);
    EXPECT_EQ(page.note()->text().toStdString(), "The history was not cleared: " +
                                                      (home.home.path() / "dictation" / "history.lock").string() +
                                                      " stayed locked for 1000 ms");
    page.clearButton()->click();
    EXPECT_TRUE(page.phraseCells().empty());
    EXPECT_EQ(page.empty()->text().toStdString(), "Nothing dictated yet.");
    // Asks the history itself, since an empty page alone would not prove that the records are gone
    // from the file.
    EXPECT_TRUE(history.all().empty());
}

TEST_F(HistoryPage, RetriesKeptAudio) {
    auto gone = record("", now.addSecs(-30));
    // Names a file that was never written in this home, so the record has an audio name but
    // nothing to retry. The other record gets its name from keepAudio, which stores the samples.
    gone.audio = "pruned.pcm";
    history.append(gone);
    auto failed = record("", now);
    failed.pasted = false;
    failed.audio = history.keepAudio(std::vector<float>(16000, 0.3f));
    history.append(failed);

    Page page(history, dictionary);
    page.resize(700, 500);
    page.show();
    ASSERT_EQ(page.phraseCells().size(), 2u);
    auto* cell = page.phraseCells()[0];
    EXPECT_EQ(cell->textLabel()->text().toStdString(), "Could not make out the words.");
    EXPECT_EQ(cell->retryButton()->title().toStdString(), "Try again");
    EXPECT_FALSE(page.phraseCells()[1]->retryButton()->isVisibleTo(page.phraseCells()[1]));  // its audio is gone

    // While the controller works the button is busy; its answer gives the note.
    std::function<void(Outcome)> answer;
    page.onRetry = [&](const DictationRecord& r, std::function<void(Outcome)> done) {
        EXPECT_EQ(r.audio, failed.audio);
        answer = std::move(done);
    };
    cell->retryButton()->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return bool(answer); }));
    // Looked up again because the change to the busy state may have rebuilt the list, leaving the
    // earlier pointer without a cell.
    cell = page.phraseCells()[0];
    EXPECT_EQ(cell->retryButton()->title().toStdString(), "Working…");
    EXPECT_FALSE(cell->retryButton()->isEnabled());
    answer(Outcome::notNow);
    EXPECT_EQ(page.note()->text().toStdString(), "Not now: the model is not ready, or a phrase is being dictated.");
    EXPECT_EQ(page.phraseCells()[0]->retryButton()->title().toStdString(), "Try again");

    // Through the real controller, the phrase is made out and the list shows it.
    ScriptedDictation dictation(home.home.path() / "dictation", nullptr);
    dictation.recognizer->answers = {"made out at last"};
    dictation.enable(false);
    ASSERT_TRUE(testbus::waitUntil([&] { return dictation.controller->status().kind == DictationController::Status::Kind::ready; }));
    page.onRetry = [&](const DictationRecord& r, std::function<void(Outcome)> done) {
        dictation.controller->retry(r, std::move(done));
    };
    page.phraseCells()[0]->retryButton()->click();
    // Each pass looks up the first cell afresh, because the list may be rebuilt while the wait
    // runs.
    ASSERT_TRUE(testbus::waitUntil([&] { return page.phraseCells()[0]->textLabel()->text() == QStringLiteral("made out at last"); }));
}

TEST_F(HistoryPage, FullAndEmptyPagesLayOutTidily) {
    // The records together cover the kinds of row the page draws: older days, a failed phrase with
    // audio, a long unpasted one with its app and as-heard text, and a plain one. They are
    // appended oldest first, so the day headings come out in order.
    auto failed = record("", now.addSecs(-30));
    failed.audio = history.keepAudio(std::vector<float>(1600, 0.1f));
    history.append(record("Ship the quarterly notes to the board.", now.addDays(-5)));
    history.append(record("Yesterday's note about the budget review.", now.addDays(-1)));
    history.append(failed);
    auto missed = record("Please send the slides to Anna before the call, and ask whether the numbers for the third "
                         "quarter are final.",
                         now.addSecs(-20), "please send the slides to anna before the call uh and ask");
    missed.pasted = false;
    missed.app = "Mail";
    history.append(missed);
    history.append(record("Meeting moved to five.", now));
    Page page(history, dictionary);
    page.resize(720, 520);
    screenshots::checkBothLooks(&page, "dictation-history", [&] { page.reload(); });
    // Nothing creates the "none" directory here, so this page also shows that a history without a
    // file can be opened and drawn.
    Page empty(DictationHistory{home.home.path() / "none" / "history.jsonl"}, dictionary);
    empty.resize(720, 360);
    screenshots::checkBothLooks(&empty, "dictation-history-empty");
}

}  // namespace
