#pragma once
// Notes typed during a recording, in a floating panel beside the pill. The
// text goes to the session's "notes.md" 0.8 s after typing stops, when the
// panel closes or switches to another recording, and when the recording
// ends; marks go to its "marks.json". Every write is the writer's
// (NotesWriter), on a thread of its own, in the order things were handed
// over: a disk that does not answer never holds the window. What can't be
// written is kept until it is and tried again by itself, first after a
// second, then at most every few seconds, so notes typed on a full disk
// reach it as soon as there is room; nothing runs while nothing waits. At
// quit the writer's notes are taken over and written off the window thread,
// and what the disk has not taken by the end of the quit is kept for the
// next start. One panel lives for the whole process; its window is built on
// first use.
#include <QObject>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/MarkHotkey/MarkKeyReach.h"
#include "scribwell/core/MeetingNotes/NotesWriter.h"

class QTimer;

namespace scribwell {

class NotesWindow;

class MeetingNotesPanel : public QObject {
    Q_OBJECT
public:
    explicit MeetingNotesPanel(QObject* parent = nullptr);
    ~MeetingNotesPanel() override;

    // The mark action (Control-Return in the panel).
    std::function<void()> onMark;

    static constexpr int autosaveMilliseconds = 800;

    // Shows the panel for a session folder beside `anchor` (the pill's
    // frame) inside `visible` (its screen's free area), switches it to that
    // folder, or hides it when it already shows that folder.
    void toggle(const std::filesystem::path& dir, const std::optional<QRect>& anchor = std::nullopt,
                const std::optional<QRect>& visible = std::nullopt);
    // At the end of a recording: saves, hides and empties the panel.
    void finish();
    // What the mark key can do, for the window's line that names it.
    void setMarkKey(MarkKeyReach reach);
    // Adds a mark to the folder's marks.
    void addMark(int64_t ms, const std::filesystem::path& dir);
    // Notes or marks handed to the writer are not known to be written yet:
    // their round is not over, or it could not write them.
    bool waiting() const { return handed_ > settled_ || writerWaiting_; }
    // At start: notes an earlier quit kept are written into their meetings
    // by the writer; `then` runs here once its round is over, unless the
    // quit began first.
    void takeBackKept(std::function<void()> then = {});
    // At quit, first: the panel is put away, and its notes with whatever
    // else waits, what the writer still holds included, are written from
    // now on off this thread (the notes into their meetings after the
    // writer's round under way, and a copy kept for the next start at once,
    // quickest place first), so a disk that holds every write holds no quit.
    void beginQuit();
    // At quit, last: waits at most `limit` for the notes to reach their
    // meetings. What they have not reached by then is in the copy kept for
    // the next start. What happened, for the user; nothing when nothing
    // waited.
    std::optional<std::string> keepForNextStart(std::chrono::milliseconds limit);

    static constexpr int firstRetryMilliseconds = 1000;
    static constexpr int lastRetryMilliseconds = 4000;
    // The pause before the next retry; none while nothing waits.
    std::optional<int> retryPause() const;

    // Where the panel goes (screen coordinates, y downwards): its right edge
    // 10 left of the anchor, centred on it vertically, at least 12 inside the
    // visible area (the top limit wins).
    static QRect frame(const std::optional<QRect>& anchor, const std::optional<QRect>& visible);

    NotesWindow* window() const { return window_; }
    const std::optional<std::filesystem::path>& folder() const { return dir_; }
    bool isShown() const;

private:
    void build();
    void save();
    void textChanged();
    // A round of the writer is over: arms the retry while anything waits,
    // and disarms it once nothing does.
    void settled(const NotesWriter::Settled& round);
    void retryNow();
    // Hides and empties the window, and forgets its folder.
    void putAway();
    // The folder's notes handed over and not known to be written.
    std::optional<std::string> unwritten(const std::filesystem::path& dir) const;

    NotesWindow* window_ = nullptr;
    std::optional<std::filesystem::path> dir_;
    QTimer* saveTimer_ = nullptr;
    QTimer* retryTimer_ = nullptr;
    bool loading_ = false;
    MarkKeyReach markKey_ = MarkKeyReach::works;
    std::unique_ptr<NotesWriter> writer_;
    // Notes handed over by their hand-over's number, until its round is over.
    std::map<std::filesystem::path, std::pair<uint64_t, std::string>> handing_;
    // The last hand-over, and the last one whose round is over.
    uint64_t handed_ = 0;
    uint64_t settled_ = 0;
    // What the last round left: anything waiting, and the notes among it.
    bool writerWaiting_ = false;
    std::map<std::filesystem::path, std::string> unwritten_;
    // What follows a take back, by its hand-over's number.
    std::vector<std::pair<uint64_t, std::function<void()>>> afterTakeBack_;
    bool quitting_ = false;
};

}  // namespace scribwell
