#include "scribwell/core/MeetingNotes/NotesWriter.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/fs/StandardError.h"
#include "scribwell/core/MeetingNotes/KeptNotes.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/MeetingNotes/UnsavedNotes.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// Kept notes not taken back yet under what waits: the newer notes of a
// folder go over the kept ones, marks add up.
KeptNotes under(KeptNotes kept, const KeptNotes& waiting) {
    for (const auto& [dir, text] : waiting.notes) {
        kept.notes[dir] = text;
        if (auto over = waiting.replaces.find(dir); over != waiting.replaces.end())
            kept.replaces[dir] = over->second;
        else
            kept.replaces.erase(dir);
        if (auto also = waiting.alsoReplaces.find(dir); also != waiting.alsoReplaces.end())
            kept.alsoReplaces[dir] = also->second;
        else
            kept.alsoReplaces.erase(dir);
    }
    for (const auto& [dir, ms] : waiting.marks) {
        auto& marks = kept.marks[dir];
        const bool keptBefore = !marks.empty();
        marks.insert(marks.end(), ms.begin(), ms.end());
        // What the kept marks go over came first; the marks that wait were
        // made after.
        if (keptBefore && kept.marksOver.count(dir)) continue;
        if (auto over = waiting.marksOver.find(dir); over != waiting.marksOver.end())
            kept.marksOver[dir] = over->second;
        else
            kept.marksOver.erase(dir);
    }
    return kept;
}

}  // namespace

// What the owner's thread, the writer's thread and the quit's copy share.
// The lock is never held across a write: the owner only ever waits for it
// a moment.
struct NotesWriter::Shared {
    // What was handed over for one round. Within a round the order of a
    // folder's reads, notes and marks is always this one: the owner reads a
    // folder's notes only while none it handed over wait, and notes and marks
    // are written apart.
    struct Handed {
        bool takeBack = false;
        std::map<fs::path, std::optional<std::string>> reads;
        std::map<fs::path, std::string> notes;
        std::map<fs::path, std::vector<int64_t>> marks;
        std::optional<std::pair<std::string, fs::path>> held;
        bool retry = false;
        uint64_t last = 0;
        // The task context of the latest hand-over, which the round runs under.
        std::optional<platform::TaskContext> context;

        bool empty() const {
            return !takeBack && reads.empty() && notes.empty() && marks.empty() && !held && !retry;
        }
        // Into `into`, without a write (a take back aside).
        void apply(UnsavedNotes& into) const {
            for (const auto& [dir, text] : reads) into.noteRead(dir, text);
            for (const auto& [dir, text] : notes) into.takeNotes(text, dir);
            for (const auto& [dir, ms] : marks) into.takeMarks(ms, dir);
            if (held) into.holdNotes(held->first, held->second);
        }
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable changed;
    std::function<void(const Settled&)> settled;
    Handed queued;
    // What the round under way took, and what the thread held besides.
    Handed inFlight;
    bool busy = false;
    UnsavedNotes known;
    // A take back was handed over whose kept notes are not in `known` yet.
    bool takingBack = false;
    uint64_t next = 0;
    uint64_t rounds = 0;
    bool ending = false;

    // The quit: begun; the meetings whose notes or marks waited then.
    bool quitting = false;
    std::vector<fs::path> folders;
    // The notes into their meetings, then kept for the next start as ever:
    // done, with what that says.
    bool written = false;
    std::optional<std::string> line;
    // The copy kept meanwhile: begun, ended, where it is so far, and what
    // it holds.
    bool copying = false;
    bool planned = false;  // what it holds is known
    bool copied = false;
    KeptNotes::Stored copy;
    KeptNotes copyContent;
    // What the round under way found in a meeting's marks just before its
    // marks replaced them.
    std::map<fs::path, std::vector<int64_t>> roundFound;
    // Meetings whose marks the copy holds without what they go over: it
    // learns that before any of them can land.
    std::set<fs::path> copyLacksOver;
};

namespace {

using Handed = NotesWriter::Shared::Handed;

void quitWrites(NotesWriter::Shared& s, UnsavedNotes& notes) {
    auto line = notes.keepForNextStart();
    // A copy made meanwhile could keep notes these writes have put into
    // their meetings since: once it is made, what is kept is what still
    // waits, no more.
    bool follow = false;
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return !s.copying || s.copied; });
        follow = s.copy.file.has_value();
    }
    if (follow) notes.waitingNow().store();
    std::lock_guard lock(s.mutex);
    s.written = true;
    s.line = std::move(line);
    s.changed.notify_all();
}

// Just before marks of `dir` land on top of `found`: the quit's copy holds
// them knowing what they go over, or they do not land.
std::optional<std::string> beforeMarksLand(NotesWriter::Shared& s, const fs::path& dir,
                                           const std::vector<int64_t>& found) {
    std::unique_lock lock(s.mutex);
    s.roundFound[dir] = found;
    if (!s.quitting) return std::nullopt;
    s.changed.wait(lock, [&] { return !s.copying || s.planned; });
    if (!s.copyLacksOver.count(dir)) return std::nullopt;
    // The copy is made once; it is brought up to date after that.
    s.changed.wait(lock, [&] { return !s.copying || s.copied; });
    if (!s.copyLacksOver.count(dir)) return std::nullopt;
    if (!s.copy.file) {
        s.copyLacksOver.erase(dir);  // nothing was kept that could add them again
        return std::nullopt;
    }
    KeptNotes updated = s.copyContent;
    updated.marksOver[dir] = found;
    lock.unlock();
    std::optional<KeptNotes::Stored> kept;
    updated.storeQuickFirst([&](const KeptNotes::Stored& stored) {
        if (stored.file) kept = stored;
    });
    lock.lock();
    if (!kept) return "couldn't keep what the marks of " + dir.string() + " are added to for the next start";
    s.copy = *kept;
    s.copyContent = std::move(updated);
    s.copyLacksOver.erase(dir);
    return std::nullopt;
}

void run(const std::shared_ptr<NotesWriter::Shared>& shared, const platform::TaskContext& made) {
    platform::nameThisThread("notes writer");
    NotesWriter::Shared& s = *shared;
    // The end of the process ends the thread as the writer's own end does.
    std::stop_callback onEnd(platform::DetachedWork::endOfProcess(), [&s] {
        std::lock_guard lock(s.mutex);
        s.ending = true;
        s.wake.notify_all();
    });
    UnsavedNotes notes;
    notes.beforeMarksReplace = [&s](const fs::path& dir, const std::vector<int64_t>& found) {
        return beforeMarksLand(s, dir, found);
    };
    for (;;) {
        Handed round;
        bool quit = false;
        uint64_t number = 0;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&] { return s.ending || s.quitting || !s.queued.empty(); });
            quit = s.quitting;
            if (!quit && s.queued.empty()) return;
            round = std::exchange(s.queued, Handed{});
            s.inFlight = round;
            s.busy = true;
            number = ++s.rounds;
        }
        platform::TaskContext::Scope scope(round.context ? *round.context : made);
        // Nothing thrown here ends the program: the round says what it left.
        try {
            std::vector<fs::path> takenBack;
            if (round.takeBack) {
                takenBack = notes.takeBack();
                std::lock_guard lock(s.mutex);
                s.known = notes;
                s.takingBack = false;
            }
            round.apply(notes);
            if (quit) {
                quitWrites(s, notes);
                if (round.takeBack) notes.tellTakenBack(takenBack);
                return;
            }
            notes.retry();
            if (round.takeBack) notes.tellTakenBack(takenBack);
        } catch (const std::exception& e) {
            platform::writeStandardError(std::string("notes: ") + e.what() + "\n");
            // At quit what waits is in the copy kept for the next start.
            if (quit) return;
        }
        NotesWriter::Settled settled{round.last, round.retry, notes.waiting(), notes.waitingNotes(), number};
        std::lock_guard lock(s.mutex);
        s.known = notes;
        s.inFlight = Handed{};
        s.roundFound.clear();
        s.busy = false;
        // Under the lock: once the writer is gone nobody hears of a round.
        if (s.settled) s.settled(settled);
    }
}

}  // namespace

NotesWriter::NotesWriter(std::function<void(const Settled&)> settled) : shared_(std::make_shared<Shared>()) {
    shared_->settled = std::move(settled);
    std::thread([shared = shared_, made = platform::TaskContext::capture(), running = platform::DetachedWork::Token()] {
        run(shared, made);
    }).detach();
}

NotesWriter::~NotesWriter() {
    // The thread writes what it was given, then ends on its own.
    std::lock_guard lock(shared_->mutex);
    shared_->ending = true;
    shared_->settled = nullptr;
    shared_->wake.notify_all();
}

uint64_t NotesWriter::saveNotes(const std::string& text, const fs::path& dir) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->quitting) return shared_->next;
    shared_->queued.notes[dir] = text;
    shared_->queued.last = ++shared_->next;
    shared_->queued.context = platform::TaskContext::capture();
    shared_->wake.notify_all();
    return shared_->next;
}

uint64_t NotesWriter::addMark(int64_t ms, const fs::path& dir) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->quitting) return shared_->next;
    shared_->queued.marks[dir].push_back(ms);
    shared_->queued.last = ++shared_->next;
    shared_->queued.context = platform::TaskContext::capture();
    shared_->wake.notify_all();
    return shared_->next;
}

void NotesWriter::noteRead(const fs::path& dir, const std::optional<std::string>& text) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->quitting) return;
    shared_->queued.reads[dir] = text;
    shared_->queued.last = ++shared_->next;
    shared_->queued.context = platform::TaskContext::capture();
    shared_->wake.notify_all();
}

void NotesWriter::retry() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->quitting) return;
    shared_->queued.retry = true;
    shared_->queued.last = shared_->next;
    shared_->queued.context = platform::TaskContext::capture();
    shared_->wake.notify_all();
}

uint64_t NotesWriter::takeBackKept() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->quitting) return shared_->next;
    shared_->queued.takeBack = true;
    shared_->takingBack = true;
    shared_->queued.last = ++shared_->next;
    shared_->queued.context = platform::TaskContext::capture();
    shared_->wake.notify_all();
    return shared_->next;
}

void NotesWriter::beginQuit(const std::optional<std::pair<std::string, fs::path>>& held) {
    const auto shared = shared_;
    KeptNotes waiting;
    bool loadKept = false;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->quitting) return;
        shared->quitting = true;
        if (held) shared->queued.held = held;
        shared->queued.context = platform::TaskContext::capture();
        // What the thread holds, what its round took and what waits for it:
        // everything typed and marked that is not known to be written.
        UnsavedNotes now = shared->known;
        shared->inFlight.apply(now);
        // The round under way writes the notes that wait, as it holds them;
        // should one of those writes land, the notes typed since go over it.
        std::map<fs::path, std::string> underWay;
        if (shared->busy)
            for (const auto& [dir, text] : now.waitingNotes())
                if (auto state = MeetingNotes::stateOf(text)) underWay[dir] = std::move(*state);
        shared->queued.apply(now);
        waiting = now.waitingNow();
        for (auto& [dir, state] : underWay)
            if (waiting.notes.count(dir)) waiting.alsoReplaces[dir] = std::move(state);
        // Marks the round under way has put in place, or is putting there,
        // went over what it found; marks no write has found anything for
        // yet learn it from the first write that does.
        for (const auto& [dir, ms] : waiting.marks) {
            if (auto found = shared->roundFound.find(dir); found != shared->roundFound.end())
                waiting.marksOver[dir] = found->second;
            if (!waiting.marksOver.count(dir)) shared->copyLacksOver.insert(dir);
        }
        loadKept = shared->takingBack;
        shared->folders = waiting.folders();
        // The copy for the next start goes first where it is quickest,
        // beside the writes into the meetings: a disk that does not answer
        // holds those writes, and the notes are kept all the same.
        shared->copying = !waiting.empty() || loadKept;
        shared->wake.notify_all();
    }
    if (!shared->copying) return;
    platform::DetachedWork::start([shared, waiting, loadKept] {
        // Kept notes the thread has not taken back yet stay kept.
        KeptNotes copy = loadKept ? under(KeptNotes::load(), waiting) : waiting;
        {
            std::lock_guard lock(shared->mutex);
            if (loadKept) shared->folders = copy.folders();
            for (const auto& [dir, ms] : copy.marks)
                if (!copy.marksOver.count(dir)) shared->copyLacksOver.insert(dir);
            shared->copyContent = copy;
            shared->planned = true;
            shared->changed.notify_all();
        }
        if (!copy.empty())
            copy.storeQuickFirst([&](const KeptNotes::Stored& stored) {
                std::lock_guard lock(shared->mutex);
                shared->copy = stored;
            });
        std::lock_guard lock(shared->mutex);
        shared->copied = true;
        shared->changed.notify_all();
    });
}

std::optional<std::string> NotesWriter::keepForNextStart(std::chrono::milliseconds limit) {
    beginQuit();
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, limit, [&] { return s.written; });
    if (s.written) return s.line;
    if (s.folders.empty()) return std::nullopt;
    return UnsavedNotes::notWrittenInTime(s.folders, s.copy);
}

}  // namespace scribwell
