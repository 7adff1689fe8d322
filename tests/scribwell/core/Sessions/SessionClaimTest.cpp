/*
 * Exercises the claim file .transcribing.json, by which one process at a time works on a meeting's
 * folder. Acquiring writes the pid, stage and start time, and throws Busy while somebody holds the
 * folder. A readable claim holds as long as its process is alive and didn't start after the claim;
 * an unreadable one holds until it has gone unchanged for a minute. The tests plant claims of a
 * chosen content and age, fork real processes for live pids and races, and then check the file,
 * the texts shown and transcribe.log, where a takeover leaves a line.
 */
#include "scribwell/core/Sessions/SessionClaim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/Sessions/SessionTestSupport.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using nlohmann::json;
using testsupport::readText;
using testsupport::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {
// A meeting's folder of this program's: it holds the meeting's record.
struct Meeting : TempDir {
    // Acquiring by path refuses a folder that isn't a meeting of the program's, so the record has
    // to be there before a test claims anything.
    Meeting() { write("meta.json", testsupport::meetingRecordText("{}")); }
};

// Plants a claim whose file time lies age in the past, because the age of an unreadable claim is
// judged by its last change. ASSERT needs a function returning void, and a failure here leaves
// only this helper, not the test that called it.
void writeClaim(const TempDir& dir, const std::string& text, std::chrono::seconds age = std::chrono::seconds(0)) {
    dir.write(".transcribing.json", text);
    if (age.count() > 0) {
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        // Only whole seconds are taken off, and time moves on, so the file is at least age old
        // when it is looked at.
        times[0].tv_sec -= age.count();
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / ".transcribing.json").c_str(), times, 0), 0);
    }
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the Busy that acquire threw so that its holder and texts can be checked. Any other
// exception passes through, and a claim that succeeds ends in the runtime_error, so the calling
// test fails either way.
SessionClaim::Busy busyFrom(const fs::path& dir, SessionClaim::Stage stage) {
    try {
        SessionClaim::acquire(dir, stage);
    } catch (const SessionClaim::Busy& busy) {
        return busy;
    }
    throw std::runtime_error("acquire did not report busy");
}

std::string logText(const fs::path& dir) { return readText(dir / "transcribe.log"); }
}  // namespace

TEST(SessionClaim, AFreeFolderIsClaimedAndReleased) {
    Meeting dir;
    EXPECT_EQ(SessionClaim::state(dir.path()).kind, SessionClaim::State::Kind::absent);
    EXPECT_EQ(SessionClaim::holder(dir.path()), std::nullopt);
    EXPECT_FALSE(SessionClaim::isHeld(dir.path()));

    SessionClaim::acquire(dir.path(), SessionClaim::Stage::finish);
    json claim = json::parse(readText(dir / ".transcribing.json"));
    EXPECT_EQ(claim["pid"], ::getpid());
    EXPECT_EQ(claim["stage"], "finish");
    ASSERT_TRUE(claim["started"].is_string());
    auto started = parseIsoDate(claim["started"].get<std::string>());
    ASSERT_TRUE(started);
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *started), std::chrono::seconds(5));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".transcribing.json", "meta.json"}));  // no temporary file left
    // The user's alone, like everything in a session folder.
    EXPECT_EQ(fs::status(dir / ".transcribing.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Held means by anyone, the calling process included.
    EXPECT_TRUE(SessionClaim::isHeld(dir.path()));

    // Not re-entrant: the holder itself is turned away, with its own text.
    auto busy = busyFrom(dir.path(), SessionClaim::Stage::transcribe);
    EXPECT_EQ(busy.description(),
              "This copy of Vesk is already naming and summarizing this recording \u2014 leaving it to the run that has it.");
    // Two texts for one refusal: description() tells the run that was turned away why it stops,
    // and described() states what is going on with the recording.
    EXPECT_EQ(busy.described(), "Vesk is naming and summarizing this recording right now.");
    EXPECT_EQ(busy.session(), dir.path().filename().string());

    SessionClaim::release(dir.path());
    EXPECT_FALSE(fs::exists(dir / ".transcribing.json"));
    SessionClaim::release(dir.path());  // nothing to release: no effect
}

TEST(SessionClaim, AClaimOfADeadProcessIsTakenOverAndLogged) {
    Meeting dir;
    pid_t dead = sessiontest::deadPid();
    writeClaim(dir, json{{"pid", dead}, {"stage", "transcribe"}, {"started", "2025-03-04T09:15:00Z"}}.dump());
    auto state = SessionClaim::state(dir.path());
    // The state reports what the file says, so a dead process still shows as its holder. Whether
    // that process still counts is what isHeld decides below.
    ASSERT_EQ(state.kind, SessionClaim::State::Kind::held);
    EXPECT_EQ(state.holder.pid, dead);
    EXPECT_EQ(state.holder.started, parseIsoDate("2025-03-04T09:15:00Z"));
    EXPECT_FALSE(SessionClaim::isHeld(dir.path()));

    SessionClaim::acquire(dir.path(), SessionClaim::Stage::transcribe);
    EXPECT_EQ(SessionClaim::holder(dir.path())->pid, ::getpid());
    EXPECT_THAT(logText(dir.path()),
                HasSubstr("Z reclaiming .transcribing.json from pid " + std::to_string(dead) + ", which is no longer running\n"));
    // The log exists only because of the takeover; a claim on a free folder leaves just the claim
    // and the record.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".transcribing.json", "meta.json", "transcribe.log"}));
}

TEST(SessionClaim, APidNowUsedByAProcessStartedAfterTheClaimIsNoHolder) {
    // The claim's writer died (or the computer restarted) and its pid now
    // belongs to another program, here a child started long after the claim.
    pid_t reused = sessiontest::forkChild([] {
        ::pause();
        return 0;
    });
    auto started = platform::processStartTime(reused);
    ASSERT_TRUE(started);
    // Confirms that the start time is wall-clock time. It is compared with the time written in the
    // claim, so both must be on the same clock.
    EXPECT_LE(std::chrono::abs(*started - std::chrono::system_clock::now()), std::chrono::minutes(1));

    Meeting dir;
    // Two hours before the child started, so the child can't have written this claim, although its
    // pid is alive and matches.
    writeClaim(dir, json{{"pid", reused}, {"stage", "transcribe"}, {"started", isoDateText(*started - std::chrono::hours(2))}}.dump());
    EXPECT_FALSE(SessionClaim::isHeld(dir.path()));
    SessionClaim::acquire(dir.path(), SessionClaim::Stage::finish);
    EXPECT_EQ(SessionClaim::holder(dir.path())->pid, ::getpid());
    EXPECT_THAT(logText(dir.path()), HasSubstr("reclaiming .transcribing.json from pid " + std::to_string(reused)));

    // The same live process with a claim written after it started holds it.
    Meeting live;
    // One second after the child's start, so this time the live process may be the writer. The
    // stage is left out, which doesn't make the claim unreadable.
    writeClaim(live, json{{"pid", reused}, {"started", isoDateText(*started + std::chrono::seconds(1))}}.dump());
    EXPECT_TRUE(SessionClaim::isHeld(live.path()));
    EXPECT_EQ(busyFrom(live.path(), SessionClaim::Stage::finish).holder()->pid, reused);

    ::kill(reused, SIGKILL);
    // The child sleeps in pause() until a signal comes, so it is killed first and then reaped
    // here, leaving no child behind for later tests that wait on any child.
    sessiontest::waitChild(reused);
}

TEST(SessionClaim, AnUnreadableClaimIsRespectedForSixtySeconds) {
    Meeting dir;
    // Two seconds short of the limit, which leaves time for the checks that follow before the
    // claim goes stale.
    writeClaim(dir, "garbage", std::chrono::seconds(58));
    EXPECT_EQ(SessionClaim::state(dir.path()).kind, SessionClaim::State::Kind::unreadable);
    EXPECT_TRUE(SessionClaim::isHeld(dir.path()));
    auto busy = busyFrom(dir.path(), SessionClaim::Stage::transcribe);
    EXPECT_EQ(busy.holder(), std::nullopt);
    EXPECT_THAT(busy.description(), ::testing::StartsWith("Something else is already working on this recording"));
    EXPECT_EQ(readText(dir / ".transcribing.json"), "garbage");
    SessionClaim::release(dir.path());  // not ours to remove
    EXPECT_TRUE(fs::exists(dir / ".transcribing.json"));

    // Written anew and dated back a full minute, the same garbage no longer protects the folder.
    writeClaim(dir, "garbage", std::chrono::seconds(60));
    EXPECT_FALSE(SessionClaim::isHeld(dir.path()));
    SessionClaim::acquire(dir.path(), SessionClaim::Stage::transcribe);
    EXPECT_EQ(SessionClaim::holder(dir.path())->pid, ::getpid());
    EXPECT_THAT(logText(dir.path()),
                HasSubstr(" reclaiming .transcribing.json, which could not be read and has not changed in over a minute\n"));
}

TEST(SessionClaim, ReadingIsLenientAboutStageAndStartButStrictAboutThePid) {
    struct Case {
        const char* content;
        bool readable;
        const char* stage;
    };
    // The pid must be a whole number that fits: 4294967296 is 2 to the power of 32, which cut to
    // 32 bits would become 0. A stage that isn't text falls back to "transcribe", an unknown one
    // is kept as written, and a start that can't be parsed is dropped.
    const Case cases[] = {
        {R"({"pid": 12})", true, "transcribe"},
        {R"({"pid": 12, "stage": 5, "started": "yesterday"})", true, "transcribe"},
        {R"({"pid": 12, "stage": "finish"})", true, "finish"},
        {R"({"pid": 12, "stage": "upload"})", true, "upload"},
        {R"({"pid": "12"})", false, ""},
        {R"({"pid": 4294967296})", false, ""},
        {R"({"pid": 12.5})", false, ""},
        {R"([12])", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Meeting dir;
        writeClaim(dir, c.content);
        auto holder = SessionClaim::holder(dir.path());
        ASSERT_EQ(holder.has_value(), c.readable);
        if (!holder) continue;
        EXPECT_EQ(holder->pid, 12);
        EXPECT_EQ(holder->started, std::nullopt);
        EXPECT_EQ(holder->stage, c.stage);
    }
}

TEST(SessionClaim, BusyTextsNameTheHolderAndItsStage) {
    auto other = [](const char* stage) { return SessionClaim::Busy("s", SessionClaim::Holder{4242, std::nullopt, stage}); };
    EXPECT_EQ(other("finish").description(),
              "Another Vesk (pid 4242) is already naming and summarizing this recording. Let it finish, or quit it and run this again.");
    // A stage without a wording of its own is described as transcribing.
    EXPECT_EQ(other("upload").description(),
              "Another Vesk (pid 4242) is already transcribing this recording. Let it finish, or quit it and run this again.");
    EXPECT_EQ(other("transcribe").described(), "Another Vesk (pid 4242) is transcribing this recording. Let it finish, then try again.");
    EXPECT_STREQ(other("finish").what(), other("finish").description().c_str());
    // From here to the end of the test the texts come out in Russian.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(other("finish").described(),
              "Другая копия Vesky (pid 4242) подбирает имена и пишет саммари для этой записи. Дайте ей закончить и попробуйте снова.");
    EXPECT_EQ(SessionClaim::Busy("s", std::nullopt).described(),
              "Этой записью уже кто-то занят: её .transcribing.json не читается, поэтому Vesky её не трогает.");
}

namespace {
struct RaceResult {
    // Exit codes of the two children in the order they ended: 20 was told the folder is busy, 10
    // got the claim, and -1 didn't exit normally.
    int firstToFinish = -1;
    int second = -1;
    int32_t busyHolder = -1;  // the holder the loser was told of (0: none)
    std::vector<pid_t> children;
};

// Two processes call acquire at the same moment. A winner keeps running (so
// its claim stays live) until the loser has decided and exited.
RaceResult race(const fs::path& dir, SessionClaim::Stage stage) {
    // The first gate lets both children go at once. The second keeps the winner alive, because a
    // winner that had exited would leave a dead claim for the other to take over.
    sessiontest::StartGate start, release;
    // A forked child has its own copy of memory, so the loser's finding has to come back through a
    // pipe.
    int report[2];
    if (::pipe(report) != 0) throw std::runtime_error("pipe");
    RaceResult result;
    for (int i = 0; i < 2; ++i)
        result.children.push_back(sessiontest::forkChild([&] {
            ::close(report[0]);
            start.waitInChild();
            try {
                SessionClaim::acquire(dir, stage);
            } catch (const SessionClaim::Busy& busy) {
                int32_t pid = busy.holder() ? busy.holder()->pid : 0;
                ::write(report[1], &pid, sizeof pid);
                return 20;
            }
            release.waitInChild();
            return 10;
        }));
    ::close(report[1]);
    start.open();
    int status = 0;
    // Takes whichever child ends first, which should be the loser, as the winner is waiting at the
    // second gate. It would just as well take an unrelated child, so none may be running when race
    // is called.
    pid_t first = ::waitpid(-1, &status, 0);
    result.firstToFinish = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    release.open();
    result.second = sessiontest::waitChild(first == result.children[0] ? result.children[1] : result.children[0]);
    // Both children have ended and the parent's write end is closed, so if no loser wrote, the
    // read meets the end of the pipe instead of waiting, and the holder becomes -1.
    if (::read(report[0], &result.busyHolder, sizeof result.busyHolder) != ssize_t(sizeof result.busyHolder))
        result.busyHolder = -1;
    ::close(report[0]);
    return result;
}
}  // namespace

TEST(SessionClaim, TwoProcessesRacingForOneFolderGetExactlyOneClaim) {
    for (int round = 0; round < 5; ++round) {
        // A new folder for each round, since the winner exits without releasing and its claim
        // stays behind.
        Meeting dir;
        RaceResult r = race(dir.path(), SessionClaim::Stage::transcribe);
        ASSERT_EQ(r.firstToFinish, 20) << "round " << round;
        ASSERT_EQ(r.second, 10) << "round " << round;
        // The winner has exited by now, but holder() reads the file and doesn't ask whether the
        // process is alive.
        pid_t winner = SessionClaim::holder(dir.path())->pid;
        EXPECT_EQ(r.busyHolder, winner);
        EXPECT_TRUE(winner == r.children[0] || winner == r.children[1]);
        // The folder was free, so nothing was reclaimed and no log was started.
        EXPECT_FALSE(fs::exists(dir / "transcribe.log"));
    }
}

TEST(SessionClaim, TwoProcessesFindingOneDeadClaimTakeItOverOnce) {
    Meeting dir;
    writeClaim(dir, json{{"pid", sessiontest::deadPid()}}.dump());
    RaceResult r = race(dir.path(), SessionClaim::Stage::finish);
    EXPECT_EQ(r.firstToFinish, 20);
    EXPECT_EQ(r.second, 10);
    // The planted claim had no stage and would read as "transcribe", so "finish" shows that the
    // file is the winner's.
    EXPECT_EQ(SessionClaim::holder(dir.path())->stage, "finish");
    std::string log = logText(dir.path());
    // One line for one takeover. A second would mean that both processes had reclaimed the dead
    // claim.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(SessionClaim, WriteFailuresLeaveNothingBehind) {
    Meeting dir;
    fs::path missing = dir / "missing";
    try {
        SessionClaim::acquire(missing, SessionClaim::Stage::transcribe);
        ADD_FAILURE() << "acquire succeeded";
    } catch (const SessionClaim::ClaimError& e) {
        EXPECT_EQ(std::string(e.what()), "can't write " + (missing / ".transcribing.json").string() + ": No such file or directory");
    }
    // Stands in for the step that writes the claim's text, so the failure comes in the middle of
    // creating the file.
    auto failing = [](int, std::string_view) { throw std::runtime_error("disk full"); };
    try {
        SessionClaim::create(dir / ".transcribing.json", SessionClaim::Stage::transcribe, failing);
        ADD_FAILURE() << "create succeeded";
    } catch (const SessionClaim::ClaimError& e) {
        EXPECT_EQ(e.file(), dir / ".transcribing.json");
        EXPECT_EQ(e.reason(), "disk full");
    }
    // Neither a claim nor a temporary file remains, so a failed attempt doesn't block the next
    // one.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"meta.json"});
    EXPECT_FALSE(fs::exists(missing));
}

TEST(SessionClaim, ReleaseLeavesAnotherProcesssClaim) {
    Meeting dir;
    // The parent is a live process other than this one. The claim has no start time to compare, so
    // being alive is enough for it to hold.
    writeClaim(dir, json{{"pid", ::getppid()}, {"stage", "finish"}}.dump());
    SessionClaim::release(dir.path());
    EXPECT_TRUE(fs::exists(dir / ".transcribing.json"));
    EXPECT_TRUE(SessionClaim::isHeld(dir.path()));
    auto busy = busyFrom(dir.path(), SessionClaim::Stage::transcribe);
    ASSERT_TRUE(busy.holder());
    EXPECT_EQ(busy.holder()->pid, ::getppid());
}
