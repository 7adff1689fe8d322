#pragma once
// What the user typed or marked during a meeting, until it is on disk. A
// write of the notes or of marks that fails keeps them here; the user is told
// once (again only after a later write succeeded and another failed), and
// every later change, every retry of the owner's and the end of the
// recording write all that waits. Nothing typed is let go before it is
// written: while anything waits it is also kept for the next start
// (KeptNotes), which writes it into its meeting and tells the user, so that
// neither a quit nor a crash loses it; once all is written nothing is kept.
//
// A folder is judged a meeting of ours (OurMeeting) the first time anything
// is written for it, and its notes and marks go into the folder judged from
// then on, wherever it goes: a folder of the user's put under its name later
// gets nothing. What stands under the name and is not ours takes nothing
// either; what was typed for it waits, and the user is told why.
//
// Marks are added to what a meeting holds, so a kept copy of them says what
// they go over, and learns it before any write of them can land: a start
// after a program that ended in the middle of such a write adds only the
// marks the meeting does not hold yet.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/MeetingNotes/KeptNotes.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

class UnsavedNotes {
public:
    // Saves the folder's notes as typed (blank notes remove the file), then
    // whatever else waits.
    void saveNotes(const std::string& text, const std::filesystem::path& dir);
    // Adds a mark to the folder's marks, then writes whatever else waits.
    void addMark(int64_t ms, const std::filesystem::path& dir);
    // The same two without a write: the next retry writes them.
    void takeNotes(const std::string& text, const std::filesystem::path& dir) {
        notes_[dir] = text;
        handed(dir);
    }
    void takeMarks(const std::vector<int64_t>& ms, const std::filesystem::path& dir);
    // Writes whatever waits; true when nothing waits any more.
    bool retry();
    // Takes the folder's notes as typed without writing them: the next
    // retry writes them. Notes that are what this object last wrote there,
    // or read from there (`noteRead`), are nothing new and are not taken.
    void holdNotes(const std::string& text, const std::filesystem::path& dir);
    // The folder's notes as they were just read from it; none when what is
    // there could not be read as notes.
    void noteRead(const std::filesystem::path& dir, const std::optional<std::string>& text);

    // The notes of the folder not yet written, if any.
    std::optional<std::string> notes(const std::filesystem::path& dir) const;
    // Every folder's notes not yet written.
    const std::map<std::filesystem::path, std::string>& waitingNotes() const { return notes_; }
    bool waiting() const { return !notes_.empty() || !marks_.empty() || !beside_.empty(); }

    // Asked before the marks of `dir` replace what the meeting holds, with
    // what it held (`found`), after this object's own kept copy has learnt
    // that: a reason stops the write, which is tried again later.
    std::function<std::optional<std::string>(const std::filesystem::path& dir, const std::vector<int64_t>& found)>
        beforeMarksReplace;

    // At quit: one more write, then what still waits is kept for the next
    // start. What happened, in a line for the user; nothing when nothing
    // waited.
    std::optional<std::string> keepForNextStart();
    // Everything that waits, as it is kept for the next start, without a
    // write: notes not tried yet replace the notes this object last wrote
    // or read in their folder.
    KeptNotes waitingNow() const;
    // What a quit says of notes for `folders` that were not written in time:
    // where they are kept instead (`stored`), or why they could not be
    // (its failure; none: the disk did not answer in time).
    static std::string notWrittenInTime(const std::vector<std::filesystem::path>& folders,
                                        const KeptNotes::Stored& stored);
    // At start: takes back what an earlier quit kept and writes it into its
    // meetings, telling the user. What can't be written yet waits here as if
    // just typed; notes of a folder that is not there (a disk not mounted)
    // stay kept for a later start. Kept notes never go over the meeting's
    // notes when these changed after them: those are newer, and stay, and
    // the kept ones go beside them (MeetingNotes::keepBeside), which the
    // meeting's log says. Kept marks the meeting already holds are not added
    // again. What the program's writes left half done there is cleared.
    void takeBackKept();
    // The same in two steps: what was kept is taken back without a write
    // (the meetings it was taken into, for `tellTakenBack`), and, after a
    // retry, the user is told which of them now hold their notes.
    std::vector<std::filesystem::path> takeBack();
    void tellTakenBack(const std::vector<std::filesystem::path>& takenBack) const;

private:
    // Kept notes that met newer notes in their meeting, for a file beside them.
    struct Beside {
        std::string text;
        std::optional<std::string> replaces, alsoReplaces;
    };
    // Puts what waits beside its notes; why one could not be, or nothing.
    std::optional<std::string> putBeside();
    std::optional<std::string> beforeMarks(const std::filesystem::path& dir, const std::vector<int64_t>& found);
    void failed(const std::string& why);
    // The meeting judged for `dir`, judged now when it was not yet; nothing
    // when what is there is no meeting of ours (or nothing is there).
    const OurMeeting* meetingFor(const std::filesystem::path& dir);
    // Lets go of the meetings nothing waits for, but the one handed last.
    void letGoOfSettled();
    void handed(const std::filesystem::path& dir) { latest_ = dir; }
    // Everything waiting, here and for folders that are not there.
    KeptNotes everything() const;
    // Once anything is kept, the file follows what waits until nothing does.
    void followKept();

    std::map<std::filesystem::path, std::string> notes_;
    std::map<std::filesystem::path, std::vector<int64_t>> marks_;
    // For notes that wait: the meeting's notes as they stood when they first
    // could not be written (MeetingNotes::notesState), which they replace.
    std::map<std::filesystem::path, std::string> over_;
    // Each folder's notes as this object last wrote or read them
    // (MeetingNotes::stateOf).
    std::map<std::filesystem::path, std::string> onDisk_;
    // Each folder's marks as this object last found or wrote them: what the
    // marks that wait are added to.
    std::map<std::filesystem::path, std::vector<int64_t>> marksOnDisk_;
    std::map<std::filesystem::path, Beside> beside_;
    // The files kept notes went into beside their meetings' notes.
    std::map<std::filesystem::path, std::vector<std::string>> putBeside_;
    KeptNotes absent_;
    std::optional<KeptNotes> kept_;  // what the file holds, while it is followed
    // The meetings judged for the folders written to, held while anything
    // waits for them and for the folder handed last.
    std::map<std::filesystem::path, OurMeeting> meetings_;
    std::optional<std::filesystem::path> latest_;
    bool told_ = false;
};

}  // namespace scribwell
