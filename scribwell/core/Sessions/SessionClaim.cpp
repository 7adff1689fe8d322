/*
 * Keeps one process at a time at work on a meeting's folder, by means of a small JSON file made
 * there. A claim is staged under a temporary name, then linked into place when none may exist yet,
 * or renamed over one judged dead. Acquiring tries the link first, and only when a claim already
 * stands does it take the folder's lock, read the claim again and choose between refusing and
 * taking over. Judging a claim needs its pid, its written time and, when it can't be parsed, the
 * file's age. Releasing takes the same lock and checks the pid before removing.
 */
#include "scribwell/core/Sessions/SessionClaim.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/WriteAll.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;
namespace chr = std::chrono;
using nlohmann::json;

namespace {

bool isFinish(const std::string& stage) { return stage == "finish"; }

std::string sessionName(const fs::path& dir) { return fs::path(SessionLock::key(dir)).filename().string(); }
}  // namespace

// The base class gets an empty text because what() answers from description_, which is built here
// once. A missing holder means that the claim couldn't be read, not that there is none.
SessionClaim::Busy::Busy(std::string session, std::optional<Holder> holder)
    : std::runtime_error(""), session_(std::move(session)), holder_(std::move(holder)) {
    if (!holder_) {
        description_ =
            "Something else is already working on this recording: its .transcribing.json can't be read, so Vesk is "
            "leaving the folder alone. Delete that file if no other copy of Vesk is running.";
        return;
    }
    std::string doing = isFinish(holder_->stage) ? "naming and summarizing this recording" : "transcribing this recording";
    // The claim names a process, not a run within it, so a second run in the same process meets
    // its own pid here and needs words that don't speak of another copy.
    if (holder_->pid == int32_t(platform::currentProcessId()))
        description_ = "This copy of Vesk is already " + doing + " \u2014 leaving it to the run that has it.";
    else
        description_ = "Another Vesk (pid " + std::to_string(holder_->pid) + ") is already " + doing +
                       ". Let it finish, or quit it and run this again.";
}

// Built anew at each call from the holder, unlike description_, so the text follows the interface
// language at that moment.
std::string SessionClaim::Busy::described() const {
    if (!holder_)
        return localised(
            "Something else is already working on this recording: its .transcribing.json can't be read, so Vesk is "
            "leaving it alone.",
            "Этой записью уже кто-то занят: её .transcribing.json не читается, поэтому Vesky её не трогает.");
    std::string pid = std::to_string(holder_->pid);
    bool finish = isFinish(holder_->stage);
    if (holder_->pid == int32_t(platform::currentProcessId()))
        return finish ? localised("Vesk is naming and summarizing this recording right now.",
                                  "Vesky прямо сейчас подбирает имена и пишет саммари для этой записи.")
                      : localised("Vesk is transcribing this recording right now.",
                                  "Vesky прямо сейчас расшифровывает эту запись.");
    if (finish)
        return localised("Another Vesk (pid " + pid + ") is naming and summarizing this recording. Let it finish, then try again.",
                         "Другая копия Vesky (pid " + pid +
                             ") подбирает имена и пишет саммари для этой записи. Дайте ей закончить и попробуйте снова.");
    return localised("Another Vesk (pid " + pid + ") is transcribing this recording. Let it finish, then try again.",
                     "Другая копия Vesky (pid " + pid + ") расшифровывает эту запись. Дайте ей закончить и попробуйте снова.");
}

// The base is initialised before the members, so its message is put together while file and reason
// still hold their values; only then are they moved.
SessionClaim::ClaimError::ClaimError(fs::path file, std::string reason, Kind kind)
    : std::runtime_error("can't write " + file.string() + ": " + reason),
      file_(std::move(file)),
      reason_(std::move(reason)),
      kind_(kind) {}

void SessionClaim::writeAll(int fd, std::string_view bytes) {
    // A nonzero result is an errno value. It becomes an exception here, which writeStaged turns
    // into a ClaimError naming the claim file.
    if (int err = platform::writeAll(fd, bytes)) throw std::runtime_error(std::strerror(err));
}

// "started" is the moment the claim is written, not the process's start. holderIsAlive relies on
// that: the true holder must have been running already at this time.
std::string SessionClaim::payload(Stage stage) {
    json object = {{"pid", int32_t(platform::currentProcessId())},
                   {"started", isoDateNow()},
                   {"stage", stage == Stage::finish ? "finish" : "transcribe"}};
    return platform::jsonText(object);
}

// On success the caller owns the temporary file and must link or rename it, and remove what is
// left. On failure nothing is handed over and a ClaimError is thrown.
std::string SessionClaim::writeStaged(const platform::OpenFolder& folder, const fs::path& claimFile, Stage stage,
                                      const WriteFunction& write) {
    // The claim is written whole under a name of its own first, so no one
    // ever reads half of it.
    std::string temp = std::string(fileName) + "." + newUuidText() + ".tmp";
    platform::OpenFile staged = folder.openForWriting(temp, platform::OpenFolder::Write::createNew);
    if (!staged) throw ClaimError(claimFile, staged.reason());
    try {
        write(staged.fd(), payload(stage));
    } catch (const std::exception& e) {
        // A failed write, of a full disk for instance, must not leave its partial file in the
        // meeting, as no later claim would reuse that unique name.
        folder.remove(temp);
        throw ClaimError(claimFile, e.what());
    }
    return temp;
}

bool SessionClaim::create(const fs::path& claimFile, Stage stage, const WriteFunction& write) {
    return create(OurMeeting::open(claimFile.parent_path()), claimFile, stage, write);
}

// Returns false only when the claim's name is already taken; every other failure throws. The
// folder is judged before the first write, so one that isn't ours doesn't even get the temporary
// file.
bool SessionClaim::create(const platform::OpenFolder& folder, const fs::path& claimFile, Stage stage,
                          const WriteFunction& write) {
    // The claim is the first thing any work writes into a meeting: only a
    // meeting of ours takes one, and nothing else is done to any other.
    if (!folder) {
        const int err = folder.errorNumber();
        // ELOOP is what opening without following links gives when the name itself is a link, so
        // it is told apart from ordinary errors as notOurs.
        if (err == ELOOP) throw ClaimError(claimFile, "the folder's name is a link", ClaimError::Kind::notOurs);
        throw ClaimError(claimFile, std::strerror(err));
    }
    if (!OurMeeting::is(folder))
        throw ClaimError(claimFile, "the folder is not a recording of this app", ClaimError::Kind::notOurs);
    std::string temp = writeStaged(folder, claimFile, stage, write);
    const std::string name = claimFile.filename().string();
    // A link rather than a rename: linking fails with EEXIST when the name is taken, while a
    // rename would silently replace a live claim. Of several processes trying at once, one
    // succeeds.
    const int err = folder.linkAs(temp, name);
    // Removed whether or not the link was made. After a success the claim's name still refers to
    // the same file, so its content stays.
    folder.remove(temp);
    if (err != 0 && err != EEXIST) throw ClaimError(claimFile, std::strerror(err));
    return err == 0;
}

// To be called with the folder's lock held and the standing claim judged stale, since it
// overwrites without looking. The rename swaps the file in one step, so readers find either the
// old claim or the new one whole.
void SessionClaim::replace(const platform::OpenFolder& folder, const fs::path& claimFile, Stage stage) {
    std::string temp = writeStaged(folder, claimFile, stage, writeAll);
    // Whatever stands under the claim's name (a stale claim, or a pipe or a
    // link put there) is replaced itself; nothing is followed.
    if (int err = folder.rename(temp, claimFile.filename().string())) {
        folder.remove(temp);
        throw ClaimError(claimFile, std::strerror(err));
    }
}

std::optional<SessionClaim::Holder> SessionClaim::holder(const fs::path& dir) { return holder(platform::OpenFolder(dir)); }

// Only a usable pid is required. Without a parsed "started" the holder is judged by its pid alone,
// and a missing "stage" reads as "transcribe".
std::optional<SessionClaim::Holder> SessionClaim::holder(const platform::OpenFolder& folder) {
    auto read = folder.read(fileName);
    if (!read) return std::nullopt;
    json root = platform::parseJson(*read.bytes);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    auto pid = root.find("pid");
    if (pid == root.end() || !pid->is_number_integer()) return std::nullopt;
    // The range is checked before narrowing: 4294967297 cut to 32 bits would become 1 and name a
    // quite different process. Unsigned values are compared as such, since one above the int64_t
    // range would turn negative if converted first.
    if (pid->is_number_unsigned()) {
        if (pid->get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
    } else {
        int64_t v = pid->get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    Holder h;
    h.pid = int32_t(pid->get<int64_t>());
    auto started = root.find("started");
    if (started != root.end() && started->is_string()) h.started = parseIsoDate(started->get<std::string>());
    auto stage = root.find("stage");
    h.stage = stage != root.end() && stage->is_string() ? stage->get<std::string>() : "transcribe";
    return h;
}

SessionClaim::State SessionClaim::state(const fs::path& dir) { return state(platform::OpenFolder(dir)); }

SessionClaim::State SessionClaim::state(const platform::OpenFolder& folder) {
    const auto entry = folder.statusOf(fileName);
    // Only ENOENT means that there is no claim. Any other error falls through to unreadable with
    // no time set, which youngerThanGrace counts as young, so the folder stays respected.
    if (!entry && entry.errorNumber == ENOENT) return {State::Kind::absent, {}, std::nullopt};
    if (auto h = holder(folder)) return {State::Kind::held, *h, std::nullopt};
    State s{State::Kind::unreadable, {}, std::nullopt};
    if (entry) s.since = chr::time_point_cast<SystemTime::duration>(entry.modified);
    return s;
}

// A pid that exists isn't enough, as the system hands pids out again. With a claim written at
// 12:00:00, a process started at 12:00:40 passes within the margin, while one started at 12:05:00
// is a newcomer and the claim is dead.
bool SessionClaim::holderIsAlive(const Holder& holder) {
    if (!platform::processIsAlive(holder.pid)) return false;
    if (!holder.started) return true;
    // The claim's time has whole seconds and the boot time may be off by one;
    // a minute's margin also covers small corrections of the clock.
    constexpr auto margin = chr::seconds(60);
    auto started = platform::processStartTime(holder.pid);
    // When the start time can't be learned the holder counts as alive: refusing work can be
    // retried, two processes in one folder can't be undone.
    return !started || *started <= *holder.started + margin;
}

namespace {
// An unknown age counts as young, so such a claim is not taken over. The limit is exclusive: at 59
// seconds the claim still stands, at exactly 60 it may go.
bool youngerThanGrace(const std::optional<SystemTime>& since) {
    if (!since) return true;
    return chr::system_clock::now() - *since < SessionClaim::unreadableGrace;
}
}  // namespace

// A look without the lock, true only for the moment it is taken. Work must still go through
// acquire, which may find something else.
bool SessionClaim::isHeld(const fs::path& dir) {
    State s = state(dir);
    switch (s.kind) {
    case State::Kind::held: return holderIsAlive(s.holder);
    case State::Kind::unreadable: return youngerThanGrace(s.since);
    case State::Kind::absent: return false;
    }
    return false;
}

void SessionClaim::acquire(const fs::path& dir, Stage stage) { acquire(OurMeeting::open(dir), stage); }

// Not reentrant: a second call from the process that holds the claim finds its own live pid and
// throws Busy.
void SessionClaim::acquire(const platform::OpenFolder& folder, Stage stage) {
    const fs::path& dir = folder.path();
    const fs::path file = claimFile(dir);
    if (create(folder, file, stage, writeAll)) return;
    SessionLock::holding(folder, [&] {
        // Read again under the lock, as the claim may have changed since the link failed. Of two
        // processes that both saw a dead holder, the second now finds the first one's live claim
        // and gets Busy instead of replacing it.
        State s = state(folder);
        switch (s.kind) {
        case State::Kind::held:
            if (holderIsAlive(s.holder)) throw Busy(sessionName(dir), s.holder);
            replace(folder, file, stage);
            // Logged after the replacement, which throws on failure, so the log speaks only of
            // takeovers that happened.
            appendSessionLog("reclaiming .transcribing.json from pid " + std::to_string(s.holder.pid) +
                                 ", which is no longer running",
                             folder);
            return;
        case State::Kind::unreadable:
            if (youngerThanGrace(s.since)) throw Busy(sessionName(dir), std::nullopt);
            replace(folder, file, stage);
            appendSessionLog("reclaiming .transcribing.json, which could not be read and has not changed in over a minute",
                             folder);
            return;
        case State::Kind::absent:
            // The old claim went between the first try and the lock. First tries don't take the
            // lock, so another process may still get in ahead; the claim is then read afresh to
            // name it in Busy.
            if (!create(folder, file, stage, writeAll)) throw Busy(sessionName(dir), holder(folder));
            return;
        }
    });
}

OurMeeting SessionClaim::take(const fs::path& dir, Stage stage) {
    auto folder = OurMeeting::open(dir);
    // If this throws, this call has taken no claim, so there is nothing to give back; only the
    // second look below needs a release.
    acquire(folder, stage);
    // Judged again to be held as one: a record that stopped being ours
    // between the two looks leaves the folder as it was.
    if (auto meeting = OurMeeting::judge(std::move(folder))) return std::move(*meeting);
    release(folder);
    throw ClaimError(claimFile(dir), "the folder is not a recording of this app", ClaimError::Kind::notOurs);
}

void SessionClaim::release(const fs::path& dir) { release(OurMeeting::open(dir)); }

void SessionClaim::release(const platform::OpenFolder& folder) {
    // Only this process's own claim goes, from the folder it was taken in
    // (a folder whose name is a link is none of them).
    if (!folder) return;
    try {
        SessionLock::holding(folder, [&] {
            auto h = holder(folder);
            // Reading and removing share one hold of the lock, so no takeover slips in between and
            // loses its new claim. An unreadable claim gives no holder and is left alone.
            if (h && h->pid == int32_t(platform::currentProcessId())) folder.remove(fileName);
        });
    } catch (const std::exception& e) {
        // Without the folder's lock the claim stays: it is this process's,
        // and goes stale when the process ends.
        appendSessionLog(std::string("couldn't release .transcribing.json: ") + e.what(), folder);
    }
}

}  // namespace scribwell
