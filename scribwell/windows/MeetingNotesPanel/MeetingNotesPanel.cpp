#include "scribwell/windows/MeetingNotesPanel/MeetingNotesPanel.h"

#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/DetachedWork.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/windows/MeetingNotesPanel/NotesWindow.h"

namespace scribwell {
namespace fs = std::filesystem;

// What the quit's two workers and the window thread share. The lock is
// never held across a write: the window thread only ever waits for it a
// moment.
struct MeetingNotesPanel::QuitWrites {
    std::mutex mutex;
    std::condition_variable changed;
    // The meetings whose notes or marks waited when the quit began.
    std::vector<fs::path> folders;
    // The notes into their meetings, then kept for the next start as ever:
    // done, with what that says, and the notes as they are afterwards.
    bool written = false;
    std::optional<std::string> line;
    std::optional<UnsavedNotes> after;
    // The copy kept meanwhile: begun, ended, and where it is so far.
    bool copying = false;
    bool copied = false;
    KeptNotes::Stored copy;
};

MeetingNotesPanel::MeetingNotesPanel(QObject* parent) : QObject(parent), retryTimer_(new QTimer(this)) {
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, [this] { retryNow(); });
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
    if (!window_ || !dir_ || quit_) return;
    unsaved_.saveNotes(window_->text()->toPlainText().toStdString(), *dir_);
    retryLater();
}

void MeetingNotesPanel::addMark(int64_t ms, const fs::path& dir) {
    unsaved_.addMark(ms, dir);
    retryLater();
}

std::optional<int> MeetingNotesPanel::retryPause() const {
    if (!retryTimer_->isActive()) return std::nullopt;
    return retryTimer_->interval();
}

void MeetingNotesPanel::retryLater() {
    if (!unsaved_.waiting()) {
        retryTimer_->stop();
        return;
    }
    if (retryTimer_->isActive()) return;
    retryTimer_->start(firstRetryMilliseconds);
}

void MeetingNotesPanel::retryNow() {
    if (quit_) return;
    const int pause = retryTimer_->interval();
    if (unsaved_.retry()) return;
    retryTimer_->start(std::min(pause * 2, lastRetryMilliseconds));
}

void MeetingNotesPanel::takeBackKept() {
    unsaved_.takeBackKept();
    retryLater();
}

void MeetingNotesPanel::beginQuit() {
    if (quit_) return;
    if (saveTimer_) saveTimer_->stop();
    retryTimer_->stop();
    if (window_ && dir_) unsaved_.holdNotes(window_->text()->toPlainText().toStdString(), *dir_);
    putAway();
    auto quit = std::make_shared<QuitWrites>();
    quit_ = quit;
    const KeptNotes waiting = unsaved_.waitingNow();
    quit->folders = waiting.folders();
    // The copy for the next start goes first where it is quickest, beside
    // the writes into the meetings: a disk that does not answer holds those
    // writes, and the notes are kept all the same.
    quit->copying = !waiting.empty();
    if (quit->copying)
        platform::DetachedWork::start([quit, waiting] {
            waiting.storeQuickFirst([&](const KeptNotes::Stored& stored) {
                std::lock_guard lock(quit->mutex);
                quit->copy = stored;
            });
            std::lock_guard lock(quit->mutex);
            quit->copied = true;
            quit->changed.notify_all();
        });
    platform::DetachedWork::start([quit, notes = unsaved_]() mutable {
        auto line = notes.keepForNextStart();
        // A copy made meanwhile could keep notes these writes have put into
        // their meetings since: once it is made, what is kept is what still
        // waits, no more.
        bool follow = false;
        {
            std::unique_lock lock(quit->mutex);
            quit->changed.wait(lock, [&] { return !quit->copying || quit->copied; });
            follow = quit->copy.file.has_value();
        }
        if (follow) notes.waitingNow().store();
        std::lock_guard lock(quit->mutex);
        quit->written = true;
        quit->line = std::move(line);
        quit->after = std::move(notes);
        quit->changed.notify_all();
    });
}

std::optional<std::string> MeetingNotesPanel::keepForNextStart(std::chrono::milliseconds limit) {
    beginQuit();
    std::unique_lock lock(quit_->mutex);
    quit_->changed.wait_for(lock, limit, [&] { return quit_->written; });
    if (quit_->written) {
        if (quit_->after) {
            unsaved_ = std::move(*quit_->after);
            quit_->after.reset();
        }
        return quit_->line;
    }
    return UnsavedNotes::notWrittenInTime(quit_->folders, quit_->copy);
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
        if (auto waiting = unsaved_.notes(dir)) {
            text = *waiting;
        } else {
            auto bytes = platform::readFileBeneath(dir, MeetingNotes::notesFileName);
            if (!bytes || text::isValidUtf8(*bytes)) {
                if (bytes) text = *bytes;
                unsaved_.noteRead(dir, text);
            } else {
                unsaved_.noteRead(dir, std::nullopt);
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
    // The notes in the window are handed over; whatever still can't be
    // written stays with `unsaved_`. Once the quit began, its own writes
    // have them.
    if (!quit_) {
        save();
        unsaved_.retry();
        retryLater();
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
