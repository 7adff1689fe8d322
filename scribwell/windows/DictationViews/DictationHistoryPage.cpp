/*
 * Lists the kept dictations under day headings and lets the user search, copy, correct, retry and
 * clear them. reload() leads from the stored history to the screen: rows() filters the records and
 * adds headings, then fill() deletes the old row widgets and builds new ones. It runs on a changed
 * search text, on a change notification while the page is visible, and after a retry or a
 * clearing. Since rows are replaced so often, their buttons hold copies of what they need, and
 * callbacks that may outlive the page check alive_ first. Failures appear in the note line.
 */
#include "scribwell/windows/DictationViews/DictationHistoryPage.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "platform/text/PrintableText.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/WindowPlacement.h"
#include "scribwell/windows/DictationViews/DictationDictionaryEditor.h"
#include "scribwell/windows/DictationViews/DictationHistoryRows.h"
#include "scribwell/windows/RecordingsWindow/DateText.h"

namespace scribwell {

namespace {
// The date is counted in seconds since the epoch and read in the local time zone, so headings
// follow the user's own days: a phrase from 23:30 UTC belongs to the next day at UTC+2.
QDateTime localTime(const DictationRecord& r) {
    return QDateTime::fromSecsSinceEpoch(r.date.time_since_epoch().count());
}

// What the history holds came from a model (and, for phrases kept before
// their text was cleaned, as it came): no control character reaches a paste.
void copyText(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(toQString(platform::PrintableText::of(text)));
}
}  // namespace

DictationHistoryPage::DictationHistoryPage(DictationHistory history, DictationDictionary dictionary, QWidget* parent)
    : QWidget(parent), history_(std::move(history)), dictionary_(std::move(dictionary)) {
    setObjectName(QStringLiteral("dictation.history.page"));
    // The default question, which the owner or a test may replace. exec() blocks until it is
    // answered, and only a click on Clear gives true; Cancel or Escape leaves the history alone.
    confirmClear = [this] {
        QMessageBox box(QMessageBox::NoIcon, localisedQString("Clear the dictation history?", "Очистить историю диктовок?"),
                        localisedQString("Clear the dictation history?", "Очистить историю диктовок?"), QMessageBox::NoButton, this);
        box.setInformativeText(localisedQString("The text and any audio waiting to be retried cannot be brought back.",
                                 "Текст и звук нераспознанных фраз нельзя будет вернуть."));
        auto* clear = box.addButton(localisedQString("Clear", "Очистить"), QMessageBox::DestructiveRole);
        box.addButton(localisedQString("Cancel", "Отмена"), QMessageBox::RejectRole);
        DialogTitle::fit(&box);
        box.exec();
        return box.clickedButton() == static_cast<QAbstractButton*>(clear);
    };
    noteTimer_.setSingleShot(true);
    noteTimer_.setInterval(5000);
    connect(&noteTimer_, &QTimer::timeout, this, [this] { showNote(std::nullopt); });
    // Needs history_ and confirmClear's siblings in place: it ends with a first reload(), so the
    // page is filled before the observer below can call in.
    build();
    observer_ = NotificationCenter::defaultCenter().addObserver(changed, [this] {
        // Only a page on screen reads the file; showing the section reloads.
        if (isVisible()) reload();
    });
}

// The observer captured a bare pointer to the page, so it has to be gone before the page is.
DictationHistoryPage::~DictationHistoryPage() { NotificationCenter::defaultCenter().removeObserver(observer_); }

void DictationHistoryPage::build() {
    auto* title = new QLabel(localisedQString("Dictation history", "История диктовок"));
    title->setFont(Fonts::system(22, QFont::DemiBold));
    search_ = new VeskField;
    search_->setObjectName(QStringLiteral("dictation.history.search"));
    search_->setPlaceholderText(localisedQString("Search", "Поиск"));
    search_->setFixedWidth(200);
    connect(search_, &QLineEdit::textChanged, this, [this] { reload(); });
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 4, 24, 0);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(search_);

    auto* card = new DictationHistoryCard;
    auto* cardGrid = new QGridLayout(card);
    cardGrid->setContentsMargins(1, 4, 1, 4);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("dictation.history.list"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    listStack_ = new QVBoxLayout(list_);
    listStack_->setContentsMargins(0, 0, 0, 0);
    listStack_->setSpacing(0);
    // This stretch stays the last item for the life of the page and pushes a short list to the
    // top. fill() relies on it: it empties the layout down to one item and inserts rows in front.
    listStack_->addStretch(1);
    scroll_->setWidget(list_);
    cardGrid->addWidget(scroll_, 0, 0);
    // The empty text lies over the list, centred on the card.
    empty_ = new QLabel;
    empty_->setObjectName(QStringLiteral("dictation.history.empty"));
    BrandAppearance::tintText(empty_, Tone(Brand::sub));
    cardGrid->addWidget(empty_, 0, 0, Qt::AlignCenter);

    clear_ = new VeskButton(localisedQString("Clear history", "Очистить историю"), VeskButton::Kind::secondary, VeskButton::Size::small);
    clear_->setObjectName(QStringLiteral("dictation.history.clear"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { clearClicked(); });
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("dictation.history.note"));
    note_->setFont(SetupLayout::statusFont());
    note_->setWordWrap(true);
    // The note's length puts no demand on the page's width; a long text wraps in whatever the
    // button leaves over.
    note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 12, 24, 14);
    footer->setSpacing(8);
    footer->addWidget(note_, 1);
    footer->addWidget(clear_);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addLayout(header);
    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(24, 14, 24, 0);
    cardRow->addWidget(card);
    page->addLayout(cardRow, 1);
    page->addLayout(footer);
    showNote(std::nullopt);
    // Comes last because it uses the search field, the list, the scroll area and the empty text
    // made above.
    reload();
}

// ----- what is listed ------------------------------------------------------------------

std::vector<DictationHistoryPage::Row> DictationHistoryPage::rows(const std::vector<DictationRecord>& records,
                                                                  const QString& query, const QDate& today) {
    // Spaces and tabs around the query are not part of it; line breaks are.
    QString needle = query;
    while (!needle.isEmpty() && (needle.front() == u' ' || needle.front() == u'\t')) needle.remove(0, 1);
    while (!needle.isEmpty() && (needle.back() == u' ' || needle.back() == u'\t')) needle.chop(1);
    std::vector<Row> out;
    std::optional<QDate> previous;
    // Records keep the order they come in, and a heading goes in wherever the local day differs
    // from that of the last listed record. Two phrases of today and one of yesterday make five
    // rows: heading, two phrases, heading, phrase. Records must therefore arrive grouped by day,
    // or a heading would repeat.
    for (const auto& r : records) {
        // A phrase matches by its text or by its wording as heard, in either case of letters.
        // Skipping it before the heading is made means that a day without matches gets no heading.
        if (!needle.isEmpty() && !toQString(r.text).contains(needle, Qt::CaseInsensitive) &&
            !(r.raw && toQString(*r.raw).contains(needle, Qt::CaseInsensitive)))
            continue;
        const QDate day = localTime(r).date();
        if (!previous || *previous != day) {
            out.emplace_back(Day{dayTitle(day, today)});
            previous = day;
        }
        out.emplace_back(r);
    }
    return out;
}

QString DictationHistoryPage::dayTitle(const QDate& day, const QDate& today) {
    // today is passed in rather than read here, so one reload compares its records with the same
    // date, even around midnight.
    if (day == today) return localisedQString("TODAY", "СЕГОДНЯ");
    if (day == today.addDays(-1)) return localisedQString("YESTERDAY", "ВЧЕРА");
    // Weekday, day and full month, no year, in the order and words of the
    // user's region; noon keeps the day whatever a clock change does.
    const auto noon = std::chrono::sys_seconds(std::chrono::seconds(QDateTime(day, QTime(12, 0)).toSecsSinceEpoch()));
    return toQString(DateText::formatter("dMMMMEEEE").string(noon)).toUpper();
}

QString DictationHistoryPage::time(const DictationRecord& record) {
    // The formatter of the day headings: the user's region in the interface's
    // language, so a German region keeps its 24-hour clock in English
    // windows; "j" is the region's own hour cycle.
    return toQString(DateText::formatter("jmm").string(record.date));
}

QString DictationHistoryPage::shownText(const DictationRecord& record, bool hasAudio) {
    // A text wins over everything else. Without one, the wording depends on whether a retry is
    // still possible, which matches the retry button that fill() offers.
    if (!record.text.empty()) return toQString(record.text);
    if (hasAudio) return localisedQString("Could not make out the words.", "Не удалось распознать.");
    return localisedQString("Could not make out the words. The audio is gone: only the latest are kept.",
             "Не удалось распознать. Звука уже нет: хранятся только последние.");
}

std::optional<QString> DictationHistoryPage::missedLine(const DictationRecord& record) {
    // A phrase without text gets no such line, as there was nothing to paste. With an app named
    // Editor the line reads "Not pasted · Editor".
    if (record.pasted || record.text.empty()) return std::nullopt;
    QString line = localisedQString("Not pasted", "Не вставлено");
    if (record.app) line += QStringLiteral(" · ") + toQString(*record.app);
    return line;
}

QString DictationHistoryPage::defaultNote() {
    return localisedQString("Stored on this computer only. Audio stays only on phrases not yet made out.",
             "Хранится только на этом компьютере. Звук остаётся только у нераспознанных фраз.");
}

void DictationHistoryPage::reload() {
    rows_ = rows(history_.all(), search_->text(), QDate::currentDate());
    fill();
    // A query of nothing but spaces filters nothing in rows(), so it does not count as a search
    // here either: an empty list then says that nothing was dictated yet.
    const bool searching = !search_->text().trimmed().isEmpty();
    empty_->setText(searching ? localisedQString("Nothing found.", "Ничего не найдено.")
                              : localisedQString("Nothing dictated yet.", "Пока ничего не надиктовано."));
    empty_->setVisible(rows_.empty());
}

void DictationHistoryPage::fill() {
    // Every row is made anew.
    while (listStack_->count() > 1) {
        // takeAt() hands over the layout item but leaves the widget with its parent, so both are
        // deleted here. The widget goes at once, which is why fill() must not run inside a click
        // of one of these cells.
        auto* item = listStack_->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Both lists hold plain pointers to the widgets just deleted; they must be emptied before
    // anything, such as a resize, walks them.
    cells_.clear();
    fitted_.clear();
    std::weak_ptr<bool> alive = alive_;
    int at = 0;
    for (const auto& row : rows_) {
        if (const auto* day = std::get_if<Day>(&row)) {
            listStack_->insertWidget(at++, new DictationHistoryDayCell(day->title));
            continue;
        }
        const auto& r = std::get<DictationRecord>(row);
        const bool audio = history_.hasAudio(r);
        auto* cell = new DictationHistoryPhraseCell(time(r), shownText(r, audio), !r.text.empty(), missedLine(r));
        // Three cases: a phrase with text can be copied and corrected, one without text but with
        // audio can be tried again, and one with neither gets no buttons.
        if (!r.text.empty()) {
            // The text is copied into the handler, since rows_ may be replaced while the cell
            // lives.
            cell->onCopy = [text = r.text] { copyText(text); };
            cell->copyButton()->show();
            if (r.raw) cell->showOriginal(toQString(*r.raw), [raw = *r.raw] { copyText(raw); });
            cell->onDictionary = [this, alive](const QString& words, QWidget* anchor) {
                if (alive.lock()) askForCorrection(words, anchor);
            };
            cell->dictionaryButton()->show();
        } else if (audio) {
            // The list is rebuilt by a retry: not from inside the cell's own click.
            cell->showRetry(retrying_ && r.audio && *retrying_ == *r.audio, [this, r] {
                // The page as context drops the call if the page is destroyed first. The record
                // travels by value because the cell, and with it this handler, is deleted by the
                // fill() in retry().
                QTimer::singleShot(0, this, [this, r] { retry(r); });
            });
        }
        cells_.push_back(cell);
        auto* view = new DictationHistoryRowView(cell);
        // Keeps what the height depends on, so that a resize can fit the rows again without asking
        // the history.
        fitted_.push_back({view, shownText(r, audio), !r.text.empty(), missedLine(r).has_value()});
        listStack_->insertWidget(at++, view);
    }
    fitRows();
}

// In a list 600 wide a text gets 600 - 92 - 100 - 6 = 402 pixels, the line shown in place of a
// missing text 378. A text that measures 32 high there, with a missed line, gives 32 + 19 + 24 =
// 75. The column is taken as at least 40 wide, so a very narrow list, or one not laid out yet,
// still gives a usable measure. These numbers have to agree with the layout of the phrase cell, or
// texts are cut or rows gape.
int DictationHistoryPage::phraseHeight(const QString& shown, bool isText, bool missed, int width) {
    const int reserve = isText ? 100 : 124;
    const int textWidth = std::max(width - 92 - reserve - 6, 40);
    const QRect measured = QFontMetrics(DictationHistoryPhraseCell::textFont())
                               .boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, shown);
    return std::max(measured.height(), 18) + (missed ? 19 : 0) + 24;
}

void DictationHistoryPage::fitRows() {
    const int width = scroll_->viewport()->width();
    for (const auto& f : fitted_) f.row->setFixedHeight(phraseHeight(f.shown, f.isText, f.missed, width) + 1);
}

void DictationHistoryPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Heights follow the new width.
    fitRows();
}

std::vector<DictationHistoryPhraseCell*> DictationHistoryPage::phraseCells() const { return cells_; }

// ----- notes, corrections, retries, clearing -------------------------------------------

void DictationHistoryPage::showNote(const std::optional<QString>& text, bool problem) {
    // Without this, the timer of an earlier note would still run after a return to the default
    // text. A new text starts the five seconds afresh; the default text has no timer and stays.
    noteTimer_.stop();
    note_->setText(text ? *text : defaultNote());
    BrandAppearance::tintText(note_, Tone(text && problem ? Brand::warning : Brand::sub));
    if (text) noteTimer_.start();
}

DictationDictionaryForm* DictationHistoryPage::correction() const {
    // Both pointers clear themselves when the popover is deleted, as the form is its child.
    return correction_ ? correctionForm_.data() : nullptr;
}

void DictationHistoryPage::askForCorrection(const QString& words, QWidget* anchor) {
    // One popover at a time: an earlier one is deleted at once, and deleting null does nothing.
    delete correction_.data();
    auto* popover = new QWidget(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("dictation.history.correction"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* stack = new QVBoxLayout(popover);
    stack->setContentsMargins(12, 12, 12, 12);
    auto* form = new DictationDictionaryForm(150);
    form->heard()->setText(words);
    stack->addWidget(form);
    correction_ = popover;
    correctionForm_ = form;
    QPointer<QWidget> weakPopover = popover;
    std::weak_ptr<bool> alive = alive_;
    // close() leaves the deletion to the event loop, so the form whose handler is running still
    // exists when the entry is added. The popover and the page are checked separately, as either
    // may be gone.
    form->onAdd = [this, weakPopover, alive](const DictationReplacement& entry) {
        if (weakPopover) weakPopover->close();
        if (alive.lock()) addToDictionary(entry);
    };
    // Sized before it is moved, because centring needs its width: under an anchor whose middle is
    // at x 512, a popover 200 wide starts at 412.
    popover->adjustSize();
    if (anchor) {
        const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
        popover->move(below.x() - popover->width() / 2, below.y() + 4);
        // Under a word near the screen's edge it stays on the screen.
        WindowPlacement::keepOnScreen(popover);
    }
    // The focus goes to the field still to be filled: the written text when words were handed in,
    // the heard one when they were not. It is set after show().
    popover->show();
    (words.isEmpty() ? form->heard() : form->written())->setFocus(Qt::PopupFocusReason);
}

void DictationHistoryPage::addToDictionary(const DictationReplacement& entry) {
    try {
        // Adds to the dictionary alone; phrases already in the history keep their text. A failed
        // save arrives as an exception and becomes a warning note, so it does not escape into Qt's
        // event handling.
        dictionary_.add(entry);
    } catch (const std::exception&) {
        showNote(localisedQString("Could not save the dictionary.", "Не удалось сохранить словарь."), true);
        return;
    }
    showNote(localisedQString("In the dictionary. It applies to phrases from now on.",
               "Добавлено в словарь. Сработает на следующих фразах."));
}

void DictationHistoryPage::retry(const DictationRecord& record) {
    if (!onRetry) return;
    // Set before fill(), which draws the phrase as busy. The records have not changed yet, so the
    // rows are rebuilt from rows_ without reading the history again.
    retrying_ = record.audio;
    fill();
    std::weak_ptr<bool> alive = alive_;
    onRetry(record, [this, alive](DictationController::RetryOutcome outcome) {
        // The answer may come after the page is gone, so nothing of it is touched before this
        // check.
        if (!alive.lock()) return;
        // Reset before reload(), or the rebuilt row would still be drawn as busy.
        retrying_.reset();
        reload();
        using O = DictationController::RetryOutcome;
        switch (outcome) {
            // No note: the reloaded list is the answer. The other outcomes leave a warning.
            case O::recognised: break;
            case O::failed: showNote(localisedQString("Still could not make it out.", "Снова не удалось распознать."), true); break;
            case O::notNow:
                showNote(localisedQString("Not now: the model is not ready, or a phrase is being dictated.",
                           "Сейчас нельзя: модель не готова или идёт диктовка."),
                         true);
                break;
            case O::noAudio: showNote(localisedQString("The audio is gone.", "Звука уже нет."), true); break;
        }
    });
}

void DictationHistoryPage::clearClicked() {
    // With no question installed nothing is cleared, so a missing handler cannot wipe the history.
    if (!confirmClear || !confirmClear()) return;
    try {
        history_.clear();
    } catch (const std::exception& e) {
        // The list shows what the file still holds, and the note says why.
        reload();
        showNote(localisedQString("The history was not cleared: ", "История не очищена: ") + QString::fromUtf8(e.what()),
                 true);
        return;
    }
    reload();
}

}  // namespace scribwell
