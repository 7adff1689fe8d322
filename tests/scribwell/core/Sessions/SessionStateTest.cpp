/*
 * Checks three things about a session folder: that changes to its "meta.json" are merged in whole
 * or not made, that a lock keeps threads and processes from working on it at once, and that lines
 * reach "transcribe.log" unbroken. amend reports trouble by throwing a StateError, while update
 * returns false and writes the reason to the log. amend takes the folder's lock itself, so the
 * lock tests use it both as work inside a hold and as a rival outside one. Tests across processes
 * fork children that answer with exit codes, and the parent does the final checks on the files.
 */
#include "scribwell/core/Sessions/SessionState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>
#include <fstream>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "tests/scribwell/core/Sessions/SessionTestSupport.h"
#include "tests/support/HeldLock.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using nlohmann::json;
using testsupport::readText;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {
// Splits at line breaks, so a message that contains one comes back as two entries.
std::vector<std::string> logLines(const fs::path& dir) {
    std::vector<std::string> lines;
    std::istringstream in(readText(dir / "transcribe.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
// The group captures what follows the time stamp, so a test can compare the message without
// knowing the time.
const std::regex stampedLine(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z (.*)$)");
}  // namespace

// An entry with a value sets its key and one with nullopt removes it; removing a key that is not
// there is no error. The record starts out unsorted, so the order found afterwards comes from the
// write.
TEST(SessionState, AmendSetsAndRemovesKeysKeepsTheRestAndSortsTheFile) {
    TempDir dir;
    dir.write("meta.json",
              R"({"zeta": 1, "title": "Weekly", "started": "2026-01-05T09:00:00Z", "files": {"mic": "mic.caf"}, "alpha": true})");
    SessionState::amend(platform::OpenFolder(dir.path()), {{"summary_stale", true}, {"alpha", std::nullopt}, {"missing", std::nullopt}});

    std::string text = readText(dir / "meta.json");
    json record = json::parse(text);
    EXPECT_EQ(record, json::parse(R"({"files": {"mic": "mic.caf"}, "started": "2026-01-05T09:00:00Z", "summary_stale": true,
                                      "title": "Weekly", "zeta": 1})"));
    // Comparing json objects ignores the order of keys in the file, so the order is checked by
    // position in the text.
    EXPECT_LT(text.find("\"files\""), text.find("\"summary_stale\""));
    EXPECT_LT(text.find("\"title\""), text.find("\"zeta\""));
    EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed

    EXPECT_EQ(SessionState::value(dir.path(), "title"), json("Weekly"));
    EXPECT_EQ(SessionState::value(dir.path(), "alpha"), std::nullopt);
    // The same removal again is still a success.
    EXPECT_TRUE(SessionState::update(platform::OpenFolder(dir.path()), {{"alpha", std::nullopt}}));
    // The log is for failures: neither the amend nor the update that succeeded has created it.
    EXPECT_FALSE(fs::exists(dir / "transcribe.log"));
}

TEST(SessionState, UnreadableRecordsAreNeverReplaced) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
    };
    // Nested past the limit: copying it would exhaust the stack, writing it back grow it without end.
    const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const Case& c : {Case{"missing", nullptr}, Case{"array", "[1, 2]"}, Case{"not json", "{\"title\": "},
                          Case{"too deep", deep.c_str()}}) {
        // Names the case in every failure below, since all four run through the same lines.
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.content) dir.write("meta.json", c.content);
        // Caught by hand rather than with EXPECT_THROW, because both the kind and the message are
        // checked.
        try {
            SessionState::amend(platform::OpenFolder(dir.path()), {{"title", "x"}});
            ADD_FAILURE() << "amend succeeded";
        } catch (const SessionState::StateError& e) {
            EXPECT_EQ(e.kind(), SessionState::StateError::Kind::unreadable);
            EXPECT_EQ(std::string(e.what()), "can't read " + (dir / "meta.json").string());
        }
        // Reading a value from such a record gives nothing instead of throwing.
        EXPECT_EQ(SessionState::value(dir.path(), "title"), std::nullopt);
        // The broken content has to survive byte for byte, and a missing record must not be
        // created.
        if (c.content)
            EXPECT_EQ(readText(dir / "meta.json"), c.content);
        else
            EXPECT_FALSE(fs::exists(dir / "meta.json"));
    }
}

TEST(SessionState, FailedUpdateLogsTheSortedKeysAndTheReason) {
    // A recording under way has its manifest and no record yet.
    TempDir dir;
    dir.write(".recording.json", "{}");
    // The keys go in as zulu, alpha, mike and are logged in alphabetical order. alpha is named
    // too, although it was only to be removed.
    EXPECT_FALSE(SessionState::update(platform::OpenFolder(dir.path()), {{"zulu", 1}, {"alpha", std::nullopt}, {"mike", "m"}}));
    EXPECT_FALSE(fs::exists(dir / "meta.json"));
    auto lines = logLines(dir.path());
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stampedLine)) << lines[0];
    // The reason after the colon is the same text that amend throws for an unreadable record.
    EXPECT_EQ(m[1].str(), "couldn't record alpha, mike, zulu in meta.json: can't read " + (dir / "meta.json").string());
}

TEST(SessionState, AValueThatCannotBeSerialisedIsRefused) {
    TempDir dir;
    const std::string kept = testsupport::meetingRecordText(R"({"title":"kept"})");
    dir.write("meta.json", kept);
    try {
        // The byte 0xff never occurs in valid UTF-8, and the JSON library refuses to serialise
        // such text. The record itself could be read, so the error is of the unwritable kind.
        SessionState::amend(platform::OpenFolder(dir.path()), {{"title", std::string("bad \xff")}});
        ADD_FAILURE() << "amend succeeded";
    } catch (const SessionState::StateError& e) {
        EXPECT_EQ(e.kind(), SessionState::StateError::Kind::unwritable);
    }
    EXPECT_EQ(readText(dir / "meta.json"), kept);
}

TEST(SessionState, AWriteThatFailsLeavesTheOldRecordAndIsReported) {
    // A file-size limit stands in for a full disk (root ignores permissions).
    TempDir dir;
    // The notes alone are 6000 bytes, so the record written anew cannot fit under the limit of
    // 4096 set below.
    std::string original = testsupport::meetingRecord(json{{"notes", std::string(6000, 'n')}}).dump();
    dir.write("meta.json", original);
    // The limit applies to a whole process, so it is set in a child. With SIGXFSZ ignored, a write
    // past the limit returns an error; by default the signal would end the child.
    pid_t child = sessiontest::forkChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            SessionState::amend(platform::OpenFolder(dir.path()), {{"title", "x"}});
            // Each exit code names what went wrong: 1 amend succeeded, 2 the wrong kind of error,
            // 3 the wrong message, 4 update succeeded. 0 means that both failed as expected.
            return 1;
        } catch (const SessionState::StateError& e) {
            if (e.kind() != SessionState::StateError::Kind::unwritable) return 2;
            // rfind from position 0 tests for a prefix only, since the system's own reason follows
            // it.
            if (std::string(e.what()).rfind("can't write " + (dir / "meta.json").string() + ": ", 0) != 0) return 3;
        }
        return SessionState::update(platform::OpenFolder(dir.path()), {{"title", "x"}}) ? 4 : 0;
    });
    ASSERT_EQ(sessiontest::waitChild(child), 0);
    EXPECT_EQ(readText(dir / "meta.json"), original);
    auto lines = logLines(dir.path());
    // One line for two failed attempts: amend only throws, and update logs. The short line still
    // fits under the size limit.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("couldn't record title in meta.json: can't write "));
    // A failed write must not leave its temporary file behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::EndsWith(".tmp")));
}

// Each amend reads the record, changes it and writes it back. Without a lock around all three
// steps, two writers could start from the same text and the later one would wipe out the other's
// key.
TEST(SessionState, AmendsFromManyProcessesAndThreadsLoseNoKey) {
    TempDir dir;
    dir.write("meta.json", testsupport::meetingRecordText("{}"));
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p)
        children.push_back(sessiontest::forkChild([&, p] {
            std::vector<std::thread> threads;
            // `t` is captured by value because the loop may have moved on before the thread reads
            // it.
            for (int t = 0; t < 2; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 10; ++i)
                        SessionState::amend(platform::OpenFolder(dir.path()), {{"k" + std::to_string(p) + "_" + std::to_string(t) + "_" + std::to_string(i), i}});
                });
            for (auto& thread : threads) thread.join();
            return 0;
        }));
    for (pid_t child : children) ASSERT_EQ(sessiontest::waitChild(child), 0);
    // Every key is distinct, such as "k2_1_9", so 3 processes with 2 threads and 10 rounds make 60
    // keys, and the two of the record make 62.
    EXPECT_EQ(json::parse(readText(dir / "meta.json")).size(), 3u * 2u * 10u + 2u);  // and "started", "files"
}

TEST(SessionLock, IsReentrantWithinATaskAndItsChildTasks) {
    TempDir dir;
    dir.write("meta.json", testsupport::meetingRecordText("{}"));
    // holding passes on what its body returns, which is how the sum of the inner calls reaches
    // `result`.
    int result = SessionLock::holding(dir.path(), [&] {
        SessionState::amend(platform::OpenFolder(dir.path()), {{"inner", 1}});  // would block forever if it locked again
        // A task started inside the body inherits the hold.
        platform::runAsync([&] { SessionState::amend(platform::OpenFolder(dir.path()), {{"child", 2}}); }).get();
        // Another spelling of the same folder is the same key.
        return SessionLock::holding(dir.path() / "sub" / "..", [] { return 0; }) +
               SessionLock::holding(fs::path(dir.path().string() + "/./"), [] { return 7; });
    });
    // 0 from the first spelling and 7 from the second: both inner bodies ran while the outer hold
    // was still in place.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(json::parse(readText(dir / "meta.json")), testsupport::meetingRecord(json::parse(R"({"child": 2, "inner": 1})")));
    // Nothing may stay listed as held once the outermost body has returned.
    EXPECT_TRUE(SessionLock::held().get().empty());
}

TEST(SessionLock, AnUnrelatedThreadWaitsForTheHolder) {
    TempDir dir;
    dir.write("meta.json", testsupport::meetingRecordText("{}"));
    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    // Declared outside the body because it must be joined after the lock is released. Joining
    // inside would never end, as the thread is waiting for that same lock.
    std::thread other;
    SessionLock::holding(dir.path(), [&] {
        // A plain thread carries no task context: it is unrelated work.
        other = std::thread([&] {
            SessionState::amend(platform::OpenFolder(dir.path()), {{"other", 1}});
            // Read after the amend has returned, so it is true only if the amend waited for the
            // holder to finish.
            sawRelease = released.load();
        });
        // Gives the thread time to reach the lock; its key must still be absent after that.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(SessionState::value(dir.path(), "other"), std::nullopt);
        // The last act under the lock, so whoever gets the lock next is bound to see it.
        released = true;
    });
    other.join();
    EXPECT_TRUE(sawRelease);
}

TEST(SessionLock, ExcludesAnotherProcessAndReleasesOnError) {
    TempDir dir;
    sessiontest::StartGate locked;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Comes before the fork on purpose: if the throw left the folder locked, the child could not
    // get in.
    EXPECT_THROW(SessionLock::holding(dir.path(), [&]() -> int { throw std::runtime_error("body failed"); }),
                 std::runtime_error);
    pid_t child = sessiontest::forkChild([&] {
        ::close(ready[0]);
        SessionLock::holding(dir.path(), [&] {
            ::write(ready[1], "x", 1);
            // The child keeps the lock while it sleeps, so the parent arrives in the meantime and
            // has to wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::ofstream(dir / "order") << "child";
        });
        return 0;
    });
    ::close(ready[1]);
    char c;
    // The read returns 0 instead of 1 if the child dies early, but only because the parent has
    // closed its own writing end.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child holds the lock now
    ::close(ready[0]);
    // The parent appends while the child's write replaces the file. Had the parent got in first,
    // its text would be gone and "child" alone would remain.
    SessionLock::holding(dir.path(), [&] { std::ofstream(dir / "order", std::ios::app) << "+parent"; });
    EXPECT_EQ(sessiontest::waitChild(child), 0);
    EXPECT_EQ(readText(dir / "order"), "child+parent");
}

// A meeting's folder held open is locked wherever it went: the folder of the
// user's that took its name meanwhile is neither locked nor waited for, and
// another program holding the moved folder keeps it from the work.
TEST(SessionLock, AnOpenFolderIsLockedWhereverItWentNeverUnderItsOldName) {
    using namespace std::chrono_literals;
    TempDir root;
    fs::create_directory(root / "meeting");
    std::ofstream(root / "meeting" / "meta.json") << testsupport::meetingRecordText("{}");
    // Opened before the rename, so the handle goes with the folder rather than with its name.
    platform::OpenFolder folder(root / "meeting");
    ASSERT_TRUE(folder);
    fs::rename(root / "meeting", root / "moved");
    fs::create_directory(root / "meeting");
    {
        testsupport::HeldLock users(root / "meeting");
        // A wait of 0ms leaves no room for chance: locking by the old name would meet the user's
        // lock and time out at once.
        EXPECT_EQ(SessionLock::holdingWithin(folder, 0ms, [] { return 1; }), 1);
        SessionState::amend(folder, {{"kept", true}});
    }
    EXPECT_EQ(SessionState::value(root / "moved", "kept"), json(true));
    EXPECT_FALSE(fs::exists(root / "meeting" / "meta.json"));
    // The same handle is now blocked, because the lock is on the folder that it really refers to.
    testsupport::HeldLock another(root / "moved");
    EXPECT_THROW(SessionLock::holdingWithin(folder, 50ms, [] { return 1; }), platform::LockTimeout);
}

TEST(SessionLock, AFolderAnotherProgramKeepsLockedHoldsNoThreadBeyondItsBound) {
    using namespace std::chrono_literals;
    TempDir dir;
    dir.write("meta.json", testsupport::meetingRecordText("{}"));
    testsupport::HeldLock other(dir.path());
    // Uses the steady clock, which a change of the system's time does not disturb.
    auto timed = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::steady_clock::now() - start;
    };
    // Shared by the three attempts below. Each thread is joined before the next one starts, so a
    // plain bool will do.
    bool ran = false;

    // The window thread waits a moment, runs nothing and changes nothing.
    std::thread([&] {
        platform::LockWait::markWindowThread();
        const auto waited = timed([&] {
            EXPECT_THROW(SessionLock::holding(dir.path(), [&] { ran = true; }), platform::LockTimeout);
        });
        // The lower bound shows that the window thread did wait for its moment; the upper one is
        // generous and only rules out an endless wait.
        EXPECT_GE(waited, platform::LockWait::moment);
        EXPECT_LT(waited, 10s);
        // amend reports the lock that it could not get as its own StateError, not as a
        // LockTimeout.
        EXPECT_THROW(SessionState::amend(platform::OpenFolder(dir.path()), {{"key", 1}}), SessionState::StateError);
        // An empty id takes the mark off again, so no later thread is treated as the window
        // thread.
        platform::LockWait::markWindowThread(std::thread::id());
    }).join();
    // Any thread, with a limit of its own.
    std::thread([&] {
        EXPECT_THROW(SessionLock::holdingWithin(dir.path(), 20ms, [&] { ran = true; }), platform::LockTimeout);
    }).join();
    // Other threads wait until their task is cancelled.
    std::stop_source stop;
    std::thread worker([&] {
        // Ties the stop token to this thread, so that the wait for the lock can be cancelled from
        // outside.
        platform::CancellationScope scope(stop.get_token());
        EXPECT_THROW(SessionLock::holding(dir.path(), [&] { ran = true; }), platform::CancelledError);
    });
    // Lets the worker get into its wait first, so that the stop ends a wait under way.
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(readText(dir / "meta.json"), testsupport::meetingRecordText("{}"));
    EXPECT_TRUE(SessionLock::held().get().empty());

    // Once the other program lets go, the folder is anyone's again.
    other.release();
    SessionState::amend(platform::OpenFolder(dir.path()), {{"key", 1}});
    EXPECT_EQ(SessionState::value(dir.path(), "key"), json(1));
}

TEST(SessionLock, AWaitOffTheWindowThreadEndsWithTheProcess) {
    TempDir dir;
    // Held throughout the test, so the waiter can leave its wait only by being cancelled.
    testsupport::HeldLock other(dir.path());
    // In a child: the end of the process is once per process.
    EXPECT_EXIT(
        {
            std::thread waiter([&] {
                // The waiter ends the child process itself: with 3 when its wait was cancelled,
                // with 1 when holding returned as if it had got the lock.
                try {
                    SessionLock::holding(dir.path(), [] {});
                } catch (const platform::CancelledError&) {
                    std::_Exit(3);
                }
                std::_Exit(1);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            platform::DetachedWork::stopAll();
            waiter.join();
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(SessionLock, AFolderThatIsThereButCannotBeLockedRunsNothing) {
    TempDir dir;
    // Nothing there to guard: the body runs.
    EXPECT_EQ(SessionLock::holding(dir / "does-not-exist", [] { return 42; }), 42);
    // Something there that can't be locked as a folder: refused at once (a
    // FIFO would have held the open), and the record is not touched.
    dir.write("file", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Unlike the missing path above, where the body runs, something that exists but is no folder
    // makes holding throw before the body starts.
    for (const char* name : {"file", "fifo"}) {
        bool ran = false;
        EXPECT_THROW(SessionLock::holding(dir / name, [&] { ran = true; }), platform::FileError) << name;
        EXPECT_FALSE(ran) << name;
        try {
            SessionState::amend(platform::OpenFolder(dir / name), {{"key", 1}});
            ADD_FAILURE() << name;
        } catch (const SessionState::StateError& e) {
            // No folder opens there, so there is no record to read.
            EXPECT_EQ(std::string(e.what()), "can't read " + (dir / name / "meta.json").string()) << name;
        }
        // A refused lock leaves no entry among the held folders.
        EXPECT_TRUE(SessionLock::held().get().empty());
    }
}

TEST(SessionLog, AppendsStampedLinesWholeFromSeveralProcesses) {
    TempDir dir;
    dir.write("meta.json", testsupport::meetingRecordText("{}"));
    // A message with a line break gets one time stamp, so its second line stands in the log
    // without any.
    appendSessionLog("two\nlines", platform::OpenFolder(dir.path()));
    sessiontest::StartGate gate;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p)
        children.push_back(sessiontest::forkChild([&, p] {
            // The children wait until both have been forked, so that their 200 appends each
            // overlap.
            gate.waitInChild();
            for (int i = 0; i < 200; ++i)
                appendSessionLog("process " + std::to_string(p) + " line " + std::to_string(i) + " " + std::string(300, 'x'),
                                 platform::OpenFolder(dir.path()));
            return 0;
        }));
    gate.open();
    for (pid_t child : children) ASSERT_EQ(sessiontest::waitChild(child), 0);

    auto lines = logLines(dir.path());
    // Two lines from the first message and 200 from each of the two processes.
    ASSERT_EQ(lines.size(), 2u + 400u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z two$)"))) << lines[0];
    EXPECT_EQ(lines[1], "lines");
    // Matches from start to end of a line, so two messages mixed together or one cut short would
    // fail.
    const std::regex whole(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z process [01] line \d+ x{300}$)");
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
    // The user's alone, like everything in a session folder.
    EXPECT_EQ(fs::status(dir / "transcribe.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SessionLog, AFolderThatCannotTakeTheLogOnlyComplainsOnStandardError) {
    TempDir dir;
    ::testing::internal::CaptureStderr();
    // The call has to return normally: an exception would fail the test, and the complaint is all
    // that the caller's side sees of the lost line.
    appendSessionLog("lost", platform::OpenFolder(dir / "missing"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Vesk: couldn't open " + (dir / "missing" / "transcribe.log").string() + ": No such file or directory\n");
}
