/*
 * Draws the home section from data its owner places in public fields: upcoming meetings above a
 * list of recordings, or a calendar in their place. redraw() turns those fields into widgets, so a
 * change to them shows only after it, setMode() or, for the meetings, toggleUpcoming() has run.
 * List rows are described cheaply by row() and built later by closures that look their recording
 * up again in `items`. The upcoming block is rebuilt only when its meetings, the unfolded one or
 * that one's brief differ from what was last drawn.
 */
#include "scribwell/windows/RecordingsWindow/RecordingsHomePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <chrono>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Sessions/Projects.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"
#include "scribwell/windows/RecordingsWindow/DateText.h"
#include "scribwell/windows/RecordingsWindow/LocalCalendar.h"
#include "scribwell/windows/RecordingsWindow/RecordingCalendarView.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/ViewKit.h"

namespace scribwell {
namespace chr = std::chrono;
using Mode = RecordingsHomePage::Mode;

namespace {
// The plain line of an upcoming meeting, where no meeting companion draws one.
QWidget* plainUpcomingRow(const UpcomingMeeting& meeting) {
    // This row has no means of unfolding: it gets neither the open state nor the toggle that
    // pieces_.upcomingRow receives.
    auto* card = new VeskSurface(Tone(Brand::well), 10);
    card->setObjectName(QStringLiteral("upcoming.row"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 7, 12, 7);
    stack->setSpacing(1);
    QString title = meeting.title.empty() ? localisedQString("Untitled meeting", "Встреча без названия") : toQString(meeting.title);
    auto* name = view_kit::cutLabel(title, 13, QFont::Medium, Brand::ink);
    name->setObjectName(QStringLiteral("meeting-words"));
    const LocalCalendar& calendar = LocalCalendar::current();
    SystemTime now = SystemTime::clock::now();
    // The day is "Today" or a weekday with its date, followed by the hours and, if there is one,
    // the calendar's name, as in "Today, 14:00–15:00 · Work".
    std::string when = calendar.isToday(meeting.start, now) ? std::string(localised("Today", "Сегодня"))
                                                             : DateText::formatter("EEEEdMMMM").string(meeting.start);
    DateText hours = DateText::formatter("Hm");
    when += ", " + hours.string(meeting.start) + "\u2013" + hours.string(meeting.end);
    if (!meeting.calendar.empty()) when += " \u00B7 " + meeting.calendar;
    auto* detail = view_kit::cutLabel(toQString(when), 11, QFont::Normal, Brand::sub);
    stack->addWidget(name);
    stack->addWidget(detail);
    return card;
}
}  // namespace

const std::array<Mode, 5>& RecordingsHomePage::allModes() {
    static const std::array<Mode, 5> modes{Mode::agenda, Mode::list, Mode::day, Mode::week, Mode::month};
    return modes;
}

QString RecordingsHomePage::title(Mode mode) {
    switch (mode) {
    case Mode::agenda: return localised("Agenda", "Повестка");
    case Mode::list: return localised("List", "Список");
    case Mode::day: return localised("Day", "День");
    case Mode::week: return localised("Week", "Неделя");
    case Mode::month: return localised("Month", "Месяц");
    }
    // Reached only for a value that is none of the enumerators.
    return {};
}

std::optional<Mode> RecordingsHomePage::mode(int raw) {
    // The bounds mirror the enum's values 0 to 4 and have to change with them; the cast itself
    // would accept any number.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<Mode>(raw);
}

// `askFirst` matters only while `autoRecord` is on. The closing sentence is added in all three
// cases and brings its own leading space.
QString RecordingsHomePage::hint(bool autoRecord, bool askFirst) {
    QString first;
    if (!autoRecord)
        first = localised("Press Start recording when a meeting begins.", "Когда начнётся встреча, нажмите «Начать запись».");
    else if (askFirst)
        first = localised("When a call starts, an offer to record it appears at the top right. You can also press Start "
                          "recording.",
                          "Когда начнётся звонок, справа вверху появится предложение записать. Или нажмите «Начать "
                          "запись».");
    else
        first = localised("When a call starts, recording starts by itself. You can also press Start recording.",
                          "Когда начнётся звонок, запись начнётся сама. Или нажмите «Начать запись».");
    return first + localised(" Vesk stays in the tray, so this window can be closed.",
                             " Vesky остаётся в системном лотке, это окно можно закрыть.");
}

QString RecordingsHomePage::noResults(const std::string& query) {
    // The query is quoted without its outer blanks, matching redraw(), which trims it before
    // deciding whether a search is on.
    return localisedQString("No recordings match \u201C%1\u201D.", "По запросу \u00AB%1\u00BB записей не нашлось.")
        .arg(toQString(text::trimmed(query)));
}

MeetingPrep::Brief RecordingsHomePage::brief(const UpcomingMeeting& meeting, const std::vector<Item>& everything,
                                             SystemTime now) {
    // Earlier recordings: those with a start and a length (not one still recording).
    std::vector<MeetingPrep::Recording> earlier;
    // Copies just the fields the matching needs. An item lacking a start or a duration is skipped,
    // which also makes the dereference of `started` valid.
    for (const auto& item : everything)
        if (item.started && item.duration)
            earlier.push_back({item.dir, item.title, item.calendarTitle, *item.started, item.attendees});
    MeetingPrep::Brief out;
    out.match = MeetingPrep::lastMeeting(meeting.title, meeting.start, meeting.attendees, meeting.me, earlier, now);
    std::optional<std::string> summary;
    // The match carries a directory and not the whole item, so the library is searched again by
    // `dir` to learn the state of its summary. Directories identify recordings, hence the stop at
    // the first hit.
    if (out.match)
        for (const auto& item : everything)
            if (item.dir == out.match->recording.dir) {
                if (item.summary.kind == SessionInventory::Step::Kind::done)
                    summary = platform::readFileBeneath(item.dir, "summary.md");
                break;
            }
    // Someone without a name is listed by address, and someone with neither as an empty string, so
    // `people` keeps one entry per person returned by others().
    for (const auto& person : MeetingPrep::others(meeting.attendees, MeetingPrep::identitiesOfAll(meeting.me)))
        out.people.push_back(person.name.value_or(person.address.value_or("")));
    // `sections` keeps its default without a summary. `hasSummary` lets the caller tell that apart
    // from a summary in which no decisions or tasks were found.
    if (summary) out.sections = MeetingPrep::decisionsAndTasks(*summary);
    out.hasSummary = summary.has_value();
    return out;
}

RecordingsHomePage::RecordingsHomePage(const RecordingsWindowPieces& pieces, QWidget* parent)
    : QWidget(parent), pieces_(pieces) {
    setObjectName(QStringLiteral("home.page"));
    heading_ = view_kit::label(localised("Meeting notes", "Записи встреч"), 15, QFont::DemiBold, Brand::ink);
    upcoming_ = new QWidget;
    upcomingStack_ = new QVBoxLayout(upcoming_);
    upcomingStack_->setContentsMargins(6, 0, 6, 12);  // and the list part's 8: 20 below the block
    upcomingStack_->setSpacing(2);
    list_ = new RecordingsListView(QStringLiteral("home.list"));
    nothingYet_ = view_kit::label(QString(), 13, QFont::Normal, Brand::sub);
    nothingYet_->setObjectName(QStringLiteral("home.nothing-yet"));
    nothingYet_->setWordWrap(true);
    nothingYet_->setMaximumWidth(460);
    // One line; a long query is cut.
    noResults_ = view_kit::cutLabel(QString(), 13, QFont::Normal, Brand::sub);
    noResults_->setObjectName(QStringLiteral("home.no-results"));
    noResults_->setMaximumWidth(460);
    noResults_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    calendar_ = new RecordingCalendarView;

    auto* headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(6, 0, 0, 0);
    headingRow->addWidget(heading_);
    auto* hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(6, 0, 6, 0);
    hintRow->addWidget(nothingYet_);
    hintRow->addWidget(noResults_);
    hintRow->addStretch(1);
    hintStack_ = view_kit::holder(hintRow);
    // Margins are set again once holder() has been given the layout, so that these values are the
    // ones in force; the heading row is treated the same way below.
    hintRow->setContentsMargins(6, 0, 6, 0);

    listPart_ = new QWidget;
    auto* part = new QVBoxLayout(listPart_);
    part->setContentsMargins(18, 4, 16, 0);
    part->setSpacing(8);
    part->addWidget(upcoming_);
    part->addWidget(view_kit::holder(headingRow));
    headingRow->setContentsMargins(6, 0, 0, 0);
    part->addWidget(hintStack_);
    part->addWidget(list_, 1);

    QPointer<RecordingsHomePage> self(this);
    calendar_->onOpen = [self](const Item& item) {
        if (self && self->onOpen) self->onOpen(item);
    };

    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);
    pages_->addWidget(listPart_);
    pages_->addWidget(calendar_);
    // Has to come last: setMode() switches `pages_` and redraws, which touches the list, the hint
    // labels, the calendar and the upcoming block. At this point the fields are empty, so the
    // first drawing hides the upcoming block and shows the hint.
    setMode(Mode::agenda);
}

RecordingsHomePage::~RecordingsHomePage() = default;

// Agenda and list share one page and differ only in the rows that row() makes; the other three
// modes share the calendar and differ in its span. Redraws even if the mode is unchanged.
void RecordingsHomePage::setMode(Mode mode) {
    mode_ = mode;
    bool calendar = mode == Mode::day || mode == Mode::week || mode == Mode::month;
    pages_->setCurrentWidget(calendar ? static_cast<QWidget*>(calendar_) : listPart_);
    redraw();
}

void RecordingsHomePage::redraw() {
    // The calendar modes return early, so the upcoming block and the list are not refreshed while
    // a calendar shows. Switching back through setMode() brings them up to date. The calendar
    // receives `items`, so a search narrows it too.
    switch (mode_) {
    case Mode::day: calendar_->update(RecordingCalendarView::Span::day, items); return;
    case Mode::week: calendar_->update(RecordingCalendarView::Span::week, items); return;
    case Mode::month: calendar_->update(RecordingCalendarView::Span::month, items); return;
    case Mode::agenda:
    case Mode::list: break;
    }
    drawUpcoming();
    auto settings = Config::autoRecord();
    nothingYet_->setText(hint(settings.enabled, settings.askFirst));
    // A search that finds nothing says so; the help on how recording starts
    // is for a library that has nothing yet.
    bool searching = !text::trimmed(query).empty();
    noResults_->setText(searching ? noResults(query) : QString());
    nothingYet_->setVisible(!searching);
    noResults_->setVisible(searching);
    // The holder decides whether any message shows, and the two calls above decide which one. With
    // recordings present both stay hidden, whatever the query.
    hintStack_->setVisible(items.empty());
    std::vector<RowTable::Row> rows;
    rows.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) rows.push_back(row(items[i], static_cast<int>(i)));
    list_->setRows(std::move(rows));
}

// Works out height and heading at once and leaves the widgets to `view`. `index` must be the
// item's position in `items`, because the day comparison and the later lookup both rely on it.
RowTable::Row RecordingsHomePage::row(const Item& item, int index) const {
    bool agenda = mode_ == Mode::agenda;
    // Only what sizes the row is worked out now; its texts are made when it
    // comes into view, from the page's list (a library of thousands of
    // meetings is listed without copying or formatting each one).
    bool headed = false;
    // A row is headed if it opens a new day: it is the first, the one before has no start, or that
    // one began on another day. With starts on Monday, Monday and Tuesday, rows 0 and 2 are
    // headed. An item without a start gets no heading space. The heading text comes from
    // RecordingLines::dayHeading() in `view`, so the two have to agree on which rows have one.
    if (agenda && item.started) {
        const Item* before = index > 0 && index <= static_cast<int>(items.size()) ? &items[index - 1] : nullptr;
        headed = !before || !before->started || !LocalCalendar::current().sameDay(*before->started, *item.started);
    }
    // Fixed when the row is made, since it sets the height; when transcription starts or ends, a
    // redraw is needed to resize the row.
    bool transcribing = RecordingLines::transcribing && *RecordingLines::transcribing == item.name;

    RowTable::Row row;
    row.height = transcribing ? transcribingRowHeight : rowHeight;
    row.heading = headed ? headingHeight : 0;
    // The cast is needed because row() is const while the guarded pointer has to reach the page's
    // non-const state from the closures.
    QPointer<RecordingsHomePage> self(const_cast<RecordingsHomePage*>(this));
    // The row's recording in the page's list now, if it is still there.
    auto find = [self, index, dir = item.dir]() -> const Item* {
        // Position and directory both have to match. If `items` was replaced after the row was
        // made and another recording now stands at this index, the lookup yields null instead of
        // the wrong recording.
        if (!self || index < 0 || index >= static_cast<int>(self->items.size())) return nullptr;
        const Item& at = self->items[index];
        return at.dir == dir ? &at : nullptr;
    };
    // Hands over a copy, so the handler may replace `items` without invalidating the recording it
    // was given.
    row.open = [self, find] {
        if (const Item* item = find(); item && self->onOpen) self->onOpen(Item(*item));
    };
    row.view = [self, find, index, transcribing, agenda]() -> QWidget* {
        const Item* found = find();
        // A row whose recording has gone still has to return a widget, so it gets a blank one.
        if (!found) return new QWidget;
        const Item& item = *found;
        std::optional<std::string> heading = agenda ? RecordingLines::dayHeading(index, self->items) : std::nullopt;
        std::string status = RecordingLines::statusLine(item, false);
        auto* title = view_kit::cutLabel(toQString(item.title.value_or(item.name)), 13, QFont::Medium, Brand::ink);
        title->setObjectName(QStringLiteral("meeting-words"));
        // The length, the folder, where it came from and what became of it;
        // in a narrow row the folder and the origin give way first, then the
        // length, so what became of it shows whole.
        const std::optional<std::string> length =
            !agenda && item.duration ? std::optional(RecordingPlayerBar::clock(*item.duration)) : std::nullopt;
        const std::optional<std::string> folder =
            item.project ? std::optional(Projects::leaf(*item.project)) : std::nullopt;
        const std::optional<std::string> origin = item.originLabel();
        // While transcribing, the status is dropped here because the progress line added below
        // takes its place.
        const std::optional<std::string> shownStatus =
            !status.empty() && !transcribing ? std::optional(status) : std::nullopt;
        QStringList forms;
        // Builds up to three texts, longest first. Length L, folder F, origin O and status S give
        // "L · F · O · S", then "L · S", then "S". In the agenda, which has no length here, the
        // last two are equal and the repeat is skipped, as are empty texts.
        for (int leftOut = 0; leftOut < 3; ++leftOut) {
            std::string text;
            for (const auto& part : {leftOut < 2 ? length : std::nullopt, leftOut < 1 ? folder : std::nullopt,
                                     leftOut < 1 ? origin : std::nullopt, shownStatus})
                if (part) text += (text.empty() ? "" : " \u00B7 ") + *part;
            if (!text.empty() && (forms.isEmpty() || forms.back() != toQString(text))) forms.push_back(toQString(text));
        }

        auto* left = new QVBoxLayout;
        left->setSpacing(2);
        left->addWidget(title);
        // With no text in any form the second line is left out entirely, which also keeps front()
        // from being called on an empty list.
        if (!forms.isEmpty()) {
            auto* secondary = view_kit::cutLabel(forms.front(), 11, QFont::Normal, Brand::sub);
            secondary->setObjectName(QStringLiteral("recordings.home.secondary"));
            secondary->setForms(forms);
            left->addWidget(secondary);
        }
        if (transcribing) {
            // The bar keeps its width; the text under it has the row's.
            auto* line = new ProcessingLine(item.name, ProcessingLine::Style::row, ProcessingReport::shared());
            line->setBarWidth(220);
            left->addWidget(line);
        }
        left->addStretch(1);

        std::string time;
        if (item.started) {
            DateText format = DateText::formatter(agenda ? "Hm" : "dMMMHm");
            time = (item.startedIsApproximate ? "\u2248 " : "") + format.string(*item.started);
            // The agenda shows a span, its end worked out from the duration in seconds: a start at
            // 14:00 with 5400 seconds ends at 15:30. In the list the length stands in the second
            // line instead, and the time column shows the date and the start.
            if (agenda && item.duration)
                time += " \u2013 " + format.string(*item.started + chr::duration_cast<SystemTime::duration>(
                                                                      chr::duration<double>(*item.duration)));
        }
        auto* when = view_kit::cutLabel(toQString(time), 12, QFont::Normal, Brand::sub);
        // A fixed width makes the times line up as a column from row to row, even where the text
        // is empty.
        when->setFixedWidth(agenda ? 110 : 120);
        when->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        when->setContentsMargins(0, 1, 0, 0);  // on the title's line
        when->setAlignment(agenda ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignRight | Qt::AlignTop);

        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        auto* leftHolder = view_kit::holder(left);
        if (agenda) {
            line->addWidget(when, 0, Qt::AlignTop);
            line->addWidget(leftHolder, 1);
        } else {
            line->addWidget(leftHolder, 1);
            line->addWidget(when, 0, Qt::AlignTop);
        }

        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(6, 8, 6, 8);
        stack->setSpacing(10);
        if (heading) {
            // The label's 18 and the stack's spacing of 10 add up to headingHeight, 28, the amount
            // set as row.heading above. Changing the spacing or the label's height alone would
            // push the content out of step with the row.
            auto* label = view_kit::cutLabel(toQString(*heading), 12, QFont::DemiBold, Brand::sub);
            // The heading sits in its own band above the selectable row.
            label->setFixedHeight(headingHeight - 10);
            stack->addWidget(label);
        }
        auto* lineHolder = view_kit::holder(line);
        lineHolder->setContentsMargins(6, 0, 6, 0);
        stack->addWidget(lineHolder, 1);
        return content;
    };
    return row;
}

// Unfolds the meeting at `index`, or folds it if it is the open one. At most one is open, since
// opening another overwrites `openMeeting`. An index outside `meetings` is ignored.
void RecordingsHomePage::toggleUpcoming(int index) {
    if (index < 0 || index >= static_cast<int>(meetings.size())) return;
    const auto& meeting = meetings[index];
    if (openMeeting && openMeeting->first == meeting.title && openMeeting->second == meeting.start)
        openMeeting.reset();
    else
        openMeeting = std::make_pair(meeting.title, meeting.start);
    drawUpcoming();
}

void RecordingsHomePage::drawUpcoming() {
    std::optional<int> open;
    // The open meeting is remembered by title and start, not by position, so it stays unfolded
    // when the list shifts. If it is no longer in `meetings`, nothing is drawn open, yet
    // `openMeeting` is kept and unfolds again should the meeting return.
    if (openMeeting)
        for (size_t i = 0; i < meetings.size(); ++i)
            if (meetings[i].title == openMeeting->first && meetings[i].start == openMeeting->second) {
                open = static_cast<int>(i);
                break;
            }
    std::optional<UpcomingBrief> brief;
    // Asked for before the comparison below, because its fingerprint is part of what is compared:
    // a changed brief has to trigger a rebuild even if the meetings are the same.
    if (open && pieces_.brief) brief = pieces_.brief(meetings[*open], everything);
    Drawn drawn{meetings, open, brief ? std::optional<std::string>(brief->fingerprint) : std::nullopt};
    // Spares the widgets on redraws that change nothing here, such as a new search text. Anything
    // new that affects the look of this block has to become part of Drawn, or its changes will not
    // show.
    if (drawnUpcoming_ && *drawnUpcoming_ == drawn) return;
    drawnUpcoming_ = drawn;
    ++upcomingDrawings_;

    while (QLayoutItem* item = upcomingStack_->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    if (meetings.empty()) {
        // Returns after `drawnUpcoming_` is stored, so further redraws without meetings stop at
        // the comparison above.
        upcoming_->hide();
        return;
    }
    upcoming_->show();
    auto* heading = view_kit::label(localised("Upcoming", "Ближайшие встречи"), 15, QFont::DemiBold, Brand::ink);
    auto* headingHolder = new QWidget;
    auto* headingRow = new QHBoxLayout(headingHolder);
    headingRow->setContentsMargins(6, 0, 0, 6);
    headingRow->addWidget(heading);
    upcomingStack_->addWidget(headingHolder);
    QPointer<RecordingsHomePage> self(this);
    for (size_t i = 0; i < meetings.size(); ++i) {
        int index = static_cast<int>(i);
        auto toggle = [self, index] {
            if (self) self->toggleUpcoming(index);
        };
        // The piece gets the meeting, whether it is unfolded and the function that toggles it.
        // `open == index` is false when no meeting is open.
        QWidget* row = pieces_.upcomingRow ? pieces_.upcomingRow(meetings[i], open == index, toggle)
                                           : plainUpcomingRow(meetings[i]);
        upcomingStack_->addWidget(row);
        if (open == index && brief && brief->panel) {
            QWidget* panel = brief->panel([self](const std::filesystem::path& dir) {
                if (!self) return;
                // Searches `everything` rather than `items`, so an earlier recording opens even
                // when the current search leaves it out. A directory not found there does nothing.
                for (const auto& item : self->everything)
                    if (item.dir == dir) {
                        if (self->onOpen) self->onOpen(item);
                        return;
                    }
            });
            upcomingStack_->addWidget(panel);
            upcomingStack_->addSpacing(6);
        }
    }
}

}  // namespace scribwell
