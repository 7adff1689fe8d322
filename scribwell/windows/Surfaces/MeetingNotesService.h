#pragma once
// Notes and marked moments of the running recording: the notes panel, the
// global mark key and the marks file of a session folder.
#include <QRect>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scribwell/core/MarkHotkey/MarkKeyReach.h"

namespace scribwell {

class MeetingNotesService {
public:
    virtual ~MeetingNotesService() = default;
    // The panel's "mark" button and the global mark key; a change of what
    // the key can do (the desktop refused it after a start).
    std::function<void()> onMark, onHotkeyPress, onMarkKeyChange;

    virtual void addMark(int64_t milliseconds, const std::filesystem::path& session) = 0;
    // Opens the folder's notes panel beside `beside`, or closes it when open.
    virtual void toggle(const std::filesystem::path& session, const std::optional<QRect>& beside,
                        const std::optional<QRect>& screen) = 0;
    // Saves the notes and puts the panel away.
    virtual void finish() = 0;
    // The mark key is registered only while a recording runs.
    virtual bool startHotkey() = 0;
    virtual void releaseHotkey() = 0;
    virtual MarkKeyReach markKey() const = 0;
    // At start: notes an earlier quit could not write go into their
    // meetings, off the window thread; `then` runs on it once they are there
    // (or wait for a later write), never once the quit began.
    virtual void takeBackKept(std::function<void()> then) {
        if (then) then();
    }
    // At quit, first: the panel is put away, and the notes are written from
    // now on off the window thread.
    virtual void beginQuit() {}
    // At quit, last: waits at most `limit` for those writes; what they have
    // not written by then is kept for the next start. A line saying so, or
    // nothing when nothing waited.
    virtual std::optional<std::string> keepForNextStart(std::chrono::milliseconds /*limit*/) { return std::nullopt; }
};

}  // namespace scribwell
