#pragma once
// The one thread that writes what is typed and marked during a recording:
// the notes panel hands its notes, marks and retries over and goes on at
// once, so a disk that holds a write holds this thread, never the one that
// handed it over. Writes are made in the order things were handed over; what
// is handed over while a write is under way waits for the next round, where
// the newest notes of a folder replace older ones not yet written and marks
// add up, so nothing piles up behind a disk that does not answer. Each round
// ends with what it left (`Settled`), for the owner to follow what still
// waits. What can't be written waits here as UnsavedNotes keeps it.
//
// At quit the writer's notes are taken over: `beginQuit` reads at once what
// the thread holds and what waits for it, has a copy kept for the next start
// by a worker of its own, and lets the thread write everything into the
// meetings after the round it is in; `keepForNextStart` waits for that only
// as long as it is given.
//
// The thread is counted as the program's work while it runs. It ends after
// the quit's writes, or once the writer is gone (or the process ends) and
// what was handed over is written.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace scribwell {

class NotesWriter {
public:
    // What one round of writes left.
    struct Settled {
        // Everything handed over up to this number was in the round.
        uint64_t handedOver = 0;
        // The round was a retry asked for.
        bool retried = false;
        // Notes or marks still wait for a write.
        bool waiting = false;
        // The notes of each folder not written yet.
        std::map<std::filesystem::path, std::string> notes;
        // The round's number, from 1.
        uint64_t round = 0;
    };

    // `settled` hears each round's outcome, on the writer's thread, never
    // once the writer is gone; it must not wait for anything.
    explicit NotesWriter(std::function<void(const Settled&)> settled);
    ~NotesWriter();
    NotesWriter(const NotesWriter&) = delete;
    NotesWriter& operator=(const NotesWriter&) = delete;

    // Hand-overs; each has a number, which `Settled::handedOver` reaches once
    // its round is over. Notes: the folder's notes as typed (blank notes
    // remove the file). A mark: added to the folder's marks.
    uint64_t saveNotes(const std::string& text, const std::filesystem::path& dir);
    uint64_t addMark(int64_t ms, const std::filesystem::path& dir);
    // The folder's notes as the owner just read them (UnsavedNotes::noteRead).
    void noteRead(const std::filesystem::path& dir, const std::optional<std::string>& text);
    // Writes whatever waits, in a round of its own when none is due.
    void retry();
    // At start: notes an earlier quit kept are written into their meetings
    // (UnsavedNotes::takeBackKept). A hand-over too, with its number.
    uint64_t takeBackKept();

    // At quit, first: `held`, the notes still in the owner's window (text,
    // folder), join what waits; nothing more is handed over afterwards.
    void beginQuit(const std::optional<std::pair<std::string, std::filesystem::path>>& held = std::nullopt);
    // At quit, last: waits at most `limit` for the notes to reach their
    // meetings; what they have not reached by then is in the copy kept for
    // the next start. What happened, for the user; nothing when nothing
    // waited.
    std::optional<std::string> keepForNextStart(std::chrono::milliseconds limit);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace scribwell
