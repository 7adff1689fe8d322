#include "scribwell/windows/MeetingNotesPanel/MeetingNotesPanel.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "platform/fs/OpenFolder.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/windows/Controls/WindowPlacement.h"
#include "scribwell/windows/MeetingNotesPanel/NotesWindow.h"

namespace scribwell {
namespace fs = std::filesystem;

MeetingNotesPanel::MeetingNotesPanel(QObject* parent) : QObject(parent), retryTimer_(new QTimer(this)) {
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, [this] { retryNow(); });
    // The writer's rounds end on its own thread; what they left comes here
    // through the main queue, for as long as the panel is there.
    QPointer<MeetingNotesPanel> self(this);
    writer_ = std::make_unique<NotesWriter>([self](const NotesWriter::Settled& round) {
        platform::MainQueue::post([self, round] {
            if (self) self->settled(round);
        });
    });
}

MeetingNotesPanel::~MeetingNotesPanel() { delete window_; }

QRect MeetingNotesPanel::frame(const std::optional<QRect>& anchorGiven, const std::optional<QRect>& visibleGiven) {
    const QRect visible = visibleGiven.value_or(QRect(0, 0, 1440, 900));
    const QRect anchor = anchorGiven.value_or(QRect(visible.x() + visible.width() - 52,
                                                    visible.y() + visible.height() / 2, 40, 0));
    const int width = NotesWindow::width, height = NotesWindow::height;
    const int x = std::max(anchor.x() - 350, visible.x() + 12);
    const int middle = anchor.y() + anchor.height() / 2;
    // Mirror of "at least 12 above the bottom, at least 12 below the top, the top winning".
    const int top = std::max(std::min(middle - 140, visible.y() + visible.height() - 12 - height), visible.y() + 12);
    return QRect(x, top, width, height);
}

bool MeetingNotesPanel::isShown() const { return window_ && window_->isVisible(); }

void MeetingNotesPanel::setMarkKey(MarkKeyReach reach) {
    markKey_ = reach;
    if (window_) window_->setMarkKey(reach);
}

void MeetingNotesPanel::build() {
    if (window_) return;
    window_ = new NotesWindow;
    // Placed beside the pill before the window manager says how tall its
    // title bar is: fitted once it is framed.
    WindowPlacement::watch(window_);
    window_->setMarkKey(markKey_);
    window_->onMark = [this] {
        if (onMark) onMark();
    };
    window_->onClose = [this] { save(); };
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(autosaveMilliseconds);
    connect(saveTimer_, &QTimer::timeout, this, [this] { save(); });
    connect(window_->text(), &QPlainTextEdit::textChanged, this, [this] { textChanged(); });
}

void MeetingNotesPanel::textChanged() {
    if (loading_) return;
    saveTimer_->start();
}

void MeetingNotesPanel::save() {
    if (saveTimer_) saveTimer_->stop();
    if (!window_ || !dir_ || quitting_) return;
    std::string text = window_->text()->toPlainText().toStdString();
    handed_ = writer_->saveNotes(text, *dir_);
    handing_[*dir_] = {handed_, std::move(text)};
}

void MeetingNotesPanel::addMark(int64_t ms, const fs::path& dir) {
    if (quitting_) return;
    handed_ = writer_->addMark(ms, dir);
}

std::optional<std::string> MeetingNotesPanel::unwritten(const fs::path& dir) const {
    if (auto it = handing_.find(dir); it != handing_.end()) return it->second.second;
    if (auto it = unwritten_.find(dir); it != unwritten_.end()) return it->second;
    return std::nullopt;
}

std::optional<int> MeetingNotesPanel::retryPause() const {
    if (!retryTimer_->isActive()) return std::nullopt;
    return retryTimer_->interval();
}

void MeetingNotesPanel::settled(const NotesWriter::Settled& round) {
    settled_ = std::max(settled_, round.handedOver);
    std::erase_if(handing_, [&](const auto& entry) { return entry.second.first <= round.handedOver; });
    writerWaiting_ = round.waiting;
    unwritten_ = round.notes;
    if (quitting_) return;
    // What waited for a take back whose round is over follows now.
    std::vector<std::function<void()>> follow;
    std::erase_if(afterTakeBack_, [&](auto& entry) {
        if (entry.first > round.handedOver) return false;
        follow.push_back(std::move(entry.second));
        return true;
    });
    for (auto& then : follow) then();
    if (!round.waiting) {
        retryTimer_->stop();
        return;
    }
    if (retryTimer_->isActive()) return;
    // After a retry that failed, the next comes a little later.
    retryTimer_->start(round.retried
                           ? std::clamp(retryTimer_->interval() * 2, firstRetryMilliseconds, lastRetryMilliseconds)
                           : firstRetryMilliseconds);
}

void MeetingNotesPanel::retryNow() {
    if (!quitting_) writer_->retry();
}

void MeetingNotesPanel::takeBackKept(std::function<void()> then) {
    const uint64_t number = writer_->takeBackKept();
    if (then) afterTakeBack_.emplace_back(number, std::move(then));
}

void MeetingNotesPanel::beginQuit() {
    if (quitting_) return;
    quitting_ = true;
    if (saveTimer_) saveTimer_->stop();
    retryTimer_->stop();
    std::optional<std::pair<std::string, fs::path>> held;
    if (window_ && dir_) held.emplace(window_->text()->toPlainText().toStdString(), *dir_);
    putAway();
    writer_->beginQuit(held);
}

std::optional<std::string> MeetingNotesPanel::keepForNextStart(std::chrono::milliseconds limit) {
    beginQuit();
    return writer_->keepForNextStart(limit);
}

void MeetingNotesPanel::toggle(const fs::path& dir, const std::optional<QRect>& anchor,
                               const std::optional<QRect>& visible) {
    if (isShown() && dir_ == dir) {
        save();
        window_->hide();
        return;
    }
    build();
    if (dir_ != dir) {
        save();
        dir_ = dir;
        // Notes not written yet open as typed. Notes that can't be read open
        // as empty; saving later sets them aside.
        std::string text;
        if (auto waiting = unwritten(dir)) {
            text = *waiting;
        } else {
            auto bytes = platform::readFileBeneath(dir, MeetingNotes::notesFileName);
            if (!bytes || text::isValidUtf8(*bytes)) {
                if (bytes) text = *bytes;
                writer_->noteRead(dir, text);
            } else {
                writer_->noteRead(dir, std::nullopt);
            }
        }
        loading_ = true;
        window_->text()->setPlainText(QString::fromStdString(text));
        loading_ = false;
    }
    window_->setGeometry(frame(anchor, visible));
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->text()->setFocus();
}

void MeetingNotesPanel::finish() {
    // The notes in the window are handed over, and whatever else waits is
    // tried again with them. Once the quit began, its own writes have them.
    if (!quitting_) {
        save();
        writer_->retry();
    }
    putAway();
}

void MeetingNotesPanel::putAway() {
    if (window_) {
        window_->hide();
        loading_ = true;
        window_->text()->clear();
        loading_ = false;
    }
    dir_.reset();
}

}  // namespace scribwell
