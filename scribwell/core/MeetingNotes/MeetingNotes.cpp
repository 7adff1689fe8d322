/*
 * Writes a meeting's typed notes and its marks into the session folder, and turns both into a
 * section of the summary prompt. A write given a path judges it first and passes the judged
 * meeting to its overload, which works through the meeting's open folder. Notes or marks that
 * can't be decoded are moved aside before a new file takes their name, and failures come back as
 * text for the caller. The folder's files are the only state; digests of the notes let a caller
 * tell later whether they changed. The prompt section is built from values passed in and touches
 * no file.
 */
#include "scribwell/core/MeetingNotes/MeetingNotes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/MoveAside.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// Leaves the write without leave to create parent folders, so a meeting folder that has gone is
// not made again by a late write.
platform::AtomicWriteOptions inExistingFolder() {
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;
    return options;
}

// The marks of a file's bytes, or nothing when they are not a JSON array of integers.
std::optional<std::vector<int64_t>> decodedMarks(const std::string& bytes) {
    auto root = platform::parseJson(bytes);
    if (!root.is_array()) return std::nullopt;
    std::vector<int64_t> marks;
    marks.reserve(root.size());
    for (const auto& value : root) {
        if (!value.is_number_integer()) return std::nullopt;
        // The JSON library holds integers above INT64_MAX as unsigned, and reading
        // 9223372036854775808 as int64_t would turn it negative; such a file counts as malformed.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        marks.push_back(value.get<int64_t>());
    }
    // Sorted here so that a file whose marks stand in another order still reads as ascending.
    std::sort(marks.begin(), marks.end());
    return marks;
}

std::string movedAsideFailure(const fs::path& file, int err) {
    return "couldn't move the unreadable " + file.string() + " aside: " + std::strerror(err);
}

std::string folderGone(const fs::path& dir) { return "the meeting's folder " + dir.string() + " is not there"; }

// A finished temporary file beside `name`, made new, written and flushed:
// its name, or why there is none (then nothing is left of it).
struct Finished {
    std::string temp;
    std::string failure;
};
// The bytes are flushed before the caller renames the file into place, so the final name doesn't
// come to stand for half-written data. The caller owns the temporary file from then on and must
// rename or remove it.
Finished finishedBeside(const platform::OpenFolder& folder, const std::string& name, std::string_view bytes,
                        mode_t mode) {
    Finished finished;
    platform::OpenFile out;
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        finished.temp = platform::temporaryNameFor(name);
        out = folder.openForWriting(finished.temp, platform::OpenFolder::Write::createNew, mode);
        // Only a name already taken is worth another try; an error such as a full disk would come
        // back with each new name, so it ends the loop at once.
        if (!out && out.errorNumber() != EEXIST)
            return {{}, "couldn't create " + (folder.path() / finished.temp).string() + ": " + std::strerror(out.errorNumber())};
    }
    if (!out) return {{}, "couldn't create " + (folder.path() / finished.temp).string() + ": " + std::strerror(EEXIST)};
    int err = out.writeAll(bytes);
    const char* what = "couldn't write ";
    if (!err) {
        err = out.sync();
        what = "couldn't flush ";
    }
    out = platform::OpenFile();
    if (!err) return finished;
    folder.remove(finished.temp);
    return {{}, what + (folder.path() / name).string() + ": " + std::strerror(err)};
}

// "notes-kept.md", then "notes-kept-2.md" and on; 0 for a name that is none of them.
int keptBesideNumber(const std::string& entry) {
    if (entry == MeetingNotes::keptBesideFileName) return 1;
    const std::string head = "notes-kept-", tail = ".md";
    // The size check leaves at least one character between head and tail, which makes digits[0]
    // below valid.
    if (entry.size() <= head.size() + tail.size() || !entry.starts_with(head) || !entry.ends_with(tail)) return 0;
    const std::string digits = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    // "notes-kept-12.md" gives 12. "notes-kept-02.md" gives 0 for its leading zero, and
    // "notes-kept-1.md" gives 0 because the first file carries no number. Three digits cover the
    // names up to 999 and keep stoi from overflowing.
    if (digits.size() > 3 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int n = std::stoi(digits);
    return n >= 2 ? n : 0;
}

}  // namespace

int MeetingNotes::moveAside(const platform::OpenFolder& folder, const std::string& name) {
    return platform::moveAside(folder, name).errorNumber;
}

// The folder is looked up again only to choose the wording; the decision not to write has been
// made by the caller.
std::string MeetingNotes::notTaken(const fs::path& dir) {
    if (!platform::entryExists(dir)) return folderGone(dir);
    return localised("the folder " + dir.string() + " isn't a recording of Vesk's own, so nothing is written into it",
                     "папка " + dir.string() + " не запись Vesk, поэтому в неё ничего не пишется");
}

std::optional<std::string> MeetingNotes::writeNotes(const std::string& text, const fs::path& dir) {
    // Nothing is made where the meeting was, nor written into a folder of
    // the user's under its name; what was typed for it waits.
    const auto meeting = OurMeeting::judge(dir);
    // Blank notes hold nothing to keep.
    if (!meeting) return isBlankText(text) ? std::nullopt : std::optional(notTaken(dir));
    return writeNotes(text, *meeting);
}

std::optional<std::string> MeetingNotes::writeNotes(const std::string& text, const OurMeeting& meeting) {
    const platform::OpenFolder& folder = meeting.folder();
    const fs::path file = meeting.path() / notesFileName;
    // Notes that can't be read were never shown, so nothing typed since
    // stands in for them: they are kept aside rather than replaced.
    if (folder.statusOf(notesFileName)) {
        // Bytes that are not valid UTF-8 count as unreadable too. If the file can't be moved
        // aside, the write stops here and leaves it untouched.
        auto current = folder.read(notesFileName);
        if (!current || !text::isValidUtf8(*current.bytes))
            if (int err = moveAside(folder, notesFileName)) return movedAsideFailure(file, err);
    }
    if (isBlankText(text)) {
        // ENOENT is success: there were no notes, or the unreadable ones were just moved aside, so
        // blank text never deletes those.
        if (int err = folder.remove(notesFileName); err != 0 && err != ENOENT)
            return "couldn't remove " + file.string() + ": " + std::strerror(err);
        return std::nullopt;
    }
    try {
        folder.writeAtomically(notesFileName, text, inExistingFolder());
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> MeetingNotes::notesState(const fs::path& dir) {
    return notesState(platform::OpenFolder(dir));
}

// A missing file and an unreadable one both give "", the same answer stateOf gives for blank text.
// No value comes back only when the digest itself fails.
std::optional<std::string> MeetingNotes::notesState(const platform::OpenFolder& folder) {
    auto read = folder.read(notesFileName);
    if (!read) return std::string();
    try {
        return platform::Sha256::hex(*read.bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Digests the text untrimmed, since writeNotes writes exactly these bytes; an equal notesState
// then means that the file holds this text.
std::optional<std::string> MeetingNotes::stateOf(const std::string& text) {
    // Blank notes leave no file.
    if (isBlankText(text)) return std::string();
    try {
        return platform::Sha256::hex(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<int64_t> MeetingNotes::readMarks(const fs::path& dir) { return readMarks(platform::OpenFolder(dir)); }

// Reading leaves a malformed file where it is and reports no marks; moving it aside is left to
// addMarks.
std::vector<int64_t> MeetingNotes::readMarks(const platform::OpenFolder& folder) {
    auto read = folder.read(marksFileName);
    if (!read) return {};
    return decodedMarks(*read.bytes).value_or(std::vector<int64_t>{});
}

std::optional<std::string> MeetingNotes::addMarks(const std::vector<int64_t>& added, const fs::path& dir,
                                                  const BeforeMarksReplace& beforeReplace) {
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting) return notTaken(dir);
    return addMarks(added, *meeting, beforeReplace);
}

std::optional<std::string> MeetingNotes::addMarks(const std::vector<int64_t>& added, const OurMeeting& meeting,
                                                  const BeforeMarksReplace& beforeReplace) {
    const platform::OpenFolder& folder = meeting.folder();
    const fs::path file = meeting.path() / marksFileName;
    std::vector<int64_t> marks;
    mode_t mode = platform::privateFileMode;
    if (folder.statusOf(marksFileName)) {
        // Opened once, so that the marks and the mode below come from the same file even if the
        // name is given to another one meanwhile.
        auto open = folder.open(marksFileName);
        auto read = open ? open.readAll() : platform::FileRead{};
        auto decoded = read ? decodedMarks(*read.bytes) : std::nullopt;
        if (decoded) {
            marks = std::move(*decoded);
            // Drops the file type and keeps the permission bits, so 0100644 becomes 0644 and the
            // replacement file is created with the old one's mode.
            mode = open.status().st_mode & 07777;
        } else if (int err = moveAside(folder, marksFileName)) {
            return movedAsideFailure(file, err);
        }
    }
    // Copied before the new marks go in, because `beforeReplace` must hear the earlier state. With
    // [5000, 9000] in the file and [-20, 7000] added, it hears [5000, 9000] and the file gets [0,
    // 5000, 7000, 9000]. Equal marks are not merged, so adding the same one twice keeps both.
    const std::vector<int64_t> found = marks;
    for (int64_t ms : added) marks.push_back(std::max<int64_t>(ms, 0));
    std::sort(marks.begin(), marks.end());
    const std::string bytes = nlohmann::json(marks).dump();
    if (!beforeReplace) {
        try {
            folder.writeAtomically(marksFileName, bytes, inExistingFolder());
        } catch (const std::exception& e) {
            return e.what();
        }
        return std::nullopt;
    }
    // As the atomic write, with the caller's word between the finished file
    // and the rename that puts it in place.
    auto finished = finishedBeside(folder, marksFileName, bytes, mode);
    if (!finished.failure.empty()) return finished.failure;
    // The callback runs when the new file is complete but not yet visible, so what it records
    // about the old marks is recorded before they change. If it gives a reason, the temporary file
    // goes and that reason is returned.
    if (auto stop = beforeReplace(found)) {
        folder.remove(finished.temp);
        return stop;
    }
    // Both names are in the same folder, so the rename swaps the whole file at once: a reader
    // finds the old list or the new one.
    if (int err = folder.rename(finished.temp, marksFileName)) {
        folder.remove(finished.temp);
        return "couldn't replace " + file.string() + ": " + std::strerror(err);
    }
    // The new marks are in place: a folder that can't be flushed doesn't undo that.
    (void)folder.sync();
    return std::nullopt;
}

// The text is finished under a temporary name, so a kept name appears only with its whole text.
// platform::moveAside then picks the free name: with an empty mark and the number before the
// extension, the second file is "notes-kept-2.md".
MeetingNotes::PutBeside MeetingNotes::keepBeside(const std::string& text, const OurMeeting& meeting) {
    const platform::OpenFolder& folder = meeting.folder();
    auto finished = finishedBeside(folder, keptBesideFileName, text, platform::privateFileMode);
    if (!finished.failure.empty()) return {std::nullopt, finished.failure};
    // "notes-kept.md", else the first free of "notes-kept-2.md" … "notes-kept-999.md".
    const auto moved = platform::moveAside(
        folder, finished.temp,
        {.mark = "", .place = platform::AsideName::beforeExtension, .base = keptBesideFileName});
    if (moved) {
        (void)folder.sync();
        return {moved.name, {}};
    }
    folder.remove(finished.temp);
    return {std::nullopt, "couldn't put the kept notes beside " + (meeting.path() / notesFileName).string()};
}

std::vector<MeetingNotes::KeptBeside> MeetingNotes::keptBeside(const fs::path& dir) {
    const platform::OpenFolder folder(dir);
    std::vector<std::pair<int, std::string>> names;
    for (const auto& entry : folder.entries())
        if (const int n = keptBesideNumber(entry.name)) names.emplace_back(n, entry.name);
    // Ordered by number first, as by name alone "notes-kept-10.md" would come before
    // "notes-kept-2.md". The plain "notes-kept.md" counts as 1. Files that can't be read are left
    // out of the result.
    std::sort(names.begin(), names.end());
    std::vector<KeptBeside> kept;
    for (const auto& [n, name] : names)
        if (auto read = folder.read(name)) kept.push_back({name, std::move(*read.bytes)});
    return kept;
}

// The temporary file of a write still under way matches as well, and removing it would make that
// write's rename fail; hence the need for nothing to be writing.
void MeetingNotes::removeLeftovers(const OurMeeting& meeting) {
    const platform::OpenFolder& folder = meeting.folder();
    for (const auto& entry : folder.entriesNow()) {
        if (!entry.isFile()) continue;
        for (const char* name : {notesFileName, marksFileName, keptBesideFileName})
            if (platform::isTemporaryOf(entry.name, name)) {
                folder.remove(entry.name);
                break;
            }
    }
}

std::optional<std::string> MeetingNotes::moment(int64_t ms, const Transcript& transcript) {
    std::vector<const Transcript::Segment*> chosen;
    // Takes each line that overlaps the window. For a mark at 60000 the window starts at 40000: a
    // line from 35000 to 41000 is in, as is one from 59000 to 65000, but one that starts at 61000
    // is not.
    for (const auto& segment : transcript.segments)
        if (segment.end_ms >= ms - momentReach && segment.start_ms <= ms) chosen.push_back(&segment);
    // After a long silence the window is empty. The search from the back then takes the last line
    // that had begun: with the mark at 60000 and the last speech ending at 30000, that speech is
    // used.
    if (chosen.empty()) {
        for (auto it = transcript.segments.rbegin(); it != transcript.segments.rend(); ++it)
            if (it->start_ms <= ms) {
                chosen.push_back(&*it);
                break;
            }
    }
    if (chosen.empty()) return std::nullopt;
    std::string joined;
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (i) joined += ' ';
        joined += chosen[i]->speaker + ": " + chosen[i]->text;
    }
    // The cut takes from the front, since the words closest to the mark stand at the end.
    if (text::characterCount(joined) > momentLimit) return "\u2026" + text::suffixCharacters(joined, momentLimit);
    return joined;
}

std::optional<std::string> MeetingNotes::promptSection(const std::string& notes, const std::vector<int64_t>& marks,
                                                       const Transcript& transcript) {
    const std::string trimmed = trimmedText(notes);
    std::vector<std::string> moments;
    // The test keeps the unsigned subtraction from wrapping when there are fewer than 30 marks;
    // with 45 the loop runs from 15 to 44. The marks must be ascending for these to be the latest.
    // A mark with no line behind it is skipped, and no earlier one takes its place.
    for (size_t i = marks.size() > marksLooked ? marks.size() - marksLooked : 0; i < marks.size(); ++i)
        if (auto found = moment(marks[i], transcript)) moments.push_back(std::move(*found));
    // Decided on the results, not the input: notes of blanks only and marks that found no line
    // count as nothing.
    if (trimmed.empty() && moments.empty()) return std::nullopt;

    std::string section =
        "The person recording showed what mattered to them during the meeting. Give these topics more room in the "
        "note and keep their names and numbers exact. Their own notes may hold facts nobody said aloud: those may be "
        "used, as their notes.";
    // Long notes keep their beginning, unlike a moment, which keeps its end.
    if (!trimmed.empty()) section += "\n\nTheir notes:\n" + text::prefix(trimmed, notesLimit);
    if (!moments.empty()) {
        section += "\n\nMoments they marked as important:\n";
        for (size_t i = 0; i < moments.size(); ++i) section += (i ? "\n- " : "- ") + moments[i];
    }
    return section + "\n";
}

}  // namespace scribwell
