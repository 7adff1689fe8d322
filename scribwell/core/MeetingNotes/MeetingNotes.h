#pragma once
// The notes typed during a meeting ("notes.md") and the moments marked in it
// ("marks.json"), both in the session folder: writing them, the transcript
// lines behind a mark, and the section of the summary prompt they make.
//
// Writes never throw and never create the session folder; a write that fails
// (a folder that is not there included) says why, for the caller to keep
// what was typed (UnsavedNotes). Only a meeting of ours (OurMeeting) takes
// notes or marks: each write goes into the folder judged, wherever it has
// gone meanwhile, and a folder of the user's under the meeting's name gets
// nothing and is named in the reason. A notes or
// marks file that exists but can't be read is moved aside ("notes.md" becomes
// "notes.md.unreadable", then "-2", "-3"...) before anything replaces it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class MeetingNotes {
public:
    static constexpr const char* notesFileName = "notes.md";
    static constexpr const char* marksFileName = "marks.json";
    static constexpr const char* keptBesideFileName = "notes-kept.md";

    static constexpr size_t notesLimit = 8000;    // characters of the trimmed notes in the prompt
    static constexpr size_t marksLooked = 30;     // the latest marks only
    static constexpr int64_t momentReach = 20000;  // milliseconds heard before a mark
    static constexpr size_t momentLimit = 300;    // characters of one moment

    // Saves the notes as typed; blank notes remove the file. Why the notes
    // could not be saved, or nothing when they were (blank notes for a
    // folder that is gone need no saving).
    static std::optional<std::string> writeNotes(const std::string& text, const OurMeeting& meeting);
    // The same for the folder at `dir`, judged first: a folder that is not
    // there or is no meeting of ours takes nothing, and the reason says so.
    static std::optional<std::string> writeNotes(const std::string& text, const std::filesystem::path& dir);
    // Told what the folder's marks were before a write adds to them (none
    // there, or none that could be read: empty), once the new file is ready
    // and just before it replaces the old one; a reason stops the write
    // there, and nothing changes.
    using BeforeMarksReplace = std::function<std::optional<std::string>(const std::vector<int64_t>& found)>;
    // Adds max(ms, 0) of each mark to the folder's marks, kept sorted, in one
    // write. Why they could not be added, or nothing.
    static std::optional<std::string> addMarks(const std::vector<int64_t>& ms, const OurMeeting& meeting,
                                               const BeforeMarksReplace& beforeReplace = {});
    // The same for the folder at `dir`, judged first, as writeNotes does.
    static std::optional<std::string> addMarks(const std::vector<int64_t>& ms, const std::filesystem::path& dir,
                                               const BeforeMarksReplace& beforeReplace = {});
    static std::optional<std::string> addMark(int64_t ms, const std::filesystem::path& dir) {
        return addMarks({ms}, dir);
    }

    // Why nothing is written for the folder at `dir`: it is not there, or
    // what stands there is no meeting of ours.
    static std::string notTaken(const std::filesystem::path& dir);

    // Notes kept for the folder that met its notes changed since (by hand,
    // say) go beside them, in a file of their own: "notes-kept.md", else
    // "notes-kept-2.md" and on. Never replaces a file. The name written, or
    // why nothing was.
    struct PutBeside {
        std::optional<std::string> file;
        std::string failure;
    };
    static PutBeside keepBeside(const std::string& text, const OurMeeting& meeting);
    // The folder's kept notes beside its notes, in order: each file's name
    // and text.
    struct KeptBeside {
        std::string file;
        std::string text;
        bool operator==(const KeptBeside&) const = default;
    };
    static std::vector<KeptBeside> keptBeside(const std::filesystem::path& dir);

    // Removes what writes of the notes and marks that never ended (the
    // program ended under them) left in the folder: their temporary files.
    // Only while nothing writes them.
    static void removeLeftovers(const OurMeeting& meeting);

    // What the folder's notes are now, to tell later whether they changed:
    // a digest of "notes.md", or "" when it has none that can be read;
    // nothing when that can't be told.
    static std::optional<std::string> notesState(const std::filesystem::path& dir);
    static std::optional<std::string> notesState(const platform::OpenFolder& folder);
    // What notesState answers once `text` has been written; nothing when
    // that can't be told.
    static std::optional<std::string> stateOf(const std::string& text);

    // The folder's marks, ascending; none when the file is missing, unreadable or malformed.
    static std::vector<int64_t> readMarks(const std::filesystem::path& dir);
    static std::vector<int64_t> readMarks(const platform::OpenFolder& folder);

    // What was said in the 20 seconds up to the mark (a line still running
    // included), else the last line before it; nothing when no line starts
    // at or before it. At most 300 characters, "…" in front when cut.
    static std::optional<std::string> moment(int64_t ms, const Transcript& transcript);

    // The notes and the moments of the 30 latest marks for the summary
    // prompt, ending in a line break; nothing when there are neither.
    static std::optional<std::string> promptSection(const std::string& notes, const std::vector<int64_t>& marks,
                                                    const Transcript& transcript);

    // Renames the unreadable file `name` of the folder to the first free
    // "<name>.unreadable[-n]": 0, or why it could not be moved (then
    // nothing may replace it).
    static int moveAside(const platform::OpenFolder& folder, const std::string& name);
};

}  // namespace scribwell
