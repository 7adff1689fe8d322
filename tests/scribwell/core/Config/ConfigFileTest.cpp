/*
 * Checks how the settings file is found, read and changed, also when it is blank, broken, not a
 * regular file or locked by another writer. Each test binds a temporary home and compares what
 * Config returns with the bytes on disk, the warnings on stderr, the change posts and the notices
 * to the user. A broken file is read as the last good reading of this process, or else as
 * defaults, and an update refuses to overwrite it. An update that meets a held lock is kept in
 * memory, so a process has to wait on pendingChangesWritten before it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Config/ConfigTestSupport.h"
#include "tests/support/TempHome.h"

using testsupport::TempHome;
using nlohmann::json;
using scribwell::Config;
using scribwell::NotificationCenter;
namespace fs = std::filesystem;

namespace {

// Counts "scribwell.config.didChange" while it lives.
struct ChangeCounter {
    // Declared before the token on purpose: members are initialised in order and destroyed in
    // reverse, so the counter exists for as long as the observer can be called.
    int count = 0;
    // The callback holds a pointer to this object, so a ChangeCounter must stay where it was made
    // and not be copied or moved.
    scribwell::ObserverToken token{NotificationCenter::defaultCenter(),
                                   NotificationCenter::defaultCenter().addObserver(Config::didChange, [this] { ++count; })};
};

// Googletest allows one capture of stderr at a time, so the caller must have ended its own before
// calling this.
std::string loadWithStderr(Config::Object& out) {
    testing::internal::CaptureStderr();
    out = Config::load();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(ConfigFile, LocationsFollowTheBoundHome) {
    TempHome home;
    EXPECT_EQ(Config::path(), home.path() / ".config/vesk-scribwell/config.json");
    EXPECT_EQ(Config::keysDir(), home.path() / ".config/vesk-scribwell/keys");
    EXPECT_EQ(Config::defaultRoot(), home.path() / "Recordings");
}

TEST(ConfigFile, NoFileGivesDefaultsAndTheFirstUpdateCreatesAPrivateFile) {
    TempHome home;
    EXPECT_EQ(Config::file().kind, Config::File::Kind::absent);
    EXPECT_EQ(Config::load(), std::nullopt);
    // A missing file isn't an unknown one: there is nothing to read, so the defaults are the
    // settings, and automatic recording is on.
    EXPECT_FALSE(Config::settingsUnknown());
    EXPECT_TRUE(Config::flag(Config::Key::autoRecordEnabled, Config::load()));

    ChangeCounter changes;
    ASSERT_TRUE(Config::update(Config::Key::summaryBackend, json("ollama")));
    EXPECT_EQ(changes.count, 1);
    // The file holds the one setting that was changed, not a copy of the defaults.
    EXPECT_EQ(platform::readJsonFile(Config::path()), json({{"summary", {{"backend", "ollama"}}}}));
    // Nobody but the owner may enter the folder or read the file, in which API keys can be stored.
    EXPECT_EQ(configtest::modeOf(Config::configDir()), 0700u);
    EXPECT_EQ(configtest::modeOf(Config::path()), 0600u);
}

TEST(ConfigFile, BlankFilesReadAsAnEmptyObjectWithoutAWarning) {
    for (const char* text : {"", "  \n\t \n"}) {
        TempHome home;
        home.writeConfig(text);
        Config::Object loaded;
        EXPECT_EQ(loadWithStderr(loaded), "") << '"' << text << '"';
        // Blank text gives an empty object, whereas a missing file gives no object at all.
        EXPECT_EQ(loaded, json::object());
    }
}

TEST(ConfigFile, ABrokenFileFallsBackToTheLastGoodReadingOfThisProcess) {
    {
        TempHome home;
        home.writeConfig("{ not json");
        Config::Object loaded;
        std::string err = loadWithStderr(loaded);
        EXPECT_EQ(loaded, std::nullopt);
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the warning begins with the text.
        EXPECT_EQ(err.rfind("warning: " + Config::path().string() + " is not valid JSON (", 0), 0u) << err;
        EXPECT_NE(err.find(") — using defaults\n"), std::string::npos) << err;
        EXPECT_TRUE(Config::settingsUnknown());
        // On by default, automatic recording is off here: the file may say false, and with no
        // earlier reading there is no way to tell.
        EXPECT_FALSE(Config::autoRecord().enabled);
    }
    {
        TempHome home;
        home.writeConfig(R"({"summary": {"backend": "ollama"}, "auto_record": {"start_delay_seconds": 9}})");
        // This load is what the process remembers. Without it the broken file below would fall
        // back to the defaults, as in the first block.
        ASSERT_TRUE(Config::load());
        // Valid JSON, but settings need an object at the top, so an array is as broken as bad
        // syntax.
        home.writeConfig("[1, 2]");
        EXPECT_EQ(Config::file().reason, "it is not a JSON object");
        Config::Object loaded;
        std::string err = loadWithStderr(loaded);
        EXPECT_EQ(loaded, json({{"summary", {{"backend", "ollama"}}}, {"auto_record", {{"start_delay_seconds", 9}}}}));
        EXPECT_NE(err.find("(it is not a JSON object) — going on with the settings last read from it\n"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(Config::settingsUnknown());
        testing::internal::CaptureStderr();
        auto record = Config::autoRecord();
        testing::internal::GetCapturedStderr();
        // The settings count as known through the earlier reading, so recording stays on and the
        // delay of 9 seconds still applies.
        EXPECT_TRUE(record.enabled);
        EXPECT_EQ(record.startDelay, 9);
    }
    // 1e999 is beyond the range of a double, and 300000 open brackets could exhaust the stack of a
    // parser that calls itself for each level.
    for (const std::string& text : {std::string(R"({"x": 1e999})"), "{\"a\": " + std::string(300000, '[')}) {
        // A number too large to hold and nesting too deep to follow are broken files too.
        TempHome home;
        home.writeConfig(text);
        Config::Object loaded;
        std::string err = loadWithStderr(loaded);
        EXPECT_EQ(loaded, std::nullopt);
        EXPECT_NE(err.find(" — using defaults\n"), std::string::npos) << err;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Config::update(Config::Key::summaryBackend, json("none")));
        testing::internal::GetCapturedStderr();
        // The refused update must leave even such text byte for byte as it was.
        EXPECT_EQ(platform::readFile(Config::path()), text);
    }
    {
        // First absent, later broken: the last reading was "no file", so the defaults apply.
        TempHome home;
        EXPECT_EQ(Config::load(), std::nullopt);
        home.writeConfig("5");
        Config::Object loaded;
        std::string err = loadWithStderr(loaded);
        EXPECT_EQ(loaded, std::nullopt);
        EXPECT_NE(err.find("settings last read from it"), std::string::npos) << err;
        EXPECT_FALSE(Config::settingsUnknown());
        EXPECT_TRUE(Config::autoRecord().enabled);
    }
}

TEST(ConfigFile, AFifoOrDeviceInPlaceOfTheFileIsUnreadableNotWaitedOn) {
    TempHome home;
    fs::create_directories(Config::configDir());
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, so the kind
    // of file has to be found out without waiting.
    ASSERT_EQ(::mkfifo(Config::path().c_str(), 0600), 0);
    auto f = Config::file();
    EXPECT_EQ(f.kind, Config::File::Kind::unreadable);
    EXPECT_EQ(f.reason, "it is not a regular file");
    fs::remove(Config::path());
    // The link's target decides, not the link: /dev/zero never ends, and reading it to the end
    // would not return.
    fs::create_symlink("/dev/zero", Config::path());
    EXPECT_EQ(Config::file().reason, "it is not a regular file");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Config::update(Config::Key::summaryBackend, json("none")));
    testing::internal::GetCapturedStderr();
    // The refused update mustn't have put a regular file in the link's place either.
    EXPECT_TRUE(fs::is_symlink(Config::path()));
}

TEST(ConfigFile, TheReasonForABrokenFileNeverQuotesItsText) {
    TempHome home;
    // Two strings in a row break the syntax right after the key. JSON parsers tend to quote the
    // last text they read, which would carry the key into a warning; the position is enough to
    // find the place.
    home.writeConfig(R"({"transcription": {"assemblyai": {"api_key": "sk-live-123" "x"}}})");
    auto f = Config::file();
    ASSERT_EQ(f.kind, Config::File::Kind::unreadable);
    EXPECT_EQ(f.reason.find("sk-live"), std::string::npos) << f.reason;
    EXPECT_NE(f.reason.find("line 1"), std::string::npos) << f.reason;
    home.writeConfig(R"({"k": sk-live-456})");
    EXPECT_EQ(Config::file().reason.find("sk-live"), std::string::npos) << Config::file().reason;
    // Here the secret stands where a member's name should be. The reason keeps the parser's
    // explanation of what it expected and leaves out what it found.
    home.writeConfig(R"({sk-live-789})");
    f = Config::file();
    EXPECT_EQ(f.reason.find("sk-live"), std::string::npos) << f.reason;
    EXPECT_NE(f.reason.find("expected string literal"), std::string::npos) << f.reason;
}

TEST(ConfigFile, UpdateRefusesToTouchABrokenFile) {
    TempHome home;
    auto file = home.writeConfig("{\"summary\": ");
    ChangeCounter changes;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Config::update(Config::Key::summaryBackend, json("none")));
    std::string err = testing::internal::GetCapturedStderr();
    // The message starts with the file's path, so that the user knows which file to repair before
    // the setting can be changed.
    EXPECT_EQ(err.rfind("not changing " + file.string() + ": it can't be read (", 0), 0u) << err;
    EXPECT_NE(err.find("), and writing it now would replace everything in it\n"), std::string::npos);
    EXPECT_EQ(testsupport::readText(file), "{\"summary\": ");
    // Observers are told about changes that took effect, and this one did not.
    EXPECT_EQ(changes.count, 0);
}

TEST(ConfigFile, UpdateOfAnUnchangedValueWritesAndPostsNothing) {
    TempHome home;
    ASSERT_TRUE(Config::update(Config::Key::window, json(true)));
    // Taken after the first update, which creates the file. An equal time later shows that the
    // second one didn't write it again.
    auto before = fs::last_write_time(Config::path());
    auto inodeBefore = fs::hard_link_count(Config::path());
    ChangeCounter changes;
    // Asking for the value that is already there succeeds, since the setting is as wanted.
    EXPECT_TRUE(Config::update(Config::Key::window, json(true)));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(fs::last_write_time(Config::path()), before);
    EXPECT_EQ(fs::hard_link_count(Config::path()), inodeBefore);
}

TEST(ConfigFile, UpdateNestsRemovesEmptyGroupsAndKeepsUnknownMembers) {
    TempHome home;
    // The starting text has two members that Config doesn't know, a group with a single setting,
    // and a string where a group belongs.
    home.writeConfig(R"({"zeta": 1, "summary": {"backend": "auto"}, "auto_record": "oops", "alpha": {"x": [1]}})");
    // Removing the backend empties "summary", and the empty group goes with it.
    ASSERT_TRUE(Config::update(Config::Key::summaryBackend, std::nullopt));
    // The string "oops" can't hold a setting, so an object replaces it. The unknown members zeta
    // and alpha have to survive both updates.
    ASSERT_TRUE(Config::update(Config::Key::autoRecordEnabled, json(false)));
    json expected = {{"alpha", {{"x", {1}}}}, {"auto_record", {{"enabled", false}}}, {"zeta", 1}};
    EXPECT_EQ(platform::readJsonFile(Config::path()), expected);
    // Sorted, pretty-printed text.
    EXPECT_EQ(testsupport::readText(Config::path()), platform::jsonText(expected));
    // Removing a missing setting changes nothing and succeeds.
    EXPECT_TRUE(Config::update(Config::Key::summaryModel, std::nullopt));
    // An empty list of keys names no setting, so there is nothing to change and the call fails.
    EXPECT_FALSE(Config::update(std::vector<std::string>{}, json(1)));
}

TEST(ConfigFile, ARewrittenFileKeepsItsMode) {
    TempHome home;
    auto file = home.writeConfig("{}");
    // 0640 differs from the 0600 of a newly created file, so a rewrite that made a new file
    // without carrying the mode over would show.
    fs::permissions(file, fs::perms(0640));
    ASSERT_TRUE(Config::update(Config::Key::window, json(true)));
    EXPECT_EQ(configtest::modeOf(file), 0640u);
}

TEST(ConfigFile, AValueThatCannotBeWrittenAsJsonFailsWithoutTouchingTheFile) {
    TempHome home;
    auto file = home.writeConfig("{\"window\": true}");
    // JSON has no way to write NaN, and the library's dump puts null in its place, so the value
    // must be caught before it is turned into text.
    EXPECT_FALSE(Config::update(Config::Key::autoRecordStartDelaySeconds, json(std::nan(""))));
    // These bytes aren't valid UTF-8, which JSON text has to be.
    EXPECT_FALSE(Config::update(Config::Key::userName, json(std::string("\xff\xfe"))));
    EXPECT_EQ(testsupport::readText(file), "{\"window\": true}");
}

TEST(ConfigFile, AFailedWriteReportsAndReturnsFalse) {
    TempHome home;
    // A plain file where the configuration folder should be.
    home.write(".config/vesk-scribwell", "not a folder");
    ChangeCounter changes;
    testing::internal::CaptureStderr();
    // The folder can't be created while a file has its name. The update has to report that and
    // leave the file alone, instead of clearing the way.
    EXPECT_FALSE(Config::update(Config::Key::window, json(true)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("couldn't write " + Config::path().string() + ": ", 0), 0u) << err;
    EXPECT_EQ(testsupport::readText(home.path() / ".config/vesk-scribwell"), "not a folder");
    EXPECT_EQ(changes.count, 0);
}

TEST(ConfigFile, ChangesMadeAtOnceByTwoProcessesAllSurvive) {
    TempHome home;
    home.writeConfig(R"({"window": true})");
    // Each writer makes 150 changes of its own, enough for the two to meet often at the lock. A
    // writer that saved what it had read before the other's change would lose that change.
    constexpr int changes = 150;
    // Both writers start together once the parent closes the pipe.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> writers;
    for (const char* group : {"first", "second"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            // Nobody writes to the pipe: read returns 0 when the last write end is closed, and
            // that is the starting signal. The child has closed its own copy above, or it would
            // wait for itself. The loop repeats only a read that a signal interrupted.
            char byte;
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // The update stands before && in the loop, so the remaining changes are still made
            // after one has failed, while ok keeps the failure for the exit status.
            bool ok = true;
            for (int i = 0; i < changes; ++i)
                ok = Config::update(std::vector<std::string>{group, "key" + std::to_string(i)}, json(i)) && ok;
            // What waited for the other's lock is written before the end.
            ok = Config::pendingChangesWritten(std::chrono::minutes(5)) && ok;
            ::_exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status, so both parts are needed to know that it
        // finished well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    auto object = Config::load().value();
    EXPECT_EQ(object["window"], true);
    for (const char* group : {"first", "second"}) {
        ASSERT_TRUE(object[group].is_object()) << group;
        // The exact size shows that no change of either group was lost, and the loop below that
        // each key has its own value.
        EXPECT_EQ(object[group].size(), size_t(changes)) << group;
        for (int i = 0; i < changes; ++i) EXPECT_EQ(object[group]["key" + std::to_string(i)], i) << group << i;
    }
    // The lock is a file of its own beside the settings, and it is as private as they are.
    EXPECT_EQ(configtest::modeOf(Config::configDir() / "config.lock"), 0600u);
}

// A change made while another writer holds the file's lock for long holds
// the caller only a moment: it is seen in this process at once and written,
// after the changes made before it, once the lock is free; nothing is lost
// and nobody is told it was not saved.
TEST(ConfigFile, AChangeWhileAnotherWriterHoldsTheLockLandsOnceItIsFree) {
    TempHome home;
    // Creates the file, so there are bytes to read on the next line and a setting that can be
    // removed later under the lock.
    ASSERT_TRUE(Config::update({"kept"}, 1));
    const std::string before = *platform::readFile(Config::path());
    std::vector<scribwell::UserNotice> notices;
    // Collects notices while it lives. The list has to be declared before it, because the callback
    // writes into it.
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    {
        // Another writer (a command line, a hung process) holds the lock.
        auto other = platform::FileLock::onFile(Config::configDir() / "config.lock", platform::LockWait::forever());
        ChangeCounter changes;
        const auto started = std::chrono::steady_clock::now();
        // True means accepted here, not yet written: the change is kept in this process until the
        // lock is free.
        EXPECT_TRUE(Config::update({"summary", "backend"}, "ollama"));
        // Kept behind the first, though the lock would be free for it.
        EXPECT_TRUE(Config::update({"summary", "backend"}, "claude"));
        EXPECT_TRUE(Config::update({"kept"}, std::nullopt));
        const auto waited = std::chrono::steady_clock::now() - started;
        // Each of the three updates may wait up to the limit for the lock, and two seconds allow
        // for a slow machine.
        EXPECT_LT(waited, 3 * Config::lockWaitLimit + std::chrono::seconds(2));
        // Reading lays the kept changes over the file in the order they were made, so the later
        // "claude" wins over "ollama" and "kept" is gone.
        EXPECT_EQ(Config::load().value()["summary"]["backend"], "claude");
        EXPECT_FALSE(Config::load().value().contains("kept"));
        EXPECT_EQ(Config::file().object["summary"]["backend"], "claude");
        // Observers hear of a change when it is accepted, not when it reaches the disk.
        EXPECT_EQ(changes.count, 3);
        EXPECT_EQ(*platform::readFile(Config::path()), before);
        // With the lock still held nothing can be written, so the short wait runs out and says so.
        EXPECT_FALSE(Config::pendingChangesWritten(std::chrono::milliseconds(50)));
    }
    ASSERT_TRUE(Config::pendingChangesWritten(std::chrono::seconds(60)));
    // The changes were applied in order: written the other way round, "ollama" would be left in
    // the file.
    EXPECT_EQ(platform::readJsonFile(Config::path()), (json{{"summary", {{"backend", "claude"}}}}));
    EXPECT_TRUE(notices.empty());
    // With nothing kept, a change is written at once.
    EXPECT_TRUE(Config::update({"summary", "backend"}, "ollama"));
    EXPECT_EQ(platform::readJsonFile(Config::path()).value()["summary"]["backend"], "ollama");
}

// A change kept for a lock that can't be written when the lock comes free
// (the file was made unreadable meanwhile) is named, not dropped in silence.
TEST(ConfigFile, AKeptChangeThatCannotBeWrittenIsNamed) {
    TempHome home;
    ASSERT_TRUE(Config::update({"kept"}, 1));
    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    testing::internal::CaptureStderr();
    {
        // Held so that the update below has to be kept. The test then writes broken text straight
        // to the file, without asking for the lock.
        auto other = platform::FileLock::onFile(Config::configDir() / "config.lock", platform::LockWait::forever());
        EXPECT_TRUE(Config::update({"summary", "backend"}, "ollama"));
        home.writeConfig("{ not json");
    }
    // True says that no change is waiting any more, not that all were saved: the one that failed
    // has been given up.
    ASSERT_TRUE(Config::pendingChangesWritten(std::chrono::seconds(60)));
    const std::string err = testing::internal::GetCapturedStderr();
    // The setting is named by its keys joined with a dot, on stderr and in the single notice to
    // the user, who can then set it again.
    EXPECT_NE(err.find("\"summary.backend\" not saved"), std::string::npos) << err;
    // The late write follows the same rule as a direct one and leaves a broken file as it is.
    EXPECT_EQ(testsupport::readText(Config::path()), "{ not json");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].body.find("\"summary.backend\""), std::string::npos) << notices[0].body;
}

TEST(ConfigFile, ResolvesTheRecordingsRoot) {
    TempHome home;
    const fs::path h = home.path();
    EXPECT_EQ(Config::resolveRoot("~"), h);
    EXPECT_EQ(Config::resolveRoot("~/Meetings"), h / "Meetings");
    EXPECT_EQ(Config::resolveRoot("/srv/rec"), "/srv/rec");
    EXPECT_EQ(Config::resolveRoot(std::nullopt), Config::defaultRoot());
    home.writeConfig(R"({"recordings_dir": "   "})");
    // A blank folder name counts as not set, so the default root applies.
    EXPECT_EQ(Config::recordingsDir(), std::nullopt);
    EXPECT_EQ(Config::resolveRoot(std::nullopt), Config::defaultRoot());
    home.writeConfig(R"({"recordings_dir": "~/Calls"})");
    EXPECT_EQ(Config::resolveRoot(std::nullopt), h / "Calls");
    // An empty string given by the caller is a relative path to the current folder, unlike no
    // value at all, which asks for the configured root or the default.
    EXPECT_EQ(Config::resolveRoot(""), fs::current_path());
}

TEST(ConfigFile, ExpandsPathsAgainstTheHome) {
    TempHome home;
    EXPECT_EQ(Config::expandedPath("~", false), home.path());
    EXPECT_EQ(Config::expandedPath("~/a/b", false), home.path() / "a/b");
    // Joining a path with an absolute one would drop the home altogether, so the extra slash has
    // to go first.
    EXPECT_EQ(Config::expandedPath("~//etc/passwd", false), home.path() / "etc/passwd");  // stays in the home
    // A user's name after the tilde is looked up in the system's accounts; the test relies on
    // root's home being /root.
    EXPECT_EQ(Config::expandedPath("~root/x", false), "/root/x");
    // When there is no such user, the text is taken as an ordinary relative path, tilde included.
    EXPECT_EQ(Config::expandedPath("~no-such-user-here/x", false), fs::current_path() / "~no-such-user-here/x");
    EXPECT_EQ(Config::expandedPath("rel/x", false), fs::current_path() / "rel/x");
}
