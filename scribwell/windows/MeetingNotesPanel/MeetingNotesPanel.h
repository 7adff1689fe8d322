#pragma once
// Notes typed during a recording, in a floating panel beside the pill. The
// text goes to the session's "notes.md" 0.8 s after typing stops, when the
// panel closes or switches to another recording, and when the recording
// ends; marks go to its "marks.json". What can't be written is kept until it
// is (UnsavedNotes) and tried again by itself, first after a second, then at
// most every few seconds, so notes typed on a full disk reach it as soon as
// there is room; nothing runs while nothing waits. At quit what still waits
// is written off the window thread, and what the disk has not taken by the
// end of the quit is kept for the next start. One panel lives for the whole
// process; its window is built on first use.
#include <QObject>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "scribwell/core/MarkHotkey/MarkKeyReach.h"
#include "scribwell/core/MeetingNotes/UnsavedNotes.h"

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
    // Notes and marks still waiting for their write.
    const UnsavedNotes& unsaved() const { return unsaved_; }
    // At start: notes an earlier quit kept are written into their meetings.
    void takeBackKept();
    // At quit, first: the panel is put away, and its notes with whatever
    // else waits are written from now on by workers of their own (the notes
    // into their meetings, and a copy kept for the next start, quickest
    // place first), so a disk that holds every write holds no quit. Nothing
    // is written on this thread any more.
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
    // Arms the retry while anything waits, and disarms it once nothing does.
    void retryLater();
    void retryNow();
    // Hides and empties the window, and forgets its folder.
    void putAway();

    NotesWindow* window_ = nullptr;
    std::optional<std::filesystem::path> dir_;
    QTimer* saveTimer_ = nullptr;
    QTimer* retryTimer_ = nullptr;
    bool loading_ = false;
    MarkKeyReach markKey_ = MarkKeyReach::works;
    UnsavedNotes unsaved_;
    // The quit's writes, once the quit began.
    struct QuitWrites;
    std::shared_ptr<QuitWrites> quit_;
};

}  // namespace scribwell
