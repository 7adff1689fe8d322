#pragma once
// Notes and marks that could not be written into their meetings when the
// program quit, kept in a small private file of the program's own until a
// later start writes them. The file goes into the data folder
// ("$XDG_DATA_HOME/Vesk ScribWell/unsaved-notes.json"), or, when that can't
// take it (as a rule because the home's disk is just as full), into the
// user's runtime folder ("$XDG_RUNTIME_DIR/scribwell/unsaved-notes.json"),
// which lives in memory until the user logs out.
//
// Each entry names its meeting folder by its full path: kept notes only ever
// go back into the folder they were typed for, and only over the notes they
// were typed over. An entry says what the meeting's notes were when its
// notes could not be written ("replaces"); notes that changed since (written
// later, by this copy after the file could no longer follow, or by anyone)
// are newer than the kept ones, which then go beside them into a file of
// their own in the meeting (MeetingNotes::keepBeside). An entry's marks say
// what the meeting's marks were before them ("marks_over"), so that marks a
// write had put there before the program ended are not added twice.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct KeptNotes {
    static constexpr const char* fileName = "unsaved-notes.json";

    std::map<std::filesystem::path, std::string> notes;
    std::map<std::filesystem::path, std::vector<int64_t>> marks;
    // For kept notes: what the meeting's notes were when they were kept
    // (MeetingNotes::notesState); none said, none known (an older file).
    std::map<std::filesystem::path, std::string> replaces;
    // For notes kept while a write of the meeting's notes was under way: the
    // meeting's notes as that write leaves them, which the kept notes, typed
    // later, go over as well.
    std::map<std::filesystem::path, std::string> alsoReplaces;
    // For kept marks: the meeting's marks before any of them (what they are
    // added to); none said, none known.
    std::map<std::filesystem::path, std::vector<int64_t>> marksOver;

    bool empty() const { return notes.empty() && marks.empty(); }
    // The meeting folders something is kept for, in order.
    std::vector<std::filesystem::path> folders() const;
    bool operator==(const KeptNotes&) const = default;

    // Where the file may be, in the order tried: the data folder, then the
    // runtime folder when the environment names one that is this user's own.
    static std::vector<std::filesystem::path> places();

    // What every place holds; where two places keep the same folder, the
    // file written last wins. A file that can't be read or isn't understood
    // is moved aside ("….unreadable") so nothing replaces it; where it went
    // is added to `setAside`.
    static KeptNotes load(std::vector<std::filesystem::path>* setAside = nullptr);

    struct Stored {
        std::optional<std::filesystem::path> file;  // none when nothing was kept
        std::string failure;                         // why no place took it
    };
    // Writes these, atomically and privately, into the first place that
    // takes them, then removes the file at every other place; an empty set
    // removes them all.
    Stored store() const;
    // At a quit that can't wait for the disk: writes these first where that
    // is quickest, the runtime folder (it lives in memory, so a disk that
    // holds every write holds this one not), then where they outlive a
    // restart, the data folder, and lets the runtime copy go once that one
    // is written. Other files are left as they are: the one written last
    // wins where two keep the same meeting. `kept` hears where they are
    // each time a place took them, and once why none did.
    void storeQuickFirst(const std::function<void(const Stored&)>& kept) const;
};

}  // namespace scribwell
