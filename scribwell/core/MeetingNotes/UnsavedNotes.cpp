#include "scribwell/core/MeetingNotes/UnsavedNotes.h"

#include <algorithm>

#include "platform/fs/StandardError.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// The meetings by their folders' names, quoted as each language quotes.
std::string named(const std::vector<fs::path>& folders) {
    std::string en, ru;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        en += (en.empty() ? "\u201c" : ", \u201c") + name + "\u201d";
        ru += (ru.empty() ? "\u00ab" : ", \u00ab") + name + "\u00bb";
    }
    return localised(en, ru);
}

std::string neitherWrittenNorKept(const std::vector<fs::path>& folders, const std::string& why) {
    return localised("Notes for " + named(folders) + " could neither be written nor kept for the next start (" + why + ").",
                     "Заметки к " + named(folders) + " не удалось ни записать, ни сохранить до следующего запуска (" +
                         why + ").");
}

std::optional<fs::path> onlyOne(const std::vector<fs::path>& folders) {
    if (folders.size() != 1) return std::nullopt;
    return folders.front();
}

int64_t asWritten(int64_t ms) { return std::max<int64_t>(ms, 0); }

// Whether the notes `in` hold every word of `kept`, as typed.
bool holds(const std::optional<std::string>& in, const std::string& kept) {
    const std::string words = trimmedText(kept);
    return words.empty() || (in && in->find(words) != std::string::npos);
}

// Of the `kept` marks, those the meeting does not hold yet: the meeting held
// `over` before any of them, and holds `found` now; each mark found beyond
// `over` stands for one kept mark of its value that a write put there.
std::vector<int64_t> notYetIn(const std::vector<int64_t>& found, const std::vector<int64_t>& over,
                              const std::vector<int64_t>& kept) {
    std::map<int64_t, long> beyond;
    for (int64_t ms : found) ++beyond[ms];
    for (int64_t ms : over) --beyond[ms];
    std::vector<int64_t> missing;
    for (int64_t ms : kept) {
        if (auto it = beyond.find(asWritten(ms)); it != beyond.end() && it->second > 0) {
            --it->second;
            continue;
        }
        missing.push_back(ms);
    }
    return missing;
}

}  // namespace

const OurMeeting* UnsavedNotes::meetingFor(const fs::path& dir) {
    if (auto held = meetings_.find(dir); held != meetings_.end()) return &held->second;
    auto judged = OurMeeting::judge(dir);
    if (!judged) return nullptr;
    return &meetings_.emplace(dir, std::move(*judged)).first->second;
}

void UnsavedNotes::letGoOfSettled() {
    for (auto it = meetings_.begin(); it != meetings_.end();) {
        const fs::path& dir = it->first;
        if (dir == latest_ || notes_.count(dir) || marks_.count(dir) || beside_.count(dir))
            ++it;
        else
            it = meetings_.erase(it);
    }
}

void UnsavedNotes::saveNotes(const std::string& text, const fs::path& dir) {
    notes_[dir] = text;
    handed(dir);
    retry();
}

void UnsavedNotes::addMark(int64_t ms, const fs::path& dir) {
    marks_[dir].push_back(ms);
    handed(dir);
    retry();
}

void UnsavedNotes::takeMarks(const std::vector<int64_t>& ms, const fs::path& dir) {
    if (ms.empty()) return;
    handed(dir);
    auto& marks = marks_[dir];
    marks.insert(marks.end(), ms.begin(), ms.end());
}

void UnsavedNotes::holdNotes(const std::string& text, const fs::path& dir) {
    handed(dir);
    if (!notes_.count(dir)) {
        auto known = onDisk_.find(dir);
        if (known != onDisk_.end() && MeetingNotes::stateOf(text) == known->second) return;
    }
    notes_[dir] = text;
}

void UnsavedNotes::noteRead(const fs::path& dir, const std::optional<std::string>& text) {
    auto state = text ? MeetingNotes::stateOf(*text) : std::nullopt;
    if (state)
        onDisk_[dir] = std::move(*state);
    else
        onDisk_.erase(dir);
}

bool UnsavedNotes::retry() {
    std::optional<std::string> failure;
    for (auto it = notes_.begin(); it != notes_.end();) {
        // Whatever happens now, what was known of the file no longer holds.
        onDisk_.erase(it->first);
        const OurMeeting* meeting = meetingFor(it->first);
        std::optional<std::string> why;
        if (meeting)
            why = MeetingNotes::writeNotes(it->second, *meeting);
        else if (!isBlankText(it->second))
            why = MeetingNotes::notTaken(it->first);
        if (why) {
            failure = std::move(why);
            // What the typed notes are to replace: the meeting's notes as
            // they stood when they first could not be written.
            if (meeting && !over_.count(it->first))
                if (auto state = MeetingNotes::notesState(meeting->folder())) over_[it->first] = std::move(*state);
            ++it;
        } else {
            noteRead(it->first, it->second);
            over_.erase(it->first);
            it = notes_.erase(it);
        }
    }
    if (auto why = putBeside(); why && !failure) failure = std::move(why);
    for (auto it = marks_.begin(); it != marks_.end();) {
        const fs::path& dir = it->first;
        std::optional<std::vector<int64_t>> found;
        const OurMeeting* meeting = meetingFor(dir);
        auto why = meeting ? MeetingNotes::addMarks(it->second, *meeting,
                                                    [&](const std::vector<int64_t>& was) {
                                                        found = was;
                                                        return beforeMarks(dir, was);
                                                    })
                           : std::optional(MeetingNotes::notTaken(dir));
        if (why) {
            if (found) marksOnDisk_[dir] = *found;
            if (!failure) failure = std::move(why);
            ++it;
        } else {
            auto& now = marksOnDisk_[dir];
            now = found.value_or(std::vector<int64_t>{});
            for (int64_t ms : it->second) now.push_back(asWritten(ms));
            std::sort(now.begin(), now.end());
            it = marks_.erase(it);
        }
    }
    // From the first failure on, what waits is also kept in the file, so that
    // a crash loses it no more than a quit does.
    if (failure && !kept_) kept_.emplace();
    followKept();
    letGoOfSettled();
    if (failure) {
        failed(*failure);
        return false;
    }
    told_ = false;
    return true;
}

std::optional<std::string> UnsavedNotes::beforeMarks(const fs::path& dir, const std::vector<int64_t>& found) {
    // A kept file that holds these marks learns what they are added to
    // before they can land, so that a start after a crash right after this
    // write adds none of them again. A file that can't follow keeps what it
    // had: nothing is lost, at worst a mark is added twice.
    if (kept_ && kept_->marks.count(dir)) {
        const auto over = kept_->marksOver.find(dir);
        if (over == kept_->marksOver.end() || over->second != found) {
            marksOnDisk_[dir] = found;
            followKept();
        }
    }
    return beforeMarksReplace ? beforeMarksReplace(dir, found) : std::nullopt;
}

std::optional<std::string> UnsavedNotes::putBeside() {
    std::optional<std::string> failure;
    for (auto it = beside_.begin(); it != beside_.end();) {
        const fs::path& dir = it->first;
        const OurMeeting* meeting = meetingFor(dir);
        auto put = meeting ? MeetingNotes::keepBeside(it->second.text, *meeting)
                           : MeetingNotes::PutBeside{std::nullopt, MeetingNotes::notTaken(dir)};
        if (!put.file) {
            if (!failure) failure = std::move(put.failure);
            ++it;
            continue;
        }
        appendSessionLog(std::string("notes: the notes kept when Vesk quit met ") + MeetingNotes::notesFileName +
                             " changed since; it stays as it is, and the kept notes are in " + *put.file,
                         *meeting);
        platform::writeStandardError("notes: the notes kept for " + dir.string() +
                                     " met the meeting's newer notes; both stay, the kept ones in " +
                                     (dir / *put.file).string() + "\n");
        putBeside_[dir].push_back(*put.file);
        it = beside_.erase(it);
    }
    return failure;
}

std::optional<std::string> UnsavedNotes::notes(const fs::path& dir) const {
    auto it = notes_.find(dir);
    if (it == notes_.end()) return std::nullopt;
    return it->second;
}

KeptNotes UnsavedNotes::everything() const {
    KeptNotes all = absent_;
    for (const auto& [dir, beside] : beside_) {
        all.notes[dir] = beside.text;
        if (beside.replaces)
            all.replaces[dir] = *beside.replaces;
        else
            all.replaces.erase(dir);
        if (beside.alsoReplaces)
            all.alsoReplaces[dir] = *beside.alsoReplaces;
        else
            all.alsoReplaces.erase(dir);
    }
    for (const auto& [dir, text] : notes_) {
        all.notes[dir] = text;
        if (auto over = over_.find(dir); over != over_.end())
            all.replaces[dir] = over->second;
        else
            all.replaces.erase(dir);
        all.alsoReplaces.erase(dir);
    }
    for (const auto& [dir, ms] : marks_) {
        auto& marks = all.marks[dir];
        marks.insert(marks.end(), ms.begin(), ms.end());
        if (auto over = marksOnDisk_.find(dir); over != marksOnDisk_.end())
            all.marksOver[dir] = over->second;
        else
            all.marksOver.erase(dir);
    }
    return all;
}

KeptNotes UnsavedNotes::waitingNow() const {
    KeptNotes all = everything();
    for (const auto& [dir, text] : notes_)
        if (!over_.count(dir))
            if (auto known = onDisk_.find(dir); known != onDisk_.end()) all.replaces[dir] = known->second;
    return all;
}

void UnsavedNotes::followKept() {
    if (!kept_) return;
    KeptNotes now = everything();
    if (now == *kept_) return;
    // A file that can't follow keeps what it had: its notes never go over
    // the newer ones written since (each says what it replaces), its marks
    // would be added twice, but nothing is lost.
    auto stored = now.store();
    if (!stored.file && !now.empty()) return;
    if (now.empty())
        kept_.reset();
    else
        kept_ = std::move(now);
}

std::optional<std::string> UnsavedNotes::keepForNextStart() {
    retry();
    KeptNotes all = everything();
    if (all.empty()) {
        if (kept_) all.store();  // what was taken back is all written now
        kept_.reset();
        return std::nullopt;
    }
    const auto stored = all.store();
    const auto folders = all.folders();
    if (!stored.file) return neitherWrittenNorKept(folders, stored.failure);
    kept_ = std::move(all);
    return localised("Notes for " + named(folders) + " could not be written; Vesk keeps them in " +
                         stored.file->string() + " and writes them into the meeting when it starts next.",
                     "Заметки к " + named(folders) + " не удалось записать; Vesky хранит их в " + stored.file->string() +
                         " и запишет во встречу при следующем запуске.");
}

std::string UnsavedNotes::notWrittenInTime(const std::vector<fs::path>& folders, const KeptNotes::Stored& stored) {
    if (!stored.file)
        return neitherWrittenNorKept(folders, !stored.failure.empty()
                                                  ? stored.failure
                                                  : localised("the disk did not answer in time",
                                                              "диск не ответил вовремя"));
    return localised("Notes for " + named(folders) + " could not be written in time, as the disk did not answer; Vesk "
                         "keeps them in " + stored.file->string() + " and writes them into the meeting when it starts next.",
                     "Заметки к " + named(folders) + " не удалось записать вовремя: диск не ответил; Vesky хранит их в " +
                         stored.file->string() + " и запишет во встречу при следующем запуске.");
}

void UnsavedNotes::takeBackKept() {
    const auto takenBack = takeBack();
    retry();
    tellTakenBack(takenBack);
}

std::vector<fs::path> UnsavedNotes::takeBack() {
    std::vector<fs::path> setAside;
    KeptNotes kept = KeptNotes::load(&setAside);
    for (const auto& file : setAside)
        postUserNotice({localised("Vesk \u2014 kept notes could not be read", "Vesky \u2014 не удалось прочитать заметки"),
                        localised(file.string() + " could not be read. It was moved aside beside it (\u2026.unreadable), "
                                                  "so that nothing replaces it.",
                                  "Не удалось прочитать " + file.string() +
                                      ". Файл отложен рядом (\u2026.unreadable), чтобы ничто его не заменило."),
                        std::nullopt, std::nullopt});
    if (kept.empty()) return {};

    // Only into the folder they were typed for; a folder that is not there
    // now keeps its notes in the file. Kept notes go only over the notes they
    // were typed over: the meeting's notes changed since are newer (written
    // after the file could no longer follow, or by hand), and they stay.
    std::vector<fs::path> takenBack;
    for (const auto& folder : kept.folders()) {
        const auto notes = kept.notes.find(folder);
        const auto over = kept.replaces.find(folder);
        const auto also = kept.alsoReplaces.find(folder);
        const auto marks = kept.marks.find(folder);
        const auto marksOver = kept.marksOver.find(folder);
        // Only into the meeting judged there: a folder that is not there, or
        // one of the user's under its name, keeps its notes in the file.
        const OurMeeting* meeting = meetingFor(folder);
        if (!meeting) {
            if (notes != kept.notes.end()) absent_.notes[folder] = notes->second;
            if (over != kept.replaces.end()) absent_.replaces[folder] = over->second;
            if (also != kept.alsoReplaces.end()) absent_.alsoReplaces[folder] = also->second;
            if (marks != kept.marks.end()) absent_.marks[folder] = marks->second;
            if (marksOver != kept.marksOver.end()) absent_.marksOver[folder] = marksOver->second;
            continue;
        }
        // A write the program ended under left its temporary file; nothing
        // writes these files of the meeting now.
        MeetingNotes::removeLeftovers(*meeting);
        bool taken = false;
        if (notes != kept.notes.end() && !notes_.count(folder)) {
            const auto now = MeetingNotes::notesState(meeting->folder());
            // The kept notes themselves, written before the program ended.
            const bool there = now && *now == MeetingNotes::stateOf(notes->second);
            // A write under way when they were kept may have landed: its
            // notes are older than the kept ones too.
            const bool landed = now && also != kept.alsoReplaces.end() && *now == also->second;
            if (there) {
            } else if (over != kept.replaces.end() && now && *now != over->second && !landed) {
                // The meeting's notes changed after these were kept (by
                // hand, say): they stay, and the kept words go beside them,
                // unless the meeting's notes hold them already (notes this
                // copy wrote later, when the kept file could no longer follow).
                if (!holds(meeting->folder().read(MeetingNotes::notesFileName).bytes, notes->second))
                    beside_[folder] = {notes->second, over->second,
                                       also != kept.alsoReplaces.end() ? std::optional(also->second) : std::nullopt};
            } else {
                notes_[folder] = notes->second;
                if (landed)
                    over_[folder] = *now;
                else if (over != kept.replaces.end())
                    over_[folder] = over->second;
            }
            taken = true;
        }
        if (marks != kept.marks.end()) {
            std::vector<int64_t> adding = marks->second;
            // Marks a write put into the meeting before the program ended
            // are there already.
            if (marksOver != kept.marksOver.end()) {
                const auto found = MeetingNotes::readMarks(meeting->folder());
                adding = notYetIn(found, marksOver->second, adding);
                marksOnDisk_[folder] = found;
            }
            auto& waiting = marks_[folder];
            waiting.insert(waiting.begin(), adding.begin(), adding.end());
            if (waiting.empty()) marks_.erase(folder);
            taken = true;
        }
        if (taken) takenBack.push_back(folder);
    }
    kept_ = std::move(kept);
    return takenBack;
}

void UnsavedNotes::tellTakenBack(const std::vector<fs::path>& takenBack) const {
    std::vector<fs::path> written;
    for (const auto& folder : takenBack) {
        if (notes_.count(folder) || marks_.count(folder) || beside_.count(folder)) continue;
        const auto beside = putBeside_.find(folder);
        if (beside == putBeside_.end()) {
            written.push_back(folder);
            continue;
        }
        std::string files;
        for (const auto& file : beside->second) files += (files.empty() ? "" : ", ") + file;
        postUserNotice({localised("Vesk \u2014 kept notes are beside the meeting's", "Vesky \u2014 сохранённые заметки лежат рядом"),
                        localised("Notes for " + named({folder}) +
                                      " could not be written before Vesk quit, and the meeting's notes changed since. "
                                      "Both are kept: the meeting's notes as they are, and the kept ones in " + files + ".",
                                  "Заметки к " + named({folder}) +
                                      " не удалось записать до выхода из Vesky, а заметки встречи с тех пор изменились. "
                                      "Сохранено и то и другое: заметки встречи как есть, а сохранённые — в " + files + "."),
                        folder, std::nullopt});
    }
    if (!written.empty())
        postUserNotice({localised("Vesk \u2014 your kept notes are written", "Vesky \u2014 сохранённые заметки записаны"),
                        localised("Notes for " + named(written) +
                                      " could not be written before Vesk quit. They were kept and are now in the "
                                      "meeting.",
                                  "Заметки к " + named(written) +
                                      " не удалось записать до выхода из Vesky. Они были сохранены и теперь записаны "
                                      "во встречу."),
                        onlyOne(written), std::nullopt});
    if (!absent_.empty()) {
        std::string where;
        for (const auto& folder : absent_.folders()) where += (where.empty() ? "" : ", ") + folder.string();
        postUserNotice({localised("Vesk \u2014 notes wait for their meeting", "Vesky \u2014 заметки ждут свою встречу"),
                        localised("Notes for " + named(absent_.folders()) + " are kept until the meeting's folder (" +
                                      where + ") is there again; Vesk writes them into it at a later start.",
                                  "Заметки к " + named(absent_.folders()) + " хранятся, пока папка встречи (" + where +
                                      ") не появится снова; Vesky запишет их туда при одном из следующих запусков."),
                        std::nullopt, std::nullopt});
    }
}

void UnsavedNotes::failed(const std::string& why) {
    if (told_) return;
    told_ = true;
    postUserNotice({localised("Vesk \u2014 your notes are not saved yet", "Vesky \u2014 заметки пока не сохранены"),
                    localised("Your notes and marks could not be written (" + why +
                                  "). Vesk keeps them and tries again until they are written.",
                              "Заметки и отметки не удалось записать (" + why +
                                  "). Vesky держит их и пробует снова, пока не запишет."),
                    std::nullopt, std::string("scribwell.notes.unsaved")});
}

}  // namespace scribwell
